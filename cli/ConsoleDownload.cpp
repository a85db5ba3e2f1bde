#include "cli/ConsoleDownload.h"

#include "cli/ConsoleFolderPrompt.h"
#include "cli/ConsoleStreams.h"
#include "cli/ExitStatus.h"
#include "cli/InterruptFlag.h"
#include "download/DownloadEvents.h"
#include "platform/Error.h"

#include <QDir>

#include <algorithm>

namespace {

// How often Ctrl+C is looked for and a terminal's bar redrawn.
constexpr int TickMs = 100;
constexpr qint64 BarIntervalMs = 250;
constexpr qint64 PlainLineIntervalMs = 1000;

} // namespace

ConsoleDownload::ConsoleDownload(const Settings& settings, ConsoleFolderPrompt& prompt,
                                 QObject* parent)
    : QObject(parent)
    , prompt_(prompt)
    , engine_(settings, this, &prompt)
    , terminal_(console::standardOutputIsTerminal()) {
    ticker_.setInterval(TickMs);
    connect(&ticker_, &QTimer::timeout, this, &ConsoleDownload::onTick);
}

ConsoleDownload::~ConsoleDownload() {
    engine_.StopDownload();
}

quint32 ConsoleDownload::bookPages() const {
    quint64 pages = 0;
    for (const char* key : {"fore_cover_number", "preface_number", "back_cover_number",
                            "content_number", "text_number"})
        pages += quint64(std::max<qint32>(0, engine_.GetInfoNumber(key)));
    return quint32(std::min<quint64>(pages, UINT32_MAX));
}

QString ConsoleDownload::bookFolder() const {
    return QDir::toNativeSeparators(QDir(engine_.BookFolder()).absolutePath());
}

int ConsoleDownload::run(const QString& address, const QString& title) {
    console::catchInterrupt();
    // Ctrl+C during the fetch of bookinfo.txt is noticed by the ticker, whose stop ends the
    // fetch and the start with it.
    ticker_.start();
    try {
        engine_.StartDownload(address, title);
    } catch (const std::exception& failure) {
        ticker_.stop();
        const QString reason =
            prompt_.reason().isEmpty() ? qvt::messageOf(failure) : prompt_.reason();
        console::printError(QStringLiteral("error: the download did not start: %1").arg(reason));
        return ExitFailure;
    }
    if (stoppedWhileStarting_) {
        ticker_.stop();
        console::printError(QStringLiteral("interrupted before the download began; run the same "
                                           "command again to start it"));
        return ExitInterrupted;
    }
    clock_.start();
    meter_.start(bookPages(), engine_.DownloadedPages());
    if (console::interruptRequested()) {
        onTick();
    } else {
        showProgress(true);
    }
    if (!finished_)
        loop_.exec();
    ticker_.stop();
    return status_;
}

bool ConsoleDownload::event(QEvent* event) {
    if (event->type() == WM_DLPROGRESS) {
        meter_.update(quint32(static_cast<TDownloadEvent*>(event)->wParam()));
        return true;
    }
    if (event->type() == WM_DLSTATE) {
        onState(static_cast<TDownloadEvent*>(event)->wParam());
        return true;
    }
    if (event->type() == WM_DLWAIT) {
        onWait(static_cast<TDownloadEvent*>(event)->wParam());
        return true;
    }
    return QObject::event(event);
}

void ConsoleDownload::onState(quintptr state) {
    // A failed start posts dlError as well; it has been reported by then.
    if (finished_ || !clock_.isValid())
        return;
    switch (state) {
    case dlCompleted:
        engine_.StopDownload();
        meter_.update(meter_.total());
        showProgress(true);
        finish(
            ExitCompleted,
            QStringLiteral("completed: %1 pages in \"%2\"").arg(meter_.total()).arg(bookFolder()));
        break;
    case dlInterrupted:
        engine_.StopDownload();
        showProgress(true);
        finish(ExitInterrupted, QStringLiteral("interrupted: a transfer was aborted after %1 of %2 "
                                               "pages; run again to fetch the rest")
                                    .arg(meter_.done())
                                    .arg(meter_.total()));
        break;
    case dlError:
        engine_.StopDownload();
        showProgress(true);
        finish(ExitFailure,
               QStringLiteral("error: the download failed after %1 of %2 pages: a page could not "
                              "be fetched within the retry budget or could not be written; run "
                              "again to fetch the rest")
                   .arg(meter_.done())
                   .arg(meter_.total()));
        break;
    default:
        break;
    }
}

void ConsoleDownload::onWait(quintptr seconds) {
    if (finished_ || !clock_.isValid())
        return;
    if (seconds > 0)
        meter_.startWait(clock_.elapsed() + qint64(seconds) * 1000);
    else
        meter_.endWait();
    showProgress(true);
}

void ConsoleDownload::onTick() {
    if (finished_)
        return;
    if (!clock_.isValid()) {
        // Still starting: the stop ends a fetch of bookinfo.txt under way.
        if (console::interruptRequested() && !stoppedWhileStarting_) {
            stoppedWhileStarting_ = true;
            engine_.StopDownload();
        }
        return;
    }
    if (console::interruptRequested()) {
        // As "停止下载": the transfers are aborted and their ".tmp" files stay for the next run.
        engine_.StopDownload();
        meter_.update(engine_.DownloadedPages());
        showProgress(true);
        finish(ExitInterrupted,
               QStringLiteral("interrupted after %1 of %2 pages; run the same command again to "
                              "fetch the rest")
                   .arg(meter_.done())
                   .arg(meter_.total()));
        return;
    }
    showProgress(false);
}

void ConsoleDownload::showProgress(bool force) {
    const qint64 now = clock_.elapsed();
    const qint64 interval = terminal_ ? BarIntervalMs : PlainLineIntervalMs;
    if (!force && lastShownMs_ >= 0 && now - lastShownMs_ < interval)
        return;
    if (terminal_) {
        const QString bar = meter_.bar(now);
        if (bar != lastShown_)
            console::printInPlace(QLatin1Char('\r') + bar + QStringLiteral("\x1b[K"));
        lastShown_ = bar;
    } else {
        console::printLine(meter_.summary(now));
    }
    lastShownMs_ = now;
}

void ConsoleDownload::finish(int status, const QString& report) {
    if (terminal_)
        console::printInPlace(QStringLiteral("\n"));
    finished_ = true;
    status_ = status;
    ticker_.stop();
    console::printError(report);
    loop_.quit();
}
