#pragma once

#include "platform/MessageBox.h"

#include <QList>

namespace platform {

// While it lives, a box that repeats one already shown in its time (same kind, text and buttons)
// is not shown again and gets the answer the first one got: a command run for many items says
// each thing once. Scopes nest; each restores the handler it found.
class OnceMessages final {
public:
    OnceMessages();
    ~OnceMessages();
    OnceMessages(const OnceMessages&) = delete;
    OnceMessages& operator=(const OnceMessages&) = delete;

private:
    struct Shown {
        MessageKind kind;
        QString text;
        MessageButtons buttons;
        MessageAnswer answer;
    };

    MessageAnswer show(MessageKind kind, const QString& text, MessageButtons buttons);

    MessageHandler previous_;
    QList<Shown> shown_;
};

} // namespace platform
