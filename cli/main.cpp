// qvtdl: the catalogue and the download engine of the window, driven from a terminal or a
// script.

#include "cli/CommandParser.h"
#include "cli/ConsoleMessages.h"
#include "cli/ConsoleStreams.h"
#include "cli/ExitStatus.h"
#include "cli/GetCommand.h"
#include "cli/ListCommands.h"
#include "cli/OpenCommand.h"
#include "cli/RunCommand.h"
#include "cli/SearchCommand.h"
#include "cli/SyncCommand.h"
#include "cli/VerifyCommand.h"
#include "platform/Error.h"

#include <QCoreApplication>

namespace {

// Each command named here must match a branch in runCommand below; the help text and the dispatch
// are kept in step by hand.
const QString Description =
    QStringLiteral("Download books of the library and browse its catalogue without the window.\n"
                   "\n"
                   "Commands:\n"
                   "  get      download one book by its title and first-page address\n"
                   "  open     list the root categories, or the children of a category\n"
                   "  search   search the local catalogue by title and author\n"
                   "  list     show the download list\n"
                   "  add      put books of the catalogue into the download list\n"
                   "  remove   take books out of the download list\n"
                   "  hold     hold books of the download list back\n"
                   "  release  set books of the download list waiting again\n"
                   "  run      download the books of the download list one after another\n"
                   "  sync     bring the whole catalogue, or all below one category, into "
                   "qvtinfo.cds\n"
                   "  verify   check book folders page by page, and repair them\n"
                   "\n"
                   "qvthost.dat and qvtinfo.cds are kept in the work folder, as the window keeps "
                   "them:\nthe current folder when it holds either, else the window's folder in "
                   "the user's\ndata folder (~/.local/share/qvtdownload).\n"
                   "\n"
                   "'qvtdl COMMAND --help' describes a command.");

const QString ExitStatuses = QStringLiteral("Exit status:\n"
                                            "  0  success\n"
                                            "  2  wrong usage\n"
                                            "  3  interrupted (Ctrl+C, or a download was aborted)\n"
                                            "  4  error\n");

// Parses only the program's own options. The command name and everything after it are passed on
// unparsed to that command.
int runCommand(const QStringList& arguments) {
    CommandParser program(QString(), QStringLiteral("[--help] [--version] COMMAND [ARGS...]"),
                          Description, ExitStatuses);
    QCommandLineParser& parser = program.parser();
    const QCommandLineOption version(QStringLiteral("version"),
                                     QStringLiteral("Show the version and exit."));
    program.addOption(version);
    parser.addPositionalArgument(
        QStringLiteral("command"),
        QStringLiteral("get, open, search, list, add, remove, hold, release, run, sync or "
                       "verify."),
        QStringLiteral("COMMAND"));
    // Everything from the command on belongs to the command.
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    // Stops here for --help or a usage error.
    if (const auto status = program.parse(arguments))
        return *status;
    // Checked before the command, so "qvtdl --version" works on its own.
    if (parser.isSet(version)) {
        console::printLine(QStringLiteral("qvtdl ") + QCoreApplication::applicationVersion());
        return ExitCompleted;
    }
    // The list starts with the command's own name, and each run…Command receives it in that form,
    // with the name in first place.
    const QStringList commandArguments = parser.positionalArguments();
    if (commandArguments.isEmpty())
        return program.usageError(QStringLiteral("no command given"));
    const QString& command = commandArguments.first();
    // Names are matched exactly, so "Get" falls through to the unknown-command error.
    if (command == u"get")
        return runGetCommand(commandArguments);
    if (command == u"open")
        return runOpenCommand(commandArguments);
    if (command == u"search")
        return runSearchCommand(commandArguments);
    if (command == u"list")
        return runListCommand(commandArguments);
    if (command == u"add")
        return runAddCommand(commandArguments);
    if (command == u"remove")
        return runRemoveCommand(commandArguments);
    if (command == u"hold")
        return runHoldCommand(commandArguments);
    if (command == u"release")
        return runReleaseCommand(commandArguments);
    if (command == u"run")
        return runRunCommand(commandArguments);
    if (command == u"sync")
        return runSyncCommand(commandArguments);
    if (command == u"verify")
        return runVerifyCommand(commandArguments);
    // An unknown command is a usage error, not a failure.
    return program.usageError(QStringLiteral("unknown command '%1'").arg(command));
}

} // namespace

int main(int argc, char* argv[]) {
    // The application object is created first, because arguments() and applicationVersion() read
    // from it.
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("qvtdl"));
    QCoreApplication::setApplicationVersion(QStringLiteral("%1.%2.%3.%4")
                                                .arg(QVT_VERSION_MAJOR)
                                                .arg(QVT_VERSION_MINOR)
                                                .arg(QVT_VERSION_PATCH)
                                                .arg(QVT_VERSION_BUILD));
    // Installed before any command runs, so messages sent while a command runs are answered on the
    // console.
    platform::setMessageHandler(console::answerOnConsole);
    // Catches any exception that a command lets escape and turns it into one "error:" line and
    // ExitFailure; sync and verify already catch their own.
    try {
        return runCommand(QCoreApplication::arguments());
    } catch (const std::exception& failure) {
        console::printError(QStringLiteral("error: %1").arg(qvt::messageOf(failure)));
        return ExitFailure;
    }
}
