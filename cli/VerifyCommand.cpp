/*
 * Implements the verify command. Each argument is resolved to a book folder, either directly or
 * through the download list. verifyBook then runs the local page check, an optional repair, and an
 * optional server query. With --repair, the first check sets damage aside, the book is marked not
 * whole in the list, the damaged pages are downloaded again through ConsoleDownload into the same
 * folder, and a second check decides the result. Any book that fails makes the exit status
 * ExitFailure; an interrupt ends the whole run at once with ExitInterrupted.
 */
#include "cli/VerifyCommand.h"

#include "catalogue/CatalogueTable.h"
#include "cli/CommandParser.h"
#include "cli/ConsoleDownload.h"
#include "cli/ConsoleFolderPrompt.h"
#include "cli/ConsoleSettings.h"
#include "cli/ConsoleStreams.h"
#include "cli/ExitStatus.h"
#include "cli/InterruptFlag.h"
#include "cli/ProgressDisplay.h"
#include "cli/QueueSession.h"
#include "cli/WorkFiles.h"
#include "download/BookVerifier.h"
#include "download/PageServerCheck.h"
#include "platform/Error.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFileInfo>

#include <memory>
#include <optional>

namespace {

const QString Name = QStringLiteral("verify");

const QString Synopsis = QStringLiteral(
    "[--repair] [--server] [--connections N] [--retries N] [--proxy-password-file FILE] "
    "[--ca-file FILE] FOLDER|ID...");

const QString Description = QStringLiteral(
    "Check that book folders still hold the pages as they were downloaded: every page is read\n"
    "once and compared with the size and fingerprint recorded when it was stored. Reports the\n"
    "pages missing, changed, cut, extra page files, and pages not recorded (stored by an older\n"
    "version: present, but they cannot be checked). A book is given by its folder or by its ID\n"
    "in the download list (qvtinfo.cds in the work folder).\n"
    "\n"
    "--repair moves each damaged page and extra page file aside (NAME.damaged; nothing is\n"
    "deleted), marks the book \"下载未完成\" in the download list when it is there, fetches\n"
    "exactly those pages again from the book's own address and checks the book once more.\n"
    "A book being downloaded is not checked.\n"
    "\n"
    "--server also asks the book's server, without fetching the pages, whether each stored\n"
    "page changed there since it was stored: with the validators the server sent then (ETag,\n"
    "Last-Modified), else by the page's length. Reports the pages changed on the server and\n"
    "those it no longer has; nothing is fetched or changed for them.");

const QString ExitStatuses = QStringLiteral("Exit status:\n"
                                            "  0  every book is whole (after --repair: again)\n"
                                            "  2  wrong usage\n"
                                            "  3  interrupted (Ctrl+C)\n"
                                            "  4  a book is damaged, or could not be checked or "
                                            "repaired; with --server also a page changed on or "
                                            "gone from the server, or one it did not answer "
                                            "for\n");

// Folder paths in messages use the platform's own separators.
QString shown(const QString& folder) {
    return QDir::toNativeSeparators(folder);
}

// Gives an empty string when there are no names, so a kind with nothing found adds no line;
// {"001.jpg","002.jpg"} with "missing" gives "\n  missing: 001.jpg 002.jpg".
QString listed(const QStringList& names, const QString& kind) {
    return names.isEmpty() ? QString()
                           : QStringLiteral("\n  %1: %2").arg(kind, names.join(QLatin1Char(' ')));
}

// What a check found, on standard output: a summary line, then the pages of each kind.
void print(const QString& folder, const BookVerdict& verdict) {
    QString summary;
    // An interrupted check is reported as such before anything else, since a partial check shows
    // neither a whole nor a damaged book.
    if (verdict.interrupted) {
        summary = QStringLiteral("interrupted");
    } else if (verdict.whole()) {
        summary =
            QStringLiteral("whole: %1 of %2 pages checked").arg(verdict.intact).arg(verdict.pages);
    } else {
        summary = QStringLiteral("damaged: %1 missing, %2 changed, %3 cut, %4 extra; %5 of %6 "
                                 "pages intact")
                      .arg(verdict.missing.size())
                      .arg(verdict.changed.size())
                      .arg(verdict.cut.size())
                      .arg(verdict.extra.size())
                      .arg(verdict.intact)
                      .arg(verdict.pages);
    }
    // The count of pages that are not recorded is added whichever summary was chosen.
    if (!verdict.notRecorded.isEmpty())
        summary += QStringLiteral(", %1 not recorded").arg(verdict.notRecorded.size());
    QString text = QStringLiteral("%1: %2").arg(shown(folder), summary);
    if (!verdict.bookInfoProblem.isEmpty())
        text += QStringLiteral("\n  bookinfo.txt: %1").arg(verdict.bookInfoProblem);
    // An unusable manifest reports its problem; only otherwise is a positive count of damaged
    // lines shown, so at most one manifest line appears.
    if (verdict.manifest == bookmanifest::Loaded::Status::Unusable)
        text += QStringLiteral("\n  manifest %1: %2")
                    .arg(bookmanifest::FileName, verdict.manifestProblem);
    else if (verdict.damagedLines > 0)
        text += QStringLiteral("\n  manifest %1: %2 damaged lines")
                    .arg(bookmanifest::FileName)
                    .arg(verdict.damagedLines);
    text += listed(verdict.missing, QStringLiteral("missing"));
    text += listed(verdict.changed, QStringLiteral("changed"));
    text += listed(verdict.cut, QStringLiteral("cut"));
    text += listed(verdict.extra, QStringLiteral("extra"));
    text += listed(verdict.notRecorded, QStringLiteral("not recorded"));
    text += listed(verdict.setAside, QStringLiteral("set aside"));
    console::printLine(text);
}

// Shows each page done on the bar, which begins with the first.
auto pagesOn(ProgressDisplay& progress) {
    // The lambda keeps a reference, so the ProgressDisplay must outlive whatever calls it. The bar
    // begins on the first call, because only then is the page total known, and the last page
    // forces a draw so the final count is shown.
    return [&progress](quint32 done, quint32 pages) {
        if (!progress.begun())
            progress.begin(pages, 0);
        progress.update(done);
        progress.show(done == pages);
    };
}

// One check with a progress bar, until Ctrl+C.
BookVerdict check(const QString& folder, bool setAsideDamage) {
    // Declared before the verifier, so it is destroyed after the callback that refers to it.
    ProgressDisplay progress;
    BookVerifier verifier(folder);
    verifier.setProgress(pagesOn(progress));
    verifier.setStopRequested([] { return console::interruptRequested(); });
    // checkFolder passes the --repair flag on the first check and false on the recheck.
    BookVerdict verdict = verifier.run(setAsideDamage);
    // The bar is ended only if a page callback began it.
    if (progress.begun())
        progress.end();
    return verdict;
}

// What the server said, on standard output.
void print(const QString& folder, const ServerVerdict& verdict) {
    QString text;
    if (verdict.interrupted)
        text = QStringLiteral("%1: server: interrupted").arg(shown(folder));
    else
        text = QStringLiteral("%1: server: %2 of %3 pages unchanged")
                   .arg(shown(folder))
                   .arg(verdict.unchanged)
                   .arg(verdict.pages);
    text += listed(verdict.changed, QStringLiteral("changed on the server"));
    text += listed(verdict.gone, QStringLiteral("gone from the server"));
    text += listed(verdict.unknown, QStringLiteral("no validator or length to compare"));
    for (const QString& failure : verdict.failed)
        text += QStringLiteral("\n  not answered: %1").arg(failure);
    console::printLine(text);
}

// The stored pages as recorded (the others by their size in the folder), in name order.
QList<bookmanifest::PageRecord> storedPages(const QString& folder, const BookVerdict& verdict) {
    // Manifest records are keyed by page name. Pages without a record are added with only their
    // name and their current size in the folder, so the server check can still compare lengths.
    QHash<QString, bookmanifest::PageRecord> pages = bookmanifest::load(folder).content.pages;
    for (const QString& name : verdict.notRecorded) {
        bookmanifest::PageRecord page;
        page.name = name;
        page.size = QFileInfo(QDir(folder).filePath(name)).size();
        pages.insert(name, page);
    }
    QStringList names = pages.keys();
    // QHash order is arbitrary, so the names are sorted: {"010.jpg","002.jpg"} are asked as
    // 002.jpg, then 010.jpg.
    names.sort();
    QList<bookmanifest::PageRecord> records;
    records.reserve(names.size());
    for (const QString& name : std::as_const(names))
        records.append(pages.value(name));
    return records;
}

// The download list, when the work folder has one.
class ListAccess final {
public:
    bool exists() const { return QFileInfo::exists(workfiles::catalogueFile()); }

    // The folder of a listed book; empty when it is not listed.
    QString folderOf(qint32 id) {
        // The session is opened on the first lookup and reused for later ones, so the access
        // argument only counts on that first call.
        QueueSession& list = session(QueueSession::Access::Read);
        const int row = list.queue().rowOfBook(id);
        return row < 0 ? QString() : list.queue().entry(row).folder;
    }

    // Marks the book of `address` as the check found it, when it is listed.
    void mark(const QString& address, bool whole) {
        // An empty address means the folder names no book, and without a list there is nothing to
        // mark.
        if (address.isEmpty() || !exists())
            return;
        try {
            // The cached read session is dropped before a write session opens, so the next
            // folderOf reads the list again, including this mark.
            readSession_.reset();
            QueueSession list({QueueSession::Access::Write, nullptr, false, {}, {}});
            const int row = list.queue().rowOfAddress(address);
            // The list is saved only when bookChecked returns true for a row that was found.
            if (row >= 0 && list.queue().bookChecked(row, whole))
                list.save();
        } catch (const std::exception& failure) {
            // A list that could not be updated is only reported; the result of the check stands.
            console::printError(Name, QStringLiteral("the download list was not updated: %1")
                                          .arg(qvt::messageOf(failure)));
        }
    }

private:
    QueueSession& session(QueueSession::Access access) {
        if (!readSession_)
            readSession_ = std::make_unique<QueueSession>(
                QueueSession::Options{access, nullptr, false, {}, {}});
        return *readSession_;
    }

    std::unique_ptr<QueueSession> readSession_;
};

struct RepairSettings {
    QString proxyPasswordFile;
    QString caFile;
    std::optional<quint32> connections;
    std::optional<quint32> retries;
};

// Fetches the pages the folder lacks, as `get` would; returns the exit status of the download.
int fetchMissing(const QString& folder, const QString& address, const RepairSettings& options) {
    // Settings are loaded fresh for each repair. The destination becomes the book's parent folder
    // and the book's folder name is passed to run: /books/Title gives DestDIR "/books/" and the
    // name "Title".
    Settings settings = loadConsoleSettings(options.proxyPasswordFile, options.caFile);
    QString parent = shown(QFileInfo(folder).absolutePath());
    // A trailing separator is added when it is missing, so "/books" becomes "/books/".
    if (!parent.endsWith(platform::folderSeparator()))
        parent += platform::folderSeparator();
    settings.DestDIR = parent;
    // ReconnectNum is a total across connections, so it is split per connection before HttpNum is
    // overridden. With HttpNum 4 and ReconnectNum 20, each connection gets 5, and --connections 8
    // then gives 40. A setting of HttpNum 0 gives 0 instead of dividing by zero.
    const quint32 perConnection = options.retries.value_or(
        settings.HttpNum == 0 ? 0 : settings.ReconnectNum / settings.HttpNum);
    settings.HttpNum = options.connections.value_or(settings.HttpNum);
    settings.ReconnectNum = perConnection * settings.HttpNum;
    ConsoleFolderPrompt prompt(settings.DestDIR);
    ConsoleDownload download(settings, prompt);
    return download.run(address, QFileInfo(folder).fileName());
}

// Asks the server about the book's stored pages, with a progress bar, until Ctrl+C.
int askServer(const QString& folder, const BookVerdict& verdict, const RepairSettings& options) {
    if (verdict.address.isEmpty()) {
        console::printError(Name, QStringLiteral("%1 does not record its book's address "
                                                 "(.qvtbook): the server cannot be asked")
                                      .arg(shown(folder)));
        return ExitFailure;
    }
    const Settings settings = loadConsoleSettings(options.proxyPasswordFile, options.caFile);
    // Without --connections, the configured HttpNum is used.
    PageServerCheck check(settings, options.connections.value_or(settings.HttpNum));
    ProgressDisplay progress;
    check.setProgress(pagesOn(progress));
    check.setStopRequested([] { return console::interruptRequested(); });
    const ServerVerdict found = check.run(verdict.address, storedPages(folder, verdict));
    if (progress.begun())
        progress.end();
    print(folder, found);
    // An interrupt is reported before any comparison result.
    if (found.interrupted)
        return ExitInterrupted;
    // Anything other than every page unchanged gives ExitFailure.
    return found.unchangedAll() ? ExitCompleted : ExitFailure;
}

// The book in its folder: checked, repaired when asked to.
int checkFolder(const QString& folder, bool repair, ListAccess& list, const RepairSettings& options,
                BookVerdict& verdict) {
    // The verdict is written through the reference, so verifyBook later sees the result of the
    // last check made.
    verdict = check(folder, repair);
    print(folder, verdict);
    if (verdict.interrupted)
        return ExitInterrupted;
    // Without --repair, or when nothing is wrong, the first check alone decides the result.
    if (verdict.whole() || !repair)
        return verdict.whole() ? ExitCompleted : ExitFailure;

    // The book is marked not whole before anything is fetched; only a passing recheck marks it
    // whole again.
    list.mark(verdict.address, false);
    // When the book is not whole but has no damaged pages and no bookinfo problem, nothing is
    // fetched and only the recheck runs.
    if (verdict.damagedPages() > 0 || !verdict.bookInfoProblem.isEmpty()) {
        if (verdict.address.isEmpty()) {
            console::printError(Name, QStringLiteral("%1 does not record its book's address "
                                                     "(.qvtbook); download the book with 'qvtdl "
                                                     "get' into it")
                                          .arg(shown(folder)));
            return ExitFailure;
        }
        // A download that does not complete, including an interrupted one, returns its status as
        // it is, without a recheck.
        if (const int status = fetchMissing(folder, verdict.address, options);
            status != ExitCompleted)
            return status;
    }
    // The recheck sets nothing aside, so it reports only what the repair left behind.
    verdict = check(folder, false);
    print(folder, verdict);
    if (verdict.interrupted)
        return ExitInterrupted;
    if (verdict.whole())
        list.mark(verdict.address, true);
    return verdict.whole() ? ExitCompleted : ExitFailure;
}

int verifyBook(const QString& folder, bool repair, bool server, ListAccess& list,
               const RepairSettings& options) {
    BookVerdict verdict;
    const int status = checkFolder(folder, repair, list, options, verdict);
    // The server is asked even after a local failure, but never after an interrupt.
    if (!server || status == ExitInterrupted)
        return status;
    const int serverStatus = askServer(folder, verdict, options);
    // A server result other than success replaces the local status: a local ExitFailure with a
    // clean server stays ExitFailure, while a clean local check with an interrupted server query
    // becomes ExitInterrupted.
    return serverStatus == ExitCompleted ? status : serverStatus;
}

} // namespace

int runVerifyCommand(const QStringList& arguments) {
    CommandParser command(Name, Synopsis, Description, ExitStatuses);
    const QCommandLineOption repairOption(
        QStringLiteral("repair"),
        QStringLiteral("Set damaged pages aside and fetch them again from the server."));
    command.addOption(repairOption);
    const QCommandLineOption serverOption(
        QStringLiteral("server"),
        QStringLiteral("Also ask the server whether the stored pages changed there."));
    command.addOption(serverOption);
    command.addOption({QStringLiteral("connections"),
                       QStringLiteral("Parallel connections of a repair or --server, 1 to 40."),
                       QStringLiteral("N")});
    command.addOption({QStringLiteral("retries"),
                       QStringLiteral("Retries per connection of a repair, 0 to 100."),
                       QStringLiteral("N")});
    command.addOption(proxyPasswordFileOption());
    command.addOption(caFileOption());
    command.parser().addPositionalArgument(QStringLiteral("book"),
                                           QStringLiteral("A book folder, or a book's ID in the "
                                                          "download list."),
                                           QStringLiteral("FOLDER|ID..."));
    if (const auto status = command.parse(arguments))
        return *status;
    const QCommandLineParser& parser = command.parser();
    const QStringList books = parser.positionalArguments();
    if (books.isEmpty())
        return command.usageError(QStringLiteral("give at least one book folder or ID"));
    RepairSettings options;
    options.proxyPasswordFile = parser.value(proxyPasswordFileOption());
    options.caFile = parser.value(caFileOption());
    const NumberOption connections = command.numberOption(QStringLiteral("connections"), 1, 40);
    const NumberOption retries = command.numberOption(QStringLiteral("retries"), 0, 100);
    if (!connections.valid)
        return command.usageError(QStringLiteral("--connections takes a number from 1 to 40"));
    if (!retries.valid)
        return command.usageError(QStringLiteral("--retries takes a number from 0 to 100"));
    options.connections = connections.value;
    options.retries = retries.value;

    // Installed before any book is handled, so the stop callbacks that poll
    // console::interruptRequested can see Ctrl+C during every check.
    console::catchInterrupt();
    ListAccess list;
    int status = ExitCompleted;
    for (const QString& book : books) {
        QString folder;
        bool isId = false;
        // Base 10 only; "12a" is not taken as an ID.
        const qint32 id = book.toInt(&isId, 10);
        try {
            // A folder takes precedence over an ID, so an argument "42" that names an existing
            // folder is checked as that folder.
            if (QFileInfo(book).isDir()) {
                folder = QFileInfo(book).absoluteFilePath();
            } else if (isId && id > 0 && list.exists()) {
                folder = list.folderOf(id);
                if (folder.isEmpty()) {
                    console::printError(Name,
                                        QStringLiteral("%1: not in the download list").arg(id));
                    // An ID that is not in the list counts as a failure, and the loop goes on with
                    // the next book.
                    status = ExitFailure;
                    continue;
                }
            } else {
                return command.usageError(
                    QStringLiteral("'%1' is neither a folder nor a book ID of the download list")
                        .arg(book));
            }
            const int bookStatus = verifyBook(folder, parser.isSet(repairOption),
                                              parser.isSet(serverOption), list, options);
            if (bookStatus == ExitInterrupted)
                return ExitInterrupted;
            if (bookStatus != ExitCompleted)
                status = ExitFailure;
        } catch (const std::exception& failure) {
            // An exception in one book counts as a failure and does not stop the others. The
            // message names the resolved folder when there is one, else the argument as typed.
            console::printError(
                Name, QStringLiteral("%1: %2").arg(shown(folder.isEmpty() ? book : folder),
                                                   qvt::messageOf(failure)));
            status = ExitFailure;
        }
    }
    return status;
}
