#pragma once

#include "platform/MessageBox.h"

#include <QList>
#include <QString>
#include <QStringList>

// Answers the program's message boxes while it lives and remembers each one; the handler that
// was installed before comes back when it goes.
class MessageRecorder final {
public:
    struct Message {
        platform::MessageKind kind;
        QString text;
        platform::MessageButtons buttons;
    };

    MessageRecorder();
    ~MessageRecorder();
    MessageRecorder(const MessageRecorder&) = delete;
    MessageRecorder& operator=(const MessageRecorder&) = delete;

    QStringList texts() const;

    QList<Message> messages;
    // Answers to the next boxes, in order; without one a question gets Yes and any other box OK.
    QList<platform::MessageAnswer> answers;

private:
    platform::MessageHandler previous_;
};
