/*
 * Lists the catalogue's root categories, or one category's children, with CatalogueBrowser
 * deciding when CatalogueProtocol must fetch them from the servlet. The table is locked for
 * writing before it is opened. Only a run that was neither interrupted nor failed reaches
 * table.Close and prints its count line; every early return and exception skips it. During a
 * fetch, a timer polls the Ctrl+C flag and calls StopNet. Afterwards the same flag decides between
 * ExitInterrupted and the other outcomes.
 */
#include "cli/OpenCommand.h"

#include "catalogue/CatalogueBrowser.h"
#include "catalogue/CatalogueLock.h"
#include "catalogue/CatalogueProtocol.h"
#include "catalogue/CatalogueTable.h"
#include "cli/CatalogueListing.h"
#include "cli/CommandParser.h"
#include "cli/ConsoleSettings.h"
#include "cli/ConsoleStreams.h"
#include "cli/ConsoleText.h"
#include "cli/ExitStatus.h"
#include "cli/InterruptFlag.h"
#include "cli/WorkFiles.h"
#include "platform/Error.h"
#include "texts/Rc.h"

#include <QFileInfo>
#include <QTimer>

namespace {

const QString Description = QStringLiteral(
    "Without ID, list the root categories of the catalogue, fetching them when qvtinfo.cds in\n"
    "the work folder holds none. With the ID of a category, list its sub-categories or its\n"
    "books, fetching them only when the catalogue holds none yet. The servlet address is the\n"
    "first line of qvthost.dat in the work folder, when present. The catalogue is saved\n"
    "after a successful run; while another program (the window, another qvtdl) writes it,\n"
    "nothing is fetched or changed.\n"
    "\n"
    "Output: one item a line, tab-separated: categories as ID and name; books as ID, title,\n"
    "author, pages and first-page address.");

const QString ExitStatuses = QStringLiteral("Exit status:\n"
                                            "  0  listed\n"
                                            "  2  wrong usage\n"
                                            "  3  interrupted (Ctrl+C); the catalogue is left "
                                            "as it was\n"
                                            "  4  error: the catalogue could not be read, "
                                            "fetched or saved, or another program writes it\n");

// How often Ctrl+C is looked for while an answer is awaited.
constexpr int InterruptPollMs = 100;

// Prints the "error:" prefix and returns ExitFailure, so callers can return fail(...) directly.
int fail(const QString& message) {
    console::printError(QStringLiteral("error: %1").arg(message));
    return ExitFailure;
}

// Prints the interrupted line and returns ExitInterrupted for the same one-line return.
int interrupted() {
    console::printError(QStringLiteral("interrupted; the catalogue is left as it was"));
    return ExitInterrupted;
}

} // namespace

int runOpenCommand(const QStringList& arguments) {
    CommandParser command(
        QStringLiteral("open"),
        QStringLiteral("[--refresh] [--proxy-password-file FILE] [--ca-file FILE] [ID]"),
        Description, ExitStatuses);
    command.parser().addPositionalArgument(
        QStringLiteral("ID"), QStringLiteral("The category to open."), QStringLiteral("[ID]"));
    command.addOption({QStringLiteral("refresh"),
                       QStringLiteral("Fetch the category's children again and put them in "
                                      "place of the old ones; books in the download list keep "
                                      "their state.")});
    command.addOption(proxyPasswordFileOption());
    command.addOption(caFileOption());
    if (const auto status = command.parse(arguments))
        return *status;
    const bool refresh = command.parser().isSet(QStringLiteral("refresh"));
    std::optional<qint32> id;
    // Fills id from the optional positional argument and leaves it empty when none is given. A
    // returned status ends the command as a usage error.
    if (const auto status = command.categoryArgument(id))
        return *status;
    // Refused because the roots are listed without any refresh path.
    if (refresh && !id)
        return command.usageError(QStringLiteral("--refresh needs the ID of a category"));

    // Installed before anything is fetched, so the first Ctrl+C only sets the flag and the run can
    // stop through ordinary code.
    console::catchInterrupt();
    // Why the servlet's answer was refused, which the fixed failure text does not say.
    QString failureReason;
    try {
        const Settings settings =
            loadConsoleSettings(command.parser().value(proxyPasswordFileOption()),
                                command.parser().value(caFileOption()));
        const ConsoleText text;
        CatalogueTable table(workfiles::catalogueFile());
        // Taken before Open and held for the whole run, so no other writer can change the file
        // between reading it and saving it.
        CatalogueLock lock(table.FileName());
        lock.lockForWriting();
        table.Open();
        CatalogueProtocol protocol(table, settings);
        // The host file is optional; without it the protocol keeps its own servlet address.
        if (const QString hostFile = workfiles::hostFile(); QFileInfo::exists(hostFile))
            protocol.readHostFile(hostFile);
        // Each status update copies protocol.failureReason into failureReason. The last reason
        // thus outlives the exception and is appended to the error text.
        protocol.setStatusSink([&failureReason, &protocol](const QByteArray&) {
            failureReason = protocol.failureReason();
        });
        // The fetch waits in an event loop, where this notices Ctrl+C and ends it at once.
        QTimer interruptWatch;
        interruptWatch.setInterval(InterruptPollMs);
        // The timer itself is the connection context. StopNet only ends the network work; the flag
        // is checked again on both the normal path and the exception path.
        QObject::connect(&interruptWatch, &QTimer::timeout, &interruptWatch, [&protocol] {
            if (console::interruptRequested())
                protocol.StopNet();
        });
        interruptWatch.start();
        CatalogueBrowser browser(table, protocol);

        QString countLine;
        // Without an ID, roots() loads or fetches the roots, and printCategories prints what the
        // table then holds.
        if (!id) {
            browser.roots();
            const int count = console::printCategories(table, text);
            countLine = QStringLiteral("%1 root categories").arg(count);
        } else {
            table.selectRecord(*id);
            // selectRecord left no row, so the given ID is not in the catalogue.
            if (table.RecordCount() == 0)
                return fail(QStringLiteral("the catalogue holds no record with ID %1").arg(*id));
            // Books are the records with a page count; they have no children to open.
            if (!table.AsString(CatalogueField::Data3).isEmpty())
                return fail(QStringLiteral("%1 is a book, not a category; 'qvtdl get' downloads "
                                           "books")
                                .arg(*id));
            // The children keep the parent's name as the window's tree shows it.
            const QByteArray shownName =
                text.displayBytes(table.AsString(CatalogueField::ItemName));
            // Called by the browser only when it actually fetches, so the address is printed only
            // for runs that go to the servlet.
            const auto beforeFetch = [&protocol] {
                console::printError(QStringLiteral("fetching from %1").arg(protocol.baseUrl()));
            };
            const CatalogueBrowser::Opened opened =
                browser.open(*id, shownName, refresh, beforeFetch);
            // Kind 2 takes the book branch, with the book-count wording from the resource texts;
            // any other kind is printed as categories.
            if (opened.kind == 2) {
                const int count = console::printBooks(table, text);
                countLine = Rc::ui(Rc::Main_BookListLeft() + QByteArray::number(count) +
                                   Rc::Main_BookListRight());
            } else {
                const int count = console::printCategories(table, text);
                countLine = QStringLiteral("%1 categories").arg(count);
            }
        }
        // Saved only after a successful run: a failed or stopped fetch leaves the file as it
        // was.
        if (console::interruptRequested())
            return interrupted();
        // Reached only without an interrupt and without an exception, which makes this the one
        // place the table is closed.
        table.Close();
        console::printError(countLine);
        return ExitCompleted;
    } catch (const std::exception& failure) {
        // A fetch stopped by StopNet may end in an exception, so a raised flag turns any exception
        // into ExitInterrupted.
        if (console::interruptRequested())
            return interrupted();
        const QString message = qvt::messageOf(failure);
        // With a reason recorded, message "X" and reason "Y" are printed as "error: X (Y)";
        // without one, only "error: X".
        return fail(failureReason.isEmpty()
                        ? message
                        : QStringLiteral("%1 (%2)").arg(message, failureReason));
    }
}
