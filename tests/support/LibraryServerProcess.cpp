/*
 * Runs the library server program as a child process. generate() runs it once with --generate and
 * waits for it to end. serve() keeps it running and reads the address from its first output line.
 * The destructor kills a served process and waits for it to finish.
 */
#include "tests/support/LibraryServerProcess.h"

#include <QTest>

LibraryServerProcess::LibraryServerProcess(QString program)
    : program_(std::move(program)) {}

LibraryServerProcess::~LibraryServerProcess() {
    if (process_) {
        process_->kill();
        process_->waitForFinished();
    }
}

bool LibraryServerProcess::generate(const QString& folder, int books) const {
    QProcess generate;
    generate.start(program_, {QStringLiteral("--generate"), folder, QStringLiteral("--books"),
                              QString::number(books)});
    // Counts as success only if the run finishes within 60 seconds, exits normally and returns
    // exit code 0.
    return generate.waitForFinished(60000) && generate.exitStatus() == QProcess::NormalExit &&
           generate.exitCode() == 0;
}

QByteArray LibraryServerProcess::serve(const QString& folder, const QStringList& options) {
    process_ = std::make_unique<QProcess>();
    // Port 0 leaves the choice of port to the server, so the address it prints in its first line
    // is the only way to learn it.
    process_->start(program_, QStringList{QStringLiteral("--root"), folder,
                                          QStringLiteral("--port"), QStringLiteral("0")} +
                                  options);
    if (!process_->waitForStarted() ||
        !QTest::qWaitFor([this] { return process_->canReadLine(); }, 10000))
        return {};
    const QByteArray line = process_->readLine().trimmed();
    const QByteArray prefix = "listening ";
    // A first line of "listening X" yields "X". Any other line, a failed start or no line within
    // 10 seconds yields an empty result.
    return line.startsWith(prefix) ? line.mid(prefix.size()) : QByteArray();
}
