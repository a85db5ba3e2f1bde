#pragma once

#include <QString>

#include <functional>

// Every message box of the program goes through showMessage, so the window, the command line
// and the tests each answer boxes in their own way.
namespace platform {

enum class MessageKind { Warning, Error, Information, Confirmation };
enum class MessageButtons { Ok, YesNo, OkCancel };
enum class MessageAnswer { Ok, Cancel, Yes, No };

using MessageHandler =
    std::function<MessageAnswer(MessageKind kind, const QString& text, MessageButtons buttons)>;

MessageAnswer showMessage(MessageKind kind, const QString& text,
                          MessageButtons buttons = MessageButtons::Ok);

// Installs the handler that answers every later box and returns the one it replaces. Without a
// handler, boxes are written to standard error and answered with OK or Yes.
MessageHandler setMessageHandler(MessageHandler handler);

// The answer when nobody is at the screen to give one: OK to a notice; a question is declined
// (Cancel, No).
MessageAnswer unattendedAnswer(MessageButtons buttons);

// The standard error display: shows the failure's message in an error box.
void showFailure(const std::exception& failure);

// Runs a command handler; a failure that leaves it is shown by the standard error display and
// the program goes on. Returns false when the handler failed.
bool runGuarded(const std::function<void()>& handler);

} // namespace platform
