/*
 * Runs one book download on the console. run starts the engine, then waits in a local event loop
 * until finish quits it, and returns the status finish stored. The engine's posted WM_DL events
 * arrive in event(). A 100 ms ticker looks for Ctrl+C, prints limit notices and redraws the
 * progress. finished_ lets only the first ending (completion, Ctrl+C, interruption or error) be
 * reported.
 */
#include "cli/ConsoleDownload.h"

#include "cli/ConsoleFolderPrompt.h"
#include "cli/ConsoleStreams.h"
#include "cli/ExitStatus.h"
#include "cli/InterruptFlag.h"
#include "download/DownloadEvents.h"
#include "platform/Error.h"
#include "settings/Settings.h"

#include <QDir>

namespace {

// How often Ctrl+C is looked for and a terminal's bar redrawn.
constexpr int TickMs = 100;

} // namespace

ConsoleDownload::ConsoleDownload(const Settings& settings, ConsoleFolderPrompt& prompt,
                                 QObject* parent)
    : QObject(parent)
    , prompt_(prompt)
    , engine_(settings, this, &prompt)
    , limitNotice_(settings.LiveLimits) {
    ticker_.setInterval(TickMs);
    connect(&ticker_, &QTimer::timeout, this, &ConsoleDownload::onTick);
}

ConsoleDownload::~ConsoleDownload() {
    // Stops any transfer still under way when the object goes.
    engine_.StopDownload();
}

QString ConsoleDownload::bookFolder() const {
    return QDir::toNativeSeparators(QDir(engine_.BookFolder()).absolutePath());
}

int ConsoleDownload::run(const QString& address, const QString& title, const QString& author) {
    // Ctrl+C is caught before the start, so the ticker sees one pressed during the fetch of
    // bookinfo.txt.
    console::catchInterrupt();
    // Ctrl+C during the fetch of bookinfo.txt is noticed by the ticker, whose stop ends the
    // fetch and the start with it.
    ticker_.start();
    try {
        engine_.StartDownload(address, title, author);
    } catch (const std::exception& failure) {
        ticker_.stop();
        // A reason given by the folder prompt, such as a refused folder, is shown instead of the
        // exception's text.
        const QString reason =
            prompt_.reason().isEmpty() ? qvt::messageOf(failure) : prompt_.reason();
        console::printError(QStringLiteral("error: the download did not start: %1").arg(reason));
        return ExitFailure;
    }
    // The ticker stopped the engine during the start: the start returned, but no download is
    // running.
    if (stoppedWhileStarting_) {
        ticker_.stop();
        console::printError(QStringLiteral("interrupted before the download began; run the same "
                                           "command again to start it"));
        return ExitInterrupted;
    }
    progress_.begin(engine_);
    // Ctrl+C pressed between the start and here ends the run at once through onTick; otherwise the
    // first bar is drawn.
    if (console::interruptRequested()) {
        onTick();
    } else {
        progress_.show(true);
    }
    // finish may already have run, and then its quit has come and gone before the loop existed;
    // exec is skipped so run does not wait forever.
    if (!finished_)
        loop_.exec();
    ticker_.stop();
    return status_;
}

bool ConsoleDownload::event(QEvent* event) {
    // wParam carries the pages done so far.
    if (event->type() == WM_DLPROGRESS) {
        progress_.update(quint32(static_cast<TDownloadEvent*>(event)->wParam()));
        return true;
    }
    if (event->type() == WM_DLSTATE) {
        onState(static_cast<TDownloadEvent*>(event)->wParam());
        return true;
    }
    if (event->type() == WM_DLWAIT) {
        progress_.waitForServer(quint32(static_cast<TDownloadEvent*>(event)->wParam()));
        return true;
    }
    if (event->type() == WM_DLPAGERETRY) {
        progress_.pageRetry(static_cast<TDownloadEvent*>(event)->text());
        return true;
    }
    return QObject::event(event);
}

void ConsoleDownload::onState(quintptr state) {
    // A failed start posts dlError as well; it has been reported by then.
    if (finished_ || !progress_.begun())
        return;
    switch (state) {
    case dlCompleted:
        engine_.StopDownload();
        // Set to the total so the final bar shows every page.
        progress_.update(progress_.total());
        progress_.show(true);
        finish(ExitCompleted, QStringLiteral("completed: %1 pages in \"%2\"")
                                  .arg(progress_.total())
                                  .arg(bookFolder()));
        break;
    case dlInterrupted:
        engine_.StopDownload();
        progress_.show(true);
        finish(ExitInterrupted, QStringLiteral("interrupted: a transfer was aborted after %1 of %2 "
                                               "pages; run again to fetch the rest")
                                    .arg(progress_.done())
                                    .arg(progress_.total()));
        break;
    case dlError:
        engine_.StopDownload();
        progress_.show(true);
        finish(ExitFailure,
               QStringLiteral("error: the download failed after %1 of %2 pages: %3; run again to "
                              "fetch the rest")
                   .arg(progress_.done())
                   .arg(progress_.total())
                   .arg(engine_.FailureReason().isEmpty()
                            ? QStringLiteral("a page could not be fetched within the retry "
                                             "budget or could not be written")
                            : engine_.FailureReason()));
        break;
    default:
        break;
    }
}

void ConsoleDownload::onTick() {
    if (finished_)
        return;
    // Any notice from limitNotice_ goes to standard error, whether or not the download has begun.
    if (const QString news = limitNotice_.news(); !news.isEmpty())
        console::printError(news);
    if (!progress_.begun()) {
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
        // Taken from the engine at the stop, so the report counts the pages that were actually
        // written.
        progress_.update(engine_.DownloadedPages());
        progress_.show(true);
        finish(ExitInterrupted,
               QStringLiteral("interrupted after %1 of %2 pages; run the same command again to "
                              "fetch the rest")
                   .arg(progress_.done())
                   .arg(progress_.total()));
        return;
    }
    progress_.show(false);
}

void ConsoleDownload::finish(int status, const QString& report) {
    // The ticker stops before the report is printed, so no later tick redraws the bar beneath it.
    // The quit ends run's exec.
    progress_.end();
    finished_ = true;
    status_ = status;
    ticker_.stop();
    console::printError(report);
    loop_.quit();
}
