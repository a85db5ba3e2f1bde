#pragma once

#include "platform/MessageBox.h"

#include <QString>

// The program's message boxes during a console run. Nobody can answer one: its text goes to
// standard error, and a question is answered with its cautious choice.
namespace console {

platform::MessageAnswer answerOnConsole(platform::MessageKind kind, const QString& text,
                                        platform::MessageButtons buttons);

// While it lives, boxes name the command and what it was doing, as in
// "qvtdl add: 12: warning: ...".
class MessageSubject final {
public:
    MessageSubject(const QString& command, const QString& subject);
    ~MessageSubject();
    MessageSubject(const MessageSubject&) = delete;
    MessageSubject& operator=(const MessageSubject&) = delete;

private:
    QString previousCommand_;
    QString previousSubject_;
};

} // namespace console
