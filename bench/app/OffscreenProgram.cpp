#include "bench/app/OffscreenProgram.h"

#include <QFile>
#include <QTemporaryDir>

void prepareOffscreenProgram(const QTemporaryDir& work) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QVT_CODEPAGE", "936");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(work.filePath(QStringLiteral("config"))));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(work.filePath(QStringLiteral("cache"))));
}
