/*
 * Parses the get command line, lays it over the loaded settings and hands the result to a console
 * download. The checks run in a fixed order: option syntax and limit values, then the required
 * title and first-page address, then number ranges and --dest. Settings are loaded only after all
 * of these, so every usage mistake returns before any file is read. A settings failure, or a
 * destination that is missing or not a folder, ends with ExitFailure. Retries are stored as a
 * total for all connections, so they are turned back into a per-connection count and multiplied
 * out again with the connections of this run.
 */
#include "cli/GetCommand.h"

#include "cli/CommandParser.h"
#include "cli/ConsoleDownload.h"
#include "cli/ConsoleFolderPrompt.h"
#include "cli/ConsoleSettings.h"
#include "cli/ConsoleStreams.h"
#include "cli/ExitStatus.h"
#include "cli/LimitOptions.h"
#include "download/FirstPageAddress.h"
#include "platform/Error.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFileInfo>

#include <optional>

namespace {

// Upper bound that numberOption enforces for --connections; the usage error quotes the same
// constant.
constexpr quint32 MaxConnections = 40;
constexpr quint32 MaxRetries = 100;

const QString Synopsis = QStringLiteral(
    "--title TITLE --first-page URL [--author AUTHOR] [--dest DIR] [--connections N] "
    "[--retries N] [--limit-rate RATE] [--max-requests-per-second N]\n"
    "  [--proxy-password-file FILE] [--ca-file FILE]");

const QString Description = QStringLiteral(
    "Download every page of one book into DIR/TITLE, as the window's direct download does.\n"
    "When DIR/TITLE holds another book, the book goes to \"TITLE AUTHOR\", or a numbered folder.\n"
    "Pages already in the folder are kept; an interrupted download resumes where it stopped.\n"
    "Options not given come from the program's settings (proxy included).\n"
    "When the server fails, the page is asked for again after a wait that grows from 1 to 60\n"
    "seconds, or as long as the server's Retry-After asks; the progress line shows the wait.");

const QString ExitStatuses = QStringLiteral("Exit status:\n"
                                            "  0  the book is complete\n"
                                            "  2  wrong usage\n"
                                            "  3  interrupted (Ctrl+C or an aborted transfer)\n"
                                            "  4  error: the download could not start or failed,\n"
                                            "     or another program is downloading into the "
                                            "book's folder\n");

// Makes a possibly relative --dest absolute against the current folder, uses native separators,
// and ends it with platform::folderSeparator(), the form DestDIR is kept in.
QString absoluteFolder(const QString& folder) {
    QString absolute = QDir::toNativeSeparators(QFileInfo(folder).absoluteFilePath());
    // Appended only when missing, so a folder given with a trailing separator does not end with
    // two of them.
    if (!absolute.endsWith(platform::folderSeparator()))
        absolute += platform::folderSeparator();
    return absolute;
}

} // namespace

int runGetCommand(const QStringList& arguments) {
    CommandParser command(QStringLiteral("get"), Synopsis, Description, ExitStatuses);
    command.addOption({QStringLiteral("title"),
                       QStringLiteral("The book's title; also the name of its folder."),
                       QStringLiteral("TITLE")});
    command.addOption({QStringLiteral("first-page"),
                       QStringLiteral("Address of the book's first page, "
                                      "http://.../T00001_00.QVT or https://..."),
                       QStringLiteral("URL")});
    command.addOption({QStringLiteral("author"),
                       QStringLiteral("The book's author; names its folder when another book of "
                                      "the same title is in DIR/TITLE."),
                       QStringLiteral("AUTHOR")});
    command.addOption({QStringLiteral("dest"),
                       QStringLiteral("Existing folder that receives the book's folder."),
                       QStringLiteral("DIR")});
    command.addOption({QStringLiteral("connections"),
                       QStringLiteral("Parallel connections, 1 to 40."), QStringLiteral("N")});
    command.addOption({QStringLiteral("retries"),
                       QStringLiteral("Retries per connection, 0 to 100; the book may have N "
                                      "times the connections failed requests."),
                       QStringLiteral("N")});
    LimitOverrides::addOptions(command);
    command.addOption(proxyPasswordFileOption());
    command.addOption(caFileOption());
    // As with limits.read below, a returned status ends the command with it, its message already
    // printed; nullopt means go on.
    if (const auto status = command.parse(arguments))
        return *status;
    LimitOverrides limits;
    // Limit values are checked straight after parsing, so a bad --limit-rate is reported even when
    // --title is also missing.
    if (const auto status = limits.read(command))
        return *status;
    if (const auto status = command.noArgumentsBeyond())
        return *status;
    const QCommandLineParser& parser = command.parser();

    const QString title = parser.value(QStringLiteral("title"));
    const QString address = parser.value(QStringLiteral("first-page"));
    // parser.value gives an empty string for an option that was not given, so this one test
    // catches both an absent option and an empty value.
    if (title.isEmpty() || address.isEmpty())
        return command.usageError(QStringLiteral("--title and --first-page are required"));
    if (!isFirstPageAddress(address))
        return command.usageError(
            QStringLiteral("'%1' is not a first-page address: it must start with http:// or "
                           "https:// and end with T00001_00.QVT")
                .arg(address));
    // When --connections is absent the value stays empty and the stored HttpNum is kept below;
    // only a given value outside 1..MaxConnections makes it invalid.
    const NumberOption connections =
        command.numberOption(QStringLiteral("connections"), 1, MaxConnections);
    if (!connections.valid)
        return command.usageError(
            QStringLiteral("--connections takes a number from 1 to %1").arg(MaxConnections));
    const NumberOption retries = command.numberOption(QStringLiteral("retries"), 0, MaxRetries);
    if (!retries.valid)
        return command.usageError(
            QStringLiteral("--retries takes a number from 0 to %1").arg(MaxRetries));
    // An explicit empty --dest is refused here; otherwise absoluteFolder would silently turn it
    // into the current folder.
    if (parser.isSet(QStringLiteral("dest")) && parser.value(QStringLiteral("dest")).isEmpty())
        return command.usageError(QStringLiteral("--dest needs a folder"));

    Settings settings;
    try {
        settings = loadConsoleSettings(parser.value(proxyPasswordFileOption()),
                                       parser.value(caFileOption()));
        // The stored destination is required only when --dest is absent. The hint passed in points
        // the user to --dest.
        if (!parser.isSet(QStringLiteral("dest")))
            requireDestinationFolder(settings, QStringLiteral("give --dest"));
        // The command-line limits are written into the live limits after the settings are loaded,
        // so they replace the stored values for this run only.
        limits.applyTo(*settings.LiveLimits);
    } catch (const std::exception& failure) {
        console::printError(QStringLiteral("error: %1").arg(qvt::messageOf(failure)));
        return ExitFailure;
    }
    // --dest wins over the stored folder. It is applied outside the try because absoluteFolder
    // cannot fail the way loading can.
    if (parser.isSet(QStringLiteral("dest")))
        settings.DestDIR = absoluteFolder(parser.value(QStringLiteral("dest")));
    // The store holds retries per connection; the live budget is that times the connections.
    const quint32 perConnection = retries.value.value_or(
        settings.HttpNum == 0 ? 0 : settings.ReconnectNum / settings.HttpNum);
    // Must come after perConnection is computed, because that division uses the stored connection
    // count, not the new one.
    settings.HttpNum = connections.value.value_or(settings.HttpNum);
    // Example: stored HttpNum 5 and ReconnectNum 50 give 10 per connection. With --connections 8
    // and no --retries the budget becomes 80; with --retries 3 as well it becomes 24. A stored
    // HttpNum of 0 gives 0 per connection instead of dividing by zero.
    settings.ReconnectNum = perConnection * settings.HttpNum;

    // cleanPath removes the trailing separator before the folder test. exists() then tells a file
    // in the way apart from a missing path, and each case gets its own message.
    const QFileInfo destination(QDir::cleanPath(settings.DestDIR));
    if (!destination.isDir()) {
        const QString shown = QDir::toNativeSeparators(settings.DestDIR);
        console::printError(
            destination.exists()
                ? QStringLiteral("error: the destination \"%1\" is not a folder; give --dest a "
                                 "folder")
                      .arg(shown)
                : QStringLiteral("error: the destination folder \"%1\" does not exist; create it "
                                 "or give --dest")
                      .arg(shown));
        return ExitFailure;
    }

    // The prompt is bound to the destination folder and passed to the download. The value run
    // returns becomes the command's exit status.
    ConsoleFolderPrompt prompt(settings.DestDIR);
    ConsoleDownload download(settings, prompt);
    return download.run(address, title, parser.value(QStringLiteral("author")));
}
