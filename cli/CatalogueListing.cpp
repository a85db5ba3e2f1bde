/*
 * Prints the catalogue table's current selection or the download list as tab-separated lines
 * through printLine. Catalogue fields are converted by ConsoleText::shown and queue fields by
 * platform::toUnicode. Control characters are replaced first, so each record stays on one line
 * with its columns in place.
 */
#include "cli/CatalogueListing.h"

#include "catalogue/CatalogueTable.h"
#include "cli/ConsoleStreams.h"
#include "cli/ConsoleText.h"
#include "download/DownloadQueue.h"
#include "platform/CodePage.h"

#include <QStringList>

#include <initializer_list>

namespace console {

namespace {

// A tab or line break inside a field would shift the columns or split the line.
QString field(QString shown) {
    // Tab, line breaks, every other code below 0x20, and DEL each become a space.
    for (QChar& ch : shown) {
        if (ch.unicode() < 0x20 || ch.unicode() == 0x7f)
            ch = QLatin1Char(' ');
    }
    return shown;
}

QString field(const ConsoleText& text, const QByteArray& catalogueText) {
    return field(text.shown(catalogueText));
}

// Walks whatever the caller selected, from First to Eof, printing the given fields in order; it
// returns how many records were printed, 0 for an empty selection.
int printSelection(CatalogueTable& table, const ConsoleText& text,
                   std::initializer_list<CatalogueField> fields) {
    int count = 0;
    for (table.First(); !table.Eof(); table.Next()) {
        QStringList columns;
        for (const CatalogueField f : fields)
            columns.append(field(text, table.AsString(f)));
        printLine(columns.join(QLatin1Char('\t')));
        ++count;
    }
    return count;
}

} // namespace

int printCategories(CatalogueTable& table, const ConsoleText& text) {
    return printSelection(table, text, {CatalogueField::ID, CatalogueField::ItemName});
}

int printBooks(CatalogueTable& table, const ConsoleText& text) {
    return printSelection(table, text,
                          {CatalogueField::ID, CatalogueField::ItemName, CatalogueField::Data2,
                           CatalogueField::Data3, CatalogueField::Data4});
}

int printEntries(const DownloadQueue& queue) {
    for (int row = 0; row < queue.count(); ++row) {
        const QueueEntry& entry = queue.entry(row);
        // Pages appear as downloaded/total, for example "12/340". The numbers are converted
        // directly, so only the text fields need the control-character pass.
        printLine(QStringList{QString::number(entry.id), field(platform::toUnicode(entry.state)),
                              QString::number(entry.downloadedPages) + QLatin1Char('/') +
                                  field(platform::toUnicode(entry.pages)),
                              field(platform::toUnicode(entry.caption)),
                              field(platform::toUnicode(entry.author))}
                      .join(QLatin1Char('\t')));
    }
    // One line was printed per row, so the row count is the number printed.
    return queue.count();
}

} // namespace console
