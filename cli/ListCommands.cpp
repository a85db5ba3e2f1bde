/*
 * Implements the list, add, remove, hold and release commands over the download list. list opens a
 * read-only QueueSession and prints its entries. The other four go through changeList, which
 * checks every ID before the catalogue is opened. It then opens a write session and runs a
 * per-book Change on each ID in the order given. It saves once and reports how many of the IDs
 * were done. A refused ID prints its reason and the rest still run, so partial success ends with
 * ExitUsage. hold and release share setState, which binds a DownloadQueue member function as the
 * change.
 */
#include "cli/ListCommands.h"

#include "cli/CatalogueListing.h"
#include "cli/CommandParser.h"
#include "cli/ConsoleMessages.h"
#include "cli/ConsoleStreams.h"
#include "cli/ExitStatus.h"
#include "cli/QueueSession.h"
#include "cli/WorkFiles.h"
#include "platform/CodePage.h"
#include "platform/Error.h"

#include <QFileInfo>

#include <functional>
#include <optional>

namespace {

using RemoveResult = DownloadQueue::RemoveResult;

const QString ListDescription = QStringLiteral(
    "Show the download list kept in qvtinfo.cds in the work folder, as the window shows it\n"
    "at its start: in the order of the books' IDs, with the pages already in each book's folder.\n"
    "Works while the window or 'qvtdl run' changes the list, showing what they saved last.\n"
    "\n"
    "Output: one book a line, tab-separated: ID, state, downloaded pages/pages, title, author.");

const QString ListExitStatuses = QStringLiteral("Exit status:\n"
                                                "  0  listed (also an empty list)\n"
                                                "  2  wrong usage\n"
                                                "  4  error: the catalogue could not be read\n");

const QString ChangeExitStatuses =
    QStringLiteral("Exit status:\n"
                   "  0  done for every ID\n"
                   "  2  wrong usage, or an ID was refused (the others were done)\n"
                   "  4  error: the catalogue could not be read or saved, or another program "
                   "writes it\n");

const QString WhileWritten = QStringLiteral(
    "The list is saved in qvtinfo.cds at once. While the window or another qvtdl writes the\n"
    "catalogue, nothing is changed.");

// What one command does to one book; false when it refused, after saying why.
using Change = std::function<bool(DownloadQueue& queue, qint32 id)>;

// The IDs given; nullopt after the usage error was printed.
std::optional<QList<qint32>> bookIds(CommandParser& command, int* status) {
    // No positional argument at all is a usage error rather than an empty no-op run.
    const QStringList given = command.parser().positionalArguments();
    if (given.isEmpty()) {
        *status = command.usageError(QStringLiteral("give the ID of at least one book"));
        return std::nullopt;
    }
    QList<qint32> ids;
    for (const QString& text : given) {
        bool ok = false;
        // Base 10 only: "0x1F", "12abc" and numbers beyond qint32 fail to parse. Zero and negative
        // values are refused next.
        const qint32 id = text.toInt(&ok, 10);
        // The first bad ID ends the command before any session is opened, so nothing is changed
        // when any ID is malformed.
        if (!ok || id <= 0) {
            *status = command.usageError(QStringLiteral("'%1' is not a book ID").arg(text));
            return std::nullopt;
        }
        ids << id;
    }
    return ids;
}

// Prints "ID: reason" under the command name and returns false, so a Change can end with return
// refuse(...).
bool refuse(const QString& command, qint32 id, const QString& reason) {
    console::printError(command, QStringLiteral("%1: %2").arg(id).arg(reason));
    return false;
}

QString titleOf(const QueueEntry& entry) {
    // The caption is stored as bytes, so it is converted with platform::toUnicode and quoted for
    // use in messages.
    return QLatin1Char('"') + platform::toUnicode(entry.caption) + QLatin1Char('"');
}

// Applies the change to every book given, then saves the list.
int changeList(const QString& name, const QString& synopsis, const QString& description,
               const QStringList& arguments, const Change& change,
               const QCommandLineOption* forceOption = nullptr) {
    // Every changing command's help ends with the note about immediate saving and concurrent
    // writers.
    CommandParser command(name, synopsis, description + QStringLiteral("\n\n") + WhileWritten,
                          ChangeExitStatuses);
    command.parser().addPositionalArgument(QStringLiteral("ID"), QStringLiteral("A book."),
                                           QStringLiteral("ID..."));
    // Only remove passes a force option; for the others --force stays unknown and parse rejects
    // it.
    if (forceOption)
        command.addOption(*forceOption);
    if (const auto status = command.parse(arguments))
        return *status;
    int status = ExitCompleted;
    const std::optional<QList<qint32>> ids = bookIds(command, &status);
    if (!ids)
        return status;

    try {
        // A write session. The flag field is true only when the command has a force option and it
        // was given on this command line.
        QueueSession session({QueueSession::Access::Write,
                              nullptr,
                              forceOption && command.parser().isSet(*forceOption),
                              {},
                              {}});
        int done = 0;
        for (const qint32 id : *ids) {
            // Kept alive while this book's change runs, tying the command name and the ID to the
            // messages printed meanwhile.
            const console::MessageSubject subject(name, QString::number(id));
            if (change(session.queue(), id))
                ++done;
        }
        // Saved once after all IDs, refused ones included, so the books that were changed are
        // kept.
        session.save();
        // Example: three IDs with one refused print "2 of 3 done; N books in the download list",
        // where N is the count after the changes.
        console::printError(name, QStringLiteral("%1 of %2 done; %3 books in the download list")
                                      .arg(done)
                                      .arg(ids->size())
                                      .arg(session.queue().count()));
        // With one of three refused the changes are still saved, but the command ends with
        // ExitUsage (2).
        return done == ids->size() ? ExitCompleted : ExitUsage;
    } catch (const std::exception& failure) {
        console::printError(name, QStringLiteral("error: %1").arg(qvt::messageOf(failure)));
        return ExitFailure;
    }
}

// The row of a listed book; -1 after saying it is not listed.
int listedRow(const QString& command, const DownloadQueue& queue, qint32 id) {
    // A negative row means the book is not listed; the message is printed here, so callers only
    // test row < 0.
    const int row = queue.rowOfBook(id);
    if (row < 0)
        refuse(command, id, QStringLiteral("not in the download list"));
    return row;
}

// hold and release: listed books take the state the command gives them.
int setState(const QString& name, const QString& description, const QStringList& arguments,
             bool (DownloadQueue::*set)(int row)) {
    return changeList(name, QStringLiteral("ID..."), description, arguments,
                      [name, set](DownloadQueue& queue, qint32 id) {
                          const int row = listedRow(name, queue, id);
                          // Short-circuit: the setter runs only on a listed row, and its own bool
                          // result decides whether the book counts as done.
                          return row >= 0 && (queue.*set)(row);
                      });
}

} // namespace

int runListCommand(const QStringList& arguments) {
    CommandParser command(QStringLiteral("list"), QString(), ListDescription, ListExitStatuses);
    if (const auto status = command.parse(arguments))
        return *status;
    if (const auto status = command.noArgumentsBeyond())
        return *status;
    try {
        QueueSession session({QueueSession::Access::Read, nullptr, false, {}, {}});
        // A missing catalogue file only adds a note; the listing still runs and the command ends
        // with ExitCompleted.
        if (!QFileInfo::exists(workfiles::catalogueFile()))
            console::printError(QStringLiteral("list"),
                                QStringLiteral("note: there is no catalogue qvtinfo.cds in %1; "
                                               "'qvtdl open' fetches one")
                                    .arg(workfiles::shownFolder()));
        // printEntries returns how many rows it wrote; the count line goes through printError,
        // apart from the rows themselves.
        const int count = console::printEntries(session.queue());
        console::printError(QStringLiteral("list"),
                            QStringLiteral("%1 books in the download list").arg(count));
        return ExitCompleted;
    } catch (const std::exception& failure) {
        console::printError(QStringLiteral("list"),
                            QStringLiteral("error: %1").arg(qvt::messageOf(failure)));
        return ExitFailure;
    }
}

int runAddCommand(const QStringList& arguments) {
    const QString name = QStringLiteral("add");
    return changeList(
        name, QStringLiteral("ID..."),
        QStringLiteral(
            "Put books of the local catalogue (IDs as 'qvtdl open' and 'qvtdl search' show them)\n"
            "into the download list, waiting (列表未下载), as a double-click in the window's book\n"
            "list does. A book whose first-page address the list holds already is refused with\n"
            "the window's message; the other books are still added. 'qvtdl run' downloads them."),
        arguments, [name](DownloadQueue& queue, qint32 id) {
            // Only Added counts as done. Every other result is refused, with or without a message
            // of its own.
            switch (queue.addBook(id)) {
            case DownloadQueue::AddResult::Added:
                return true;
            case DownloadQueue::AddResult::AlreadyListed:
                return false; // the window's warning has said so
            case DownloadQueue::AddResult::NoRecord:
                return refuse(name, id,
                              QStringLiteral("the catalogue holds no record with this ID"));
            case DownloadQueue::AddResult::NotABook:
                // Breaks out to the shared refusal after the switch, which also catches any result
                // not named among the cases.
                break;
            }
            return refuse(name, id, QStringLiteral("a category, not a book"));
        });
}

int runRemoveCommand(const QStringList& arguments) {
    const QString name = QStringLiteral("remove");
    const QCommandLineOption force(
        QStringLiteral("force"),
        QStringLiteral("Remove unfinished books (下载未完成) too; the window asks first."));
    return changeList(
        name, QStringLiteral("[--force] ID..."),
        QStringLiteral(
            "Take books out of the download list, as 删除 does in the window. The book stays in\n"
            "the catalogue, and its folder and pages stay on disk. An unfinished book "
            "(下载未完成)\n"
            "is kept unless --force is given; a book shown as downloading (正在下载) is kept."),
        arguments,
        [name](DownloadQueue& queue, qint32 id) {
            // An unlisted ID has already been refused with its message by listedRow.
            const int row = listedRow(name, queue, id);
            if (row < 0)
                return false;
            // The quoted title is read before remove is tried, because the refusal messages below
            // need it.
            const QString title = titleOf(queue.entry(row));
            switch (queue.remove(row)) {
            case RemoveResult::Removed:
                return true;
            // Returned for an unfinished book when the session was opened without --force.
            case RemoveResult::NotConfirmed:
                return refuse(name, id,
                              QStringLiteral("%1 is unfinished (下载未完成) and stays; --force "
                                             "removes it")
                                  .arg(title));
            case RemoveResult::Downloading:
                return refuse(name, id,
                              QStringLiteral("%1 is shown as downloading (正在下载) and stays; "
                                             "'qvtdl release' it first")
                                  .arg(title));
            case RemoveResult::RecordMissing:
                return false; // the window's error has said so
            case RemoveResult::NoEntry:
            // Both fall through to the generic "being downloaded" refusal after the switch.
            case RemoveResult::Running:
                break;
            }
            return refuse(name, id, QStringLiteral("%1 is being downloaded").arg(title));
        },
        &force);
}

int runHoldCommand(const QStringList& arguments) {
    // The state is changed through DownloadQueue::hold on each listed row.
    return setState(QStringLiteral("hold"),
                    QStringLiteral("Hold books back (不下载), as 设置为不下载状态 does in the "
                                   "window: 'qvtdl run' and 开始下载 pass them over."),
                    arguments, &DownloadQueue::hold);
}

int runReleaseCommand(const QStringList& arguments) {
    // The state is changed through DownloadQueue::release on each listed row, whatever the book's
    // state was.
    return setState(
        QStringLiteral("release"),
        QStringLiteral(
            "Set books to waiting (列表未下载) whatever their state, as 设置为待下载状态\n"
            "does in the window: a completed book is downloaded again by the next run."),
        arguments, &DownloadQueue::release);
}
