#include "cli/ConsoleFolderPrompt.h"

#include <QDir>
#include <QFileInfo>

ConsoleFolderPrompt::ConsoleFolderPrompt(QString destination)
    : destination_(std::move(destination)) {}

std::optional<QString> ConsoleFolderPrompt::askFolderName(const QString& proposed) {
    const QString destination = QDir::toNativeSeparators(destination_);
    if (!QFileInfo(destination_).isDir())
        reason_ =
            QStringLiteral("the destination folder \"%1\" does not exist; create it or give --dest")
                .arg(destination);
    else
        reason_ = QStringLiteral("cannot create the book folder \"%1\" in \"%2\"; give another "
                                 "--title or --dest")
                      .arg(proposed, destination);
    return std::nullopt;
}
