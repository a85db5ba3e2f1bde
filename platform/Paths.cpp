/*
 * Chooses the program's folders from Qt's standard locations. When a location is unknown or cannot
 * be made, it falls back to the temporary, home or start folder.
 */
#include "platform/Paths.h"

#include <QDir>
#include <QStandardPaths>

namespace platform {

QString cacheFolder() {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    // An empty cache location falls back to the system's temporary folder.
    if (folder.isEmpty())
        folder = QDir::tempPath();
    QDir().mkpath(folder);
    return folder;
}

QString defaultDestinationFolder() {
#ifdef Q_OS_WIN
    return QStringLiteral("c:\\");
#else
    QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (downloads.isEmpty())
        downloads = QDir::homePath();
    // toNativeSeparators gives backslashes only on Windows, so elsewhere the result is the
    // Downloads path as it is, with a slash appended.
    return QDir::toNativeSeparators(downloads) + folderSeparator();
#endif
}

QString workFolder(const QString& startFolder) {
    const QDir start(startFolder);
    // Either data file in the start folder keeps the work there.
    if (start.exists(QStringLiteral("qvthost.dat")) || start.exists(QStringLiteral("qvtinfo.cds")))
        return startFolder;
    // Named after the window, not after whichever program asks: qvtdl finds the window's files.
    const QString generic = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (generic.isEmpty())
        return startFolder;
    const QString data = QDir(generic).filePath(QStringLiteral("qvtdownload"));
    // If the data folder cannot be created, the start folder is used instead.
    if (!QDir().mkpath(data))
        return startFolder;
    return data;
}

QChar folderSeparator() {
    return QDir::separator();
}

} // namespace platform
