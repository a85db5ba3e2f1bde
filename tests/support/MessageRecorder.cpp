/*
 * Installs a message handler that records each box and answers it from the queued answers or by
 * default, and the destructor puts the earlier handler back.
 */
#include "tests/support/MessageRecorder.h"

// The handler captures this, so the destructor must restore the previous handler before the
// recorder's lists go away.
MessageRecorder::MessageRecorder()
    : previous_(platform::setMessageHandler([this](platform::MessageKind kind, const QString& text,
                                                   platform::MessageButtons buttons) {
        messages.append({kind, text, buttons});
        if (!answers.isEmpty())
            return answers.takeFirst();
        return buttons == platform::MessageButtons::YesNo ? platform::MessageAnswer::Yes
                                                          : platform::MessageAnswer::Ok;
    })) {}

MessageRecorder::~MessageRecorder() {
    platform::setMessageHandler(std::move(previous_));
}

QStringList MessageRecorder::texts() const {
    QStringList texts;
    for (const Message& message : messages)
        texts << message.text;
    return texts;
}
