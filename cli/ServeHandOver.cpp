// `qvtdl serve` in the command line without the web server: the web server and the libraries
// it needs (Qt Network, Qt HTTP Server) are built into qvtdl-serve, the whole command line with
// them, beside this program; every other command starts without loading them.

#include "cli/ConsoleStreams.h"
#include "cli/ExitStatus.h"
#include "cli/ServeCommand.h"
#include "platform/ProgramHandOver.h"

#include <QCoreApplication>
#include <QDir>

int runServeCommand(const QStringList&) {
#ifdef Q_OS_WIN
    const QString name = QStringLiteral("qvtdl-serve.exe");
#else
    const QString name = QStringLiteral("qvtdl-serve");
#endif
    const QString program = QDir(QCoreApplication::applicationDirPath()).filePath(name);
    // The whole command line again, so the program reads it as this one would have.
    QString error;
    const int status = platform::handOver(program, QCoreApplication::arguments(), error);
    if (status >= 0)
        return status;
    console::printError(
        QStringLiteral("serve"),
        QStringLiteral("cannot start %1: %2").arg(QDir::toNativeSeparators(program), error));
    return ExitFailure;
}
