#include "cli/WorkFiles.h"

#include "platform/Paths.h"

#include <QDir>

namespace workfiles {

namespace {

// Decided once per run: a command that creates qvtinfo.cds must not move its next file.
const QString& folder() {
    static const QString chosen = [] {
        const QString current = QDir::currentPath();
        const QString work = platform::workFolder(current);
        // Files of the current folder keep the relative names they always had.
        return work == current ? QString() : work;
    }();
    return chosen;
}

QString inFolder(const QString& name) {
    return folder().isEmpty() ? name : QDir(folder()).filePath(name);
}

} // namespace

QString catalogueFile() {
    return inFolder(QStringLiteral("qvtinfo.cds"));
}

QString hostFile() {
    return inFolder(QStringLiteral("qvthost.dat"));
}

QString shownFolder() {
    return folder().isEmpty() ? QStringLiteral("this folder") : QDir::toNativeSeparators(folder());
}

} // namespace workfiles
