/*
 * Routes every message box through one replaceable handler held in a function-local static, which
 * starts as a fallback that prints to standard error. showFailure and runGuarded build on
 * showMessage to display exceptions with the text from messageOf. unattendedAnswer gives the
 * declining answer for when nobody can reply.
 */
#include "platform/MessageBox.h"

#include "platform/Error.h"

#include <cstdio>

namespace platform {

namespace {

MessageAnswer answerOnStandardError(MessageKind kind, const QString& text, MessageButtons buttons) {
    // Indexed in MessageKind's order: Warning, Error, Information, Confirmation.
    static const char* const names[] = {"warning", "error", "information", "question"};
    std::fprintf(stderr, "%s: %s\n", names[static_cast<int>(kind)], qPrintable(text));
    // YesNo is answered Yes; Ok and OkCancel fall through to Ok.
    switch (buttons) {
    case MessageButtons::YesNo:
        return MessageAnswer::Yes;
    case MessageButtons::Ok:
    case MessageButtons::OkCancel:
        break;
    }
    return MessageAnswer::Ok;
}

// A function-local static, so the handler exists at its first use whatever the order of
// initialisation.
MessageHandler& installedHandler() {
    static MessageHandler handler = answerOnStandardError;
    return handler;
}

} // namespace

MessageAnswer showMessage(MessageKind kind, const QString& text, MessageButtons buttons) {
    return installedHandler()(kind, text, buttons);
}

MessageHandler setMessageHandler(MessageHandler handler) {
    MessageHandler previous = std::move(installedHandler());
    // An empty handler brings back the standard-error fallback, so showMessage never calls an
    // empty function.
    installedHandler() = handler ? std::move(handler) : MessageHandler(answerOnStandardError);
    return previous;
}

void showFailure(const std::exception& failure) {
    showMessage(MessageKind::Error, qvt::messageOf(failure));
}

bool runGuarded(const std::function<void()>& handler) {
    try {
        handler();
        return true;
    } catch (const std::exception& failure) {
        showFailure(failure);
    }
    return false;
}

MessageAnswer unattendedAnswer(MessageButtons buttons) {
    switch (buttons) {
    case MessageButtons::Ok:
        return MessageAnswer::Ok;
    case MessageButtons::OkCancel:
        return MessageAnswer::Cancel;
    case MessageButtons::YesNo:
        break;
    }
    return MessageAnswer::No;
}

} // namespace platform
