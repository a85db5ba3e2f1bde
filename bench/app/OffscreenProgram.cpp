/*
 * Helpers for benchmarking the main window offscreen: the environment, a bounded wait for
 * start-up, and the thread's CPU time.
 */
#include "bench/app/OffscreenProgram.h"

#include "app/TMainForm.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <ctime>

void prepareOffscreenProgram(const QTemporaryDir& work) {
    // Qt reads the platform when the application is created, so this must run before that.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QVT_CODEPAGE", "936");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(work.filePath(QStringLiteral("config"))));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(work.filePath(QStringLiteral("cache"))));
}

bool startWindow(TMainForm& form, int timeoutMs) {
    form.show();
    const QDeadlineTimer deadline(timeoutMs);
    // Pumps events in slices of up to 5 ms until the form's timer runs or timeoutMs passes.
    while (!form.Timer->isActive() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return form.Timer->isActive();
}

double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}
