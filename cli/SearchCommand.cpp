/*
 * Runs the catalogue's local search from the command line. The title and author texts are trimmed
 * and converted to the catalogue's code page. They are then used to open only the candidate part
 * of qvtinfo.cds, and the matching books go to standard output with their count on standard error.
 * No server is asked, and an exception while reading ends in ExitFailure.
 */
#include "cli/SearchCommand.h"

#include "catalogue/CatalogueTable.h"
#include "catalogue/LocalSearch.h"
#include "cli/CatalogueListing.h"
#include "cli/CommandParser.h"
#include "cli/ConsoleStreams.h"
#include "cli/ConsoleText.h"
#include "cli/ExitStatus.h"
#include "cli/WorkFiles.h"
#include "platform/Error.h"
#include "texts/Rc.h"

#include <QFileInfo>

namespace {

const QString Description = QStringLiteral(
    "Search the books of qvtinfo.cds in the work folder by title and author, without asking\n"
    "the server. By default a field matches when it begins with the text given; Latin letters\n"
    "match in either case. Both texts given: a book must match both.\n"
    "\n"
    "Output: one book a line, tab-separated: ID, title, author, pages and first-page address;\n"
    "the count follows on standard error.");

const QString ExitStatuses = QStringLiteral("Exit status:\n"
                                            "  0  searched (also when nothing matched)\n"
                                            "  2  wrong usage: no title and no author given\n"
                                            "  4  error: the catalogue could not be read\n");

} // namespace

int runSearchCommand(const QStringList& arguments) {
    CommandParser command(QStringLiteral("search"),
                          QStringLiteral("[--title TEXT] [--author TEXT] [--anywhere]"),
                          Description, ExitStatuses);
    command.addOption(
        {QStringLiteral("title"), QStringLiteral("Text of the title."), QStringLiteral("TEXT")});
    command.addOption(
        {QStringLiteral("author"), QStringLiteral("Text of the author."), QStringLiteral("TEXT")});
    command.addOption({QStringLiteral("anywhere"),
                       QStringLiteral("Match the texts anywhere in the fields, not only at the "
                                      "beginning.")});
    if (const auto status = command.parse(arguments))
        return *status;
    if (const auto status = command.noArgumentsBeyond())
        return *status;
    const QCommandLineParser& parser = command.parser();

    // Trimmed like the search dialog's texts, so a text of blanks alone counts as not given.
    const QString title = trimBlanksAndControls(parser.value(QStringLiteral("title")));
    const QString author = trimBlanksAndControls(parser.value(QStringLiteral("author")));
    // Either text alone is enough; both empty is a usage error.
    if (title.isEmpty() && author.isEmpty())
        return command.usageError(QStringLiteral("give --title or --author (or both)"));

    try {
        const ConsoleText text;
        // typed gives no value when a character has no place in the catalogue's code page.
        const std::optional<QByteArray> typedTitle = text.typed(title);
        const std::optional<QByteArray> typedAuthor = text.typed(author);
        if (!typedTitle || !typedAuthor)
            return command.usageError(
                QStringLiteral("'%1' holds characters that the catalogue's code page cannot hold")
                    .arg(typedTitle ? author : title));

        CatalogueTable table(workfiles::catalogueFile());
        // A missing catalogue is only noted on standard error; the search still goes on.
        if (!QFileInfo::exists(table.FileName()))
            console::printError(QStringLiteral("note: there is no catalogue qvtinfo.cds in %1; "
                                               "'qvtdl open' fetches one")
                                    .arg(workfiles::shownFolder()));
        const LocalSearch::Method method = parser.isSet(QStringLiteral("anywhere"))
                                               ? LocalSearch::MatchAnywhere
                                               : LocalSearch::PrefixMatch;
        // Only the part of the catalogue that can match these texts under this method is opened.
        // select then runs the same texts and method over it, before printBooks writes the table's
        // books and returns their count.
        table.OpenPart(LocalSearch::candidates(*typedTitle, *typedAuthor, method));
        LocalSearch search(table);
        search.select(*typedTitle, *typedAuthor, method);
        const int count = console::printBooks(table, text);
        // finish follows the printing, and the count then goes to standard error between the two
        // halves of the window's completion message.
        search.finish();
        console::printError(Rc::ui(Rc::Main_LSCompletedLeft() + QByteArray::number(count) +
                                   Rc::Main_LSCompletedRight()));
        return ExitCompleted;
    } catch (const std::exception& failure) {
        console::printError(QStringLiteral("error: %1").arg(qvt::messageOf(failure)));
        return ExitFailure;
    }
}
