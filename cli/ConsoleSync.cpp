/*
 * Runs a catalogue mirror walk for the console. The constructor loads the settings, locks and
 * opens the catalogue table, reads the host file, checks the walk's settings and sets up the
 * mirror. run() then starts the walk and waits in a local event loop. The mirror's progress signal
 * redraws the bar, its retry signal reports the failure and the wait, and its finished signal
 * prints the outcome, sets the exit status and quits the loop. A 100 ms ticker polls for Ctrl+C
 * and limit news.
 */
#include "cli/ConsoleSync.h"

#include "cli/ConsoleSettings.h"
#include "cli/ConsoleStreams.h"
#include "cli/ExitStatus.h"
#include "cli/InterruptFlag.h"
#include "cli/WorkFiles.h"
#include "net/THttpCli.h"
#include "settings/SettingsStore.h"

#include <QFileInfo>

using namespace std::chrono_literals;

namespace {

// How often Ctrl+C is looked for and a terminal's bar redrawn.
constexpr int TickMs = 100;
// A kill loses at most what arrived since the last save.
constexpr std::chrono::milliseconds SaveInterval = 2s;

} // namespace

// Members start in declaration order: the lock takes the table's file name and the protocol and
// mirror take the table, so table_ must stay declared before them.
ConsoleSync::ConsoleSync(const Options& options)
    : options_(options)
    , settings_(loadConsoleSettings(options.proxyPasswordFile, options.caFile))
    , table_(workfiles::catalogueFile())
    , lock_(table_.FileName())
    , protocol_(table_, settings_)
    , mirror_(table_, protocol_)
    , limitNotice_(settings_.LiveLimits) {
    if (settings_.LiveLimits)
        options.limits.applyTo(*settings_.LiveLimits);
    // The pause setting must be usable only when no pause was given on the command line, since the
    // option replaces it.
    if (!options.pause)
        SettingsStore::requireUsable(settings_, settingkey::MirrorPause);
    SettingsStore::requireUsable(settings_, settingkey::MirrorMaxDepth);
    SettingsStore::requireUsable(settings_, settingkey::MirrorMaxCategories);
    // The lock is taken before Open, so the table is not opened while another program writes it.
    lock_.lockForWriting();
    table_.Open();
    if (const QString hostFile = workfiles::hostFile(); QFileInfo::exists(hostFile))
        protocol_.readHostFile(hostFile);
    // Children keep their parent's name as the window's tree shows it.
    mirror_.setDisplayName([this](const QByteArray& name) { return text_.displayBytes(name); });
    CatalogueMirror::Options walk;
    walk.pause = options.pause.value_or(settings_.MirrorPause);
    walk.maxDepth = settings_.MirrorMaxDepth;
    walk.maxCategories = settings_.MirrorMaxCategories;
    // retries counts the repeats after the first try: the default 4 gives 5 tries per category.
    walk.triesPerCategory = options.retries + 1;
    walk.saveInterval = SaveInterval;
    mirror_.setOptions(walk);

    connect(&mirror_, &CatalogueMirror::progressChanged, this,
            [this](const MirrorProgress& progress) {
                progress_.update(progress);
                progress_.show(false);
            });
    connect(&mirror_, &CatalogueMirror::retryScheduled, this, &ConsoleSync::onRetry);
    connect(&mirror_, &CatalogueMirror::finished, this, &ConsoleSync::onFinished);
    ticker_.setInterval(TickMs);
    connect(&ticker_, &QTimer::timeout, this, &ConsoleSync::onTick);
}

int ConsoleSync::run() {
    console::catchInterrupt();
    const QString url = protocol_.baseUrl();
    // With from 7 and refresh, the report reads "mirroring category 7 and everything below it,
    // fetching every category again from" and the base address.
    QString what = options_.from
                       ? QStringLiteral("category %1 and everything below it").arg(*options_.from)
                       : QStringLiteral("the whole catalogue");
    if (options_.refresh)
        what += QStringLiteral(", fetching every category again");
    report(QStringLiteral("mirroring %1 from %2").arg(what, url));
    progress_.begin();
    ticker_.start();
    mirror_.start(options_.from, options_.refresh);
    // finished() never comes from inside start(), so the loop is there to end.
    loop_.exec();
    return status_;
}

void ConsoleSync::report(const QString& text) {
    // The progress line is cleared first, so a report does not land in the middle of a bar drawn
    // in place.
    progress_.clear();
    console::printError(QStringLiteral("sync"), text);
}

void ConsoleSync::onRetry(qint32 categoryId, int failures, qint64 waitMs) {
    const int status = protocol_.httpClient().StatusCode();
    const QString reason = protocol_.failureReason();
    // An answer refused for what it holds (a login page) says why, not just its status.
    const QString failure = status >= 400      ? QStringLiteral("HTTP %1").arg(status)
                            : reason.isEmpty() ? QStringLiteral("no answer")
                                               : reason;
    report(QStringLiteral("the request for %1 failed (%2), try %3 of %4; waiting %5 s for the "
                          "server")
               .arg(categoryId == 0 ? QStringLiteral("the root categories")
                                    : QStringLiteral("category %1").arg(categoryId),
                    failure)
               .arg(failures)
               .arg(mirror_.options().triesPerCategory)
               .arg((waitMs + 999) / 1000));
    progress_.waitForServer(waitMs);
}

void ConsoleSync::onTick() {
    // The ticker stops and the mirror is asked to stop; the loop keeps running until the mirror's
    // finished signal arrives.
    if (console::interruptRequested()) {
        ticker_.stop();
        mirror_.stop();
        return;
    }
    if (const QString news = limitNotice_.news(); !news.isEmpty())
        report(news);
    progress_.show(false);
}

void ConsoleSync::onFinished(CatalogueMirror::Outcome outcome, const QString& message) {
    ticker_.stop();
    const MirrorProgress done = mirror_.progress();
    progress_.update(done);
    progress_.show(true);
    progress_.end();
    // Shared by the stopped and failed reports, as in "40 of 120 categories, 900 books".
    const QString counts = QStringLiteral("%1 of %2 categories, %3 books")
                               .arg(done.categoriesDone)
                               .arg(done.categoriesKnown)
                               .arg(done.booksFound);
    switch (outcome) {
    case CatalogueMirror::Outcome::Completed:
        report(QStringLiteral("done: %1 categories, %2 books, %3 requests")
                   .arg(done.categoriesDone)
                   .arg(done.booksFound)
                   .arg(done.requests));
        status_ = ExitCompleted;
        break;
    case CatalogueMirror::Outcome::Stopped:
        // After a refresh the report does not say that the next sync goes on from there.
        report(QStringLiteral("interrupted after %1; what was fetched is saved%2")
                   .arg(counts, options_.refresh
                                    ? QString()
                                    : QStringLiteral(", and the next sync goes on from there")));
        status_ = ExitInterrupted;
        break;
    case CatalogueMirror::Outcome::Failed: {
        const QString reason = protocol_.failureReason();
        report(QStringLiteral("error: %1; stopped after %2")
                   .arg(reason.isEmpty() || message.contains(reason)
                            ? message
                            : QStringLiteral("%1 (%2)").arg(message, reason),
                        counts));
        status_ = ExitFailure;
        break;
    }
    }
    // Quitting here ends the exec() in run(), which then returns status_.
    loop_.quit();
}
