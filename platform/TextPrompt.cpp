/*
 * Keeps one process-wide prompt handler and sends every askForText call to it.
 */
#include "platform/TextPrompt.h"

namespace platform {

namespace {

// A function-local static, made on first use, so it exists whenever a handler is set or asked for,
// whatever the order of static construction.
TextPromptHandler& installedHandler() {
    static TextPromptHandler handler;
    return handler;
}

} // namespace

std::optional<QString> askForText(const QString& title, const QString& text,
                                  const QString& proposed) {
    const TextPromptHandler& handler = installedHandler();
    // With no handler installed, the question counts as cancelled.
    if (!handler)
        return std::nullopt;
    return handler(title, text, proposed);
}

TextPromptHandler setTextPromptHandler(TextPromptHandler handler) {
    TextPromptHandler previous = std::move(installedHandler());
    installedHandler() = std::move(handler);
    return previous;
}

} // namespace platform
