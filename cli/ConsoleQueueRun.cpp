/*
 * Works the download queue from the console. The constructor wires the queue's book, change and
 * completion signals and a 100 ms ticker. run() starts the queue and waits in a local event loop,
 * and finish() ends that loop once with the exit status. Progress is drawn from onStarted to
 * onEnded, and failed books collect in failures_ until onAllTried lists them. The engine's posted
 * events reach the queue through event().
 */
#include "cli/ConsoleQueueRun.h"

#include "cli/ConsoleStreams.h"
#include "cli/ExitStatus.h"
#include "cli/InterruptFlag.h"
#include "platform/CodePage.h"
#include "texts/Rc.h"

namespace {

// How often Ctrl+C is looked for and a terminal's bar redrawn.
constexpr int TickMs = 100;

const QString Command = QStringLiteral("run");

} // namespace

ConsoleQueueRun::ConsoleQueueRun(const QString& proxyPasswordFile, const QString& caFile,
                                 const LimitOverrides& limits)
    : session_({QueueSession::Access::Write, this, false, proxyPasswordFile, caFile})
    , limitNotice_(session_.settings().LiveLimits) {
    // Overrides are applied only when live limits exist; without them the command line's limits
    // have nothing to change.
    if (session_.settings().LiveLimits)
        limits.applyTo(*session_.settings().LiveLimits);
    DownloadQueue& queue = session_.queue();
    // Unattended, one broken book must not keep the others from being downloaded.
    queue.setGoOnAfterFailure(true);
    connect(&queue, &DownloadQueue::bookStarted, this, &ConsoleQueueRun::onStarted);
    connect(&queue, &DownloadQueue::bookEnded, this, &ConsoleQueueRun::onEnded);
    connect(&queue, &DownloadQueue::entryChanged, this, &ConsoleQueueRun::onChanged);
    connect(&queue, &DownloadQueue::allCompleted, this, &ConsoleQueueRun::onAllCompleted);
    connect(&queue, &DownloadQueue::allTried, this, &ConsoleQueueRun::onAllTried);
    connect(&queue, &DownloadQueue::serverWait, this,
            [this](quint32 seconds) { progress_.waitForServer(seconds); });
    connect(&queue, &DownloadQueue::pageRetry, this,
            [this](quint32, const QString& why) { progress_.pageRetry(why); });
    ticker_.setInterval(TickMs);
    connect(&ticker_, &QTimer::timeout, this, &ConsoleQueueRun::onTick);
}

ConsoleQueueRun::~ConsoleQueueRun() {
    // Stops the engine when the run object goes away, whether or not run() ended normally.
    session_.engine().StopDownload();
}

bool ConsoleQueueRun::event(QEvent* event) {
    // Events the queue takes as the engine's are consumed there; any other goes to QObject's own
    // handling.
    return session_.queue().takeEngineEvent(event) || QObject::event(event);
}

int ConsoleQueueRun::run() {
    // Ctrl+C only raises a flag here; onTick polls it every 100 ms and stops the queue.
    console::catchInterrupt();
    ticker_.start();
    // Said before the first book waits for the schedule.
    tellLimits();
    try {
        session_.queue().start();
    } catch (const std::exception&) {
        // The engine has reported why in its own messages, and its dlError ends the book.
    }
    // A book may have ended the run during start(), and finish() would then have quit a loop that
    // was not yet running, so exec() would wait for a quit that already happened.
    if (!finished_)
        loop_.exec();
    ticker_.stop();
    // The list is saved whatever the outcome, so the states set during this run are kept for the
    // next.
    session_.save();
    return status_;
}

// Each report starts with the entry's id, as in "qvtdl run: 12: ...".
void ConsoleQueueRun::report(int row, const QByteArray& text) {
    console::printError(Command, QStringLiteral("%1: %2")
                                     .arg(session_.queue().entry(row).id)
                                     .arg(platform::toUnicode(text)));
}

void ConsoleQueueRun::onStarted(int row) {
    report(row, session_.queue().infoText());
    progress_.begin(session_.engine());
    progress_.show(true);
}

void ConsoleQueueRun::onChanged(int row) {
    // Only the current row moves the bar, and only between begin and end, so changes to other rows
    // or after a book ended are ignored.
    if (row == session_.queue().currentRow() && progress_.begun()) {
        progress_.update(session_.queue().entry(row).downloadedPages);
        progress_.show(false);
    }
}

void ConsoleQueueRun::onEnded(int row) {
    const QByteArray state = session_.queue().entry(row).state;
    // A completed book's bar is filled to its total before the last draw, even when the page count
    // lagged.
    if (state == Rc::StateCompleted())
        progress_.update(progress_.total());
    progress_.show(true);
    progress_.end();
    const QueueEntry& entry = session_.queue().entry(row);
    report(row, session_.queue().infoText());
    // A completed or failed book is followed by the next one, or by the end of the run.
    if (state == Rc::StateUncompleted()) {
        finish(ExitInterrupted);
    } else if (state != Rc::StateCompleted()) {
        // For id 12 the line reads "12: " then Rc's left mark, the caption, the right mark, ": "
        // and the reason.
        const QString line =
            QStringLiteral("%1: %2%3%4: %5")
                .arg(entry.id)
                .arg(platform::toUnicode(Rc::BookLeft()), platform::toUnicode(entry.caption),
                     platform::toUnicode(Rc::BookRight()), entry.reason);
        failures_ << line;
        console::printError(Command, QStringLiteral("error: ") + line);
    }
}

void ConsoleQueueRun::onAllTried() {
    // Lists every failure gathered in this run, then ends the run with the failure status.
    console::printError(
        Command,
        QStringLiteral("%1 book(s) failed; 'qvtdl run' tries them again:").arg(failures_.size()));
    for (const QString& line : std::as_const(failures_))
        console::printError(Command, line);
    finish(ExitFailure);
}

void ConsoleQueueRun::onAllCompleted() {
    const DownloadQueue& queue = session_.queue();
    // Any row left in a state other than completed or never-downloaded gets a note, since this run
    // did not download it.
    for (int row = 0; row < queue.count(); ++row) {
        const QByteArray state = queue.entry(row).state;
        if (state != Rc::StateCompleted() && state != Rc::StateNotDL())
            report(row, QByteArray("note: never downloaded in the state ") + state +
                            "; 'qvtdl release' sets it waiting");
    }
    finish(ExitCompleted);
}

void ConsoleQueueRun::onTick() {
    // Ticks still queued after finish() do nothing.
    if (finished_)
        return;
    if (console::interruptRequested()) {
        // As "停止下载": the book becomes unfinished and its ".tmp" files stay for the next run.
        session_.queue().stop();
        finish(ExitInterrupted);
        return;
    }
    // Limit news is looked for on each tick, so changes in the schedule are told as they happen.
    tellLimits();
    progress_.show(false);
}

void ConsoleQueueRun::tellLimits() {
    const QString news = limitNotice_.news();
    if (!news.isEmpty())
        console::printError(Command, news);
}

void ConsoleQueueRun::finish(int status) {
    // Only the first call counts. After Ctrl+C finishes with ExitInterrupted, the stopped book's
    // later onEnded cannot overwrite the status.
    if (finished_)
        return;
    finished_ = true;
    status_ = status;
    ticker_.stop();
    loop_.quit();
}
