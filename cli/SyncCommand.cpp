/*
 * Turns the arguments of "sync" into ConsoleSync::Options and hands the walk to ConsoleSync.
 * Parsing goes in a fixed order: the command line, the rate limits, the optional category ID,
 * --refresh, --pause, --retries, and then the proxy and CA files. Any step that reports a status
 * ends the command with that status. Options left unset keep the defaults of ConsoleSync::Options.
 * Any exception from building or running the sync becomes one "sync: error:" line and ExitFailure.
 */
#include "cli/SyncCommand.h"

#include "cli/CommandParser.h"
#include "cli/ConsoleSettings.h"
#include "cli/ConsoleStreams.h"
#include "cli/ConsoleSync.h"
#include "cli/ExitStatus.h"
#include "platform/Error.h"
#include "settings/SettingsStore.h"

namespace {

const QString Description = QStringLiteral(
    "Bring the whole catalogue into qvtinfo.cds in the work folder, or with ID everything\n"
    "below that category, so that 'qvtdl search' and the window's local search find every book.\n"
    "Categories are opened one after another, depth first, exactly as a double-click in the\n"
    "window opens them, fetching only those whose sub-categories or books the catalogue lacks;\n"
    "with --refresh every category is fetched again (books in the download list keep their\n"
    "state). One request at a time, with a pause between two (the [mirror] Pause setting, 0.5 s\n"
    "unless set); a request that fails is asked again after a growing wait, or as long as the\n"
    "server's Retry-After asks. The servlet address is the first line of qvthost.dat in the\n"
    "work folder, when present.\n"
    "\n"
    "What arrives is saved every two seconds and at the end. Ctrl+C stops the walk; the next\n"
    "sync goes on where it stopped, asking only for what the catalogue lacks. While the window\n"
    "or another qvtdl writes the catalogue, nothing is done.\n"
    "\n"
    "Output: the progress on standard output (a bar on a terminal, a line a second otherwise),\n"
    "a line on standard error when a wait for the server starts and when the walk ends.");

const QString ExitStatuses =
    QStringLiteral("Exit status:\n"
                   "  0  every category is in the catalogue\n"
                   "  2  wrong usage\n"
                   "  3  interrupted (Ctrl+C); what was fetched is saved\n"
                   "  4  a request failed more often than the retries allow, the catalogue "
                   "goes deeper or\n"
                   "     holds more categories or books than a walk may take ([mirror] MaxDepth "
                   "and\n"
                   "     MaxCategories), or the catalogue could not be read or saved, or another "
                   "program\n"
                   "     writes it; what was fetched is kept\n");

// This single constant bounds --retries and is also placed in its help text, so the limit that is
// checked and the limit that is shown are always the same number.
constexpr quint32 MostRetries = 100;

} // namespace

int runSyncCommand(const QStringList& arguments) {
    CommandParser command(QStringLiteral("sync"),
                          QStringLiteral("[--refresh] [--pause SECONDS] [--retries N] "
                                         "[--limit-rate RATE] [--max-requests-per-second N]\n"
                                         "  [--proxy-password-file FILE] [--ca-file FILE] [ID]"),
                          Description, ExitStatuses);
    QCommandLineParser& parser = command.parser();
    parser.addPositionalArgument(QStringLiteral("ID"),
                                 QStringLiteral("The category to start from."),
                                 QStringLiteral("[ID]"));
    command.addOption({QStringLiteral("refresh"),
                       QStringLiteral("Fetch every category again, also those the catalogue "
                                      "holds.")});
    command.addOption({QStringLiteral("pause"),
                       QStringLiteral("Wait SECONDS between two requests (0 to 3600; default "
                                      "the [mirror] Pause setting)."),
                       QStringLiteral("SECONDS")});
    command.addOption({QStringLiteral("retries"),
                       QStringLiteral("Ask again for a failed request up to N times (0 to %1, "
                                      "default 4) before giving up.")
                           .arg(MostRetries),
                       QStringLiteral("N")});
    LimitOverrides::addOptions(command);
    command.addOption(proxyPasswordFileOption());
    command.addOption(caFileOption());
    // A returned status means the command stops here, for example after --help or on a usage
    // error; an empty result means parsing succeeded.
    if (const auto status = command.parse(arguments))
        return *status;
    ConsoleSync::Options options;
    // Reads the options that LimitOverrides::addOptions registered above, so it must come after
    // parse; it follows the same empty-or-status rule.
    if (const auto status = options.limits.read(command))
        return *status;

    // Fills options.from from the optional ID, or returns the status to exit with.
    if (const auto status = command.categoryArgument(options.from))
        return *status;
    options.refresh = parser.isSet(QStringLiteral("refresh"));
    // options.pause is set only when --pause is given. SettingsStore::mirrorPause yields nothing
    // for text outside its range, so "5000" (above 3600) is reported as a usage error naming the
    // range.
    if (parser.isSet(QStringLiteral("pause"))) {
        options.pause = SettingsStore::mirrorPause(parser.value(QStringLiteral("pause")));
        if (!options.pause)
            return command.usageError(
                QStringLiteral("--pause takes %1").arg(SettingsStore::pauseRange()));
    }
    // numberOption gives a validity flag and an optional value, so a missing option and a bad
    // option are told apart.
    const NumberOption retries = command.numberOption(QStringLiteral("retries"), 0, MostRetries);
    if (!retries.valid)
        return command.usageError(
            QStringLiteral("--retries takes a number from 0 to %1").arg(MostRetries));
    // value_or keeps the default already in options.retries when --retries is absent; "--retries
    // 7" sets it to 7.
    options.retries = int(retries.value.value_or(options.retries));
    options.proxyPasswordFile = parser.value(proxyPasswordFileOption());
    options.caFile = parser.value(caFileOption());

    // Construction and run share one try block, so a failure in either ends the same way.
    try {
        ConsoleSync sync(options);
        return sync.run();
    } catch (const std::exception& failure) {
        console::printError(QStringLiteral("sync"),
                            QStringLiteral("error: %1").arg(qvt::messageOf(failure)));
        return ExitFailure;
    }
}
