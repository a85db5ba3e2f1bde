#include "cli/CatalogueListing.h"

#include "catalogue/CatalogueTable.h"
#include "cli/ConsoleStreams.h"
#include "cli/ConsoleText.h"

#include <QStringList>

#include <initializer_list>

namespace console {

namespace {

// A tab or line break inside a field would shift the columns or split the line.
QString field(const ConsoleText& text, const QByteArray& catalogueText) {
    QString shown = text.shown(catalogueText);
    for (QChar& ch : shown) {
        if (ch.unicode() < 0x20 || ch.unicode() == 0x7f)
            ch = QLatin1Char(' ');
    }
    return shown;
}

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

} // namespace console
