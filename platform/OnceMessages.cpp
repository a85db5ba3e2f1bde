/*
 * Installs itself as the message handler on construction, keeping the one it replaced. A repeated
 * box is answered from its list of earlier ones, and every new box goes to that kept handler. The
 * destructor puts the kept handler back, so scopes end in the reverse order of their creation.
 */
#include "platform/OnceMessages.h"

namespace platform {

OnceMessages::OnceMessages()
    : previous_(
          setMessageHandler([this](MessageKind kind, const QString& text, MessageButtons buttons) {
              return show(kind, text, buttons);
          })) {}

OnceMessages::~OnceMessages() {
    setMessageHandler(std::move(previous_));
}

MessageAnswer OnceMessages::show(MessageKind kind, const QString& text, MessageButtons buttons) {
    // A linear search over every box shown in this scope; only an exact match of kind, buttons and
    // text reuses the answer.
    for (const Shown& shown : shown_)
        if (shown.kind == kind && shown.buttons == buttons && shown.text == text)
            return shown.answer;
    // A new box goes to the handler found at construction, which may be an outer scope.
    const MessageAnswer answer = previous_(kind, text, buttons);
    shown_.append({kind, text, buttons, answer});
    return answer;
}

} // namespace platform
