#include "download/PageFiles.h"

#include <QDir>

quint32 countPageFiles(const QString& folder) {
    const QDir dir(folder);
    if (!dir.exists())
        return 0;
    return quint32(
        dir.entryList({QStringLiteral("*.qvt")},
                      QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                      QDir::NoSort)
            .size());
}
