/*
 * Parses the options of qvtdl run and hands the download of the whole list to ConsoleQueueRun,
 * passing on its exit status. Any exception becomes a single error line and ExitFailure.
 */
#include "cli/RunCommand.h"

#include "cli/CommandParser.h"
#include "cli/ConsoleMessages.h"
#include "cli/ConsoleQueueRun.h"
#include "cli/ConsoleSettings.h"
#include "cli/ConsoleStreams.h"
#include "cli/ExitStatus.h"
#include "cli/LimitOptions.h"
#include "platform/Error.h"

namespace {

// Help text handed to CommandParser along with the usage line and ExitStatuses.
const QString Description = QStringLiteral(
    "Download the books of the download list in qvtinfo.cds one after another, as 开始下载\n"
    "does in the window: the first book waiting (列表未下载), unfinished (下载未完成) or failed\n"
    "(下载错误) is downloaded, then the next one half a second later. Completed (下载完成) and\n"
    "held back (不下载) books are passed over. A book that fails does not stop the run: every\n"
    "waiting book is tried once, in the list's order, and the failed ones are listed at the end\n"
    "with their reasons. Destination folder, connections, retries and proxy are the window's\n"
    "settings; pages already in a book's folder are kept. In the hours the [limits] Schedule\n"
    "keeps free of downloading, the run waits and says until when.\n"
    "\n"
    "The list's states are saved within seconds of each change and at the end, so the window\n"
    "shows them when it opens. While the window or another qvtdl writes the catalogue, nothing\n"
    "is done. Ctrl+C stops the book as 停止下载 does: it is kept as unfinished, and the next run\n"
    "resumes it. A second Ctrl+C ends the program at once.\n"
    "\n"
    "Output: the progress of each book on standard output, a line per book on standard error.");

const QString ExitStatuses =
    QStringLiteral("Exit status:\n"
                   "  0  every book is completed or held back\n"
                   "  2  wrong usage\n"
                   "  3  interrupted (Ctrl+C, or a transfer was aborted); the book is unfinished\n"
                   "  4  a book failed (the others were tried all the same), or the catalogue "
                   "could not\n"
                   "     be read or saved, or another program writes it\n");

} // namespace

int runRunCommand(const QStringList& arguments) {
    CommandParser command(QStringLiteral("run"),
                          QStringLiteral("[--limit-rate RATE] [--max-requests-per-second N] "
                                         "[--proxy-password-file FILE] [--ca-file FILE]"),
                          Description, ExitStatuses);
    LimitOverrides::addOptions(command);
    command.addOption(proxyPasswordFileOption());
    command.addOption(caFileOption());
    // A status from any check ends the command with that status; otherwise the next check runs.
    if (const auto status = command.parse(arguments))
        return *status;
    LimitOverrides limits;
    // Limit overrides are read from the parsed options before ConsoleQueueRun is built, so a bad
    // value ends the command first.
    if (const auto status = limits.read(command))
        return *status;
    if (const auto status = command.noArgumentsBeyond())
        return *status;
    // Declared outside the try, so it still exists while the catch prints the error.
    const console::MessageSubject subject(QStringLiteral("run"), QString());
    try {
        // Both file options are passed as given; an unset option yields an empty string.
        ConsoleQueueRun run(command.parser().value(proxyPasswordFileOption()),
                            command.parser().value(caFileOption()), limits);
        return run.run();
    } catch (const std::exception& failure) {
        console::printError(QStringLiteral("run"),
                            QStringLiteral("error: %1").arg(qvt::messageOf(failure)));
        return ExitFailure;
    }
}
