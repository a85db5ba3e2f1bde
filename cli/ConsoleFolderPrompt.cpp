/*
 * Refuses every proposed book folder name and keeps a one-line reason naming both the refused name
 * and the destination in native separators, which the caller reads back through reason().
 */
#include "cli/ConsoleFolderPrompt.h"

#include <QDir>

ConsoleFolderPrompt::ConsoleFolderPrompt(QString destination)
    : destination_(std::move(destination)) {}

std::optional<QString> ConsoleFolderPrompt::askFolderName(const QString& proposed) {
    reason_ = QStringLiteral("cannot create the book folder \"%1\" in \"%2\"; give another "
                             "--title or --dest")
                  .arg(proposed, QDir::toNativeSeparators(destination_));
    return std::nullopt;
}
