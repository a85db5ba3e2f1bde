#pragma once

#include <QString>

#include <functional>
#include <optional>

// Every question the program asks for a typed line goes through askForText, so the window,
// the command line and the tests each answer it in their own way.
namespace platform {

// `text` says what is wanted; `proposed` is the line the user starts from. None when the user
// cancels or nobody can be asked.
using TextPromptHandler = std::function<std::optional<QString>(
    const QString& title, const QString& text, const QString& proposed)>;

std::optional<QString> askForText(const QString& title, const QString& text,
                                  const QString& proposed);

// Installs the handler that answers every later question and returns the one it replaces.
// Without a handler nobody is asked and every question is cancelled.
TextPromptHandler setTextPromptHandler(TextPromptHandler handler);

} // namespace platform
