/*
 * Routes the program's message boxes away from any dialog: while begin() has been called more
 * often than finish(), each box is kept as a kind/text JSON object for the request's answer;
 * otherwise it is emitted through shown(). The constructor installs this object's handler and
 * keeps the one it replaced, and the destructor puts that one back.
 */
#include "web/WebMessages.h"

#include <QJsonObject>

WebMessages::WebMessages(QObject* parent)
    : QObject(parent) {
    previous_ = platform::setMessageHandler(
        [this](platform::MessageKind kind, const QString& text, platform::MessageButtons buttons) {
            return show(kind, text, buttons);
        });
}

WebMessages::~WebMessages() {
    platform::setMessageHandler(previous_);
}

// Confirmation, and any value outside the listed cases, falls through to "confirmation".
QString WebMessages::kindName(platform::MessageKind kind) {
    switch (kind) {
    case platform::MessageKind::Warning:
        return QStringLiteral("warning");
    case platform::MessageKind::Error:
        return QStringLiteral("error");
    case platform::MessageKind::Information:
        return QStringLiteral("information");
    case platform::MessageKind::Confirmation:
        break;
    }
    return QStringLiteral("confirmation");
}

void WebMessages::begin() {
    // Requests nest while one waits for the catalogue server in an event loop.
    if (depth_++ == 0)
        collected_ = {};
}

QJsonArray WebMessages::finish() {
    // Clamped at zero: a negative depth_ would keep the next begin() from clearing the boxes and
    // would send that request's boxes through shown() instead.
    depth_ = std::max(0, depth_ - 1);
    return std::exchange(collected_, {});
}

platform::MessageAnswer WebMessages::show(platform::MessageKind kind, const QString& text,
                                          platform::MessageButtons buttons) {
    if (depth_ > 0)
        collected_.append(
            QJsonObject{{QStringLiteral("kind"), kindName(kind)}, {QStringLiteral("text"), text}});
    else
        emit shown(kindName(kind), text);
    // Nobody at the server answers; a question the user confirmed comes with its request.
    return platform::unattendedAnswer(buttons);
}
