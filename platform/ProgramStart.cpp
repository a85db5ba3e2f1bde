/*
 * Finds a program by bare name and starts it detached, without waiting for it. The lookup tries
 * the program's own folder and then the current folder, each needing an executable file there, and
 * only then the system search path.
 */
#include "platform/ProgramStart.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace platform {

namespace {

// Returns an empty text when no folder and no search path entry holds the program, which
// startProgram reads as not found.
QString locate(const QString& name) {
    const QStringList folders = {QCoreApplication::applicationDirPath(), QDir::currentPath()};
    for (const QString& folder : folders) {
        const QFileInfo candidate(QDir(folder).filePath(name));
        if (candidate.isFile() && candidate.isExecutable())
            return candidate.absoluteFilePath();
    }
    return QStandardPaths::findExecutable(name);
}

} // namespace

bool startProgram(const QString& name, const QStringList& arguments) {
    const QString program = locate(name);
    // The short-circuit means an empty path is never passed to startDetached.
    return !program.isEmpty() && QProcess::startDetached(program, arguments);
}

} // namespace platform
