#pragma once

#include <QString>

#include <optional>

namespace platform {

// Answers the program's questions for a typed line with a modal dialog in Chinese.
std::optional<QString> showWidgetTextPrompt(const QString& title, const QString& text,
                                            const QString& proposed);

} // namespace platform
