/*
 * Waits for a started process inside a local event loop instead of blocking the thread, then
 * collects its exit status and output.
 */
#include "tests/support/ProcessRun.h"

#include <QEventLoop>
#include <QProcess>
#include <QTimer>

bool waitForExit(QProcess& process, int timeoutMs) {
    if (process.state() != QProcess::NotRunning) {
        QEventLoop loop;
        QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
        // Whichever comes first, the finished signal or the timeout, ends the loop; a process that
        // has already stopped skips the loop.
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return process.state() == QProcess::NotRunning;
}

ProcessRun finishProcess(QProcess& process, int timeoutMs) {
    ProcessRun run;
    if (!waitForExit(process, timeoutMs)) {
        // Killed and reaped so it is not left running; the result keeps status -1 and empty
        // output.
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}
