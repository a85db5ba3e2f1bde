/*
 * Builds catalogue records for tests and writes them into a CatalogueTable. The category() and
 * book() factories fill a SeedRecord and convert its text from UTF-8 to the Simplified Chinese
 * code page. listedBooks() puts one category ahead of its books. seedTable() turns each record
 * into one appended and posted row, and seedFile() wraps that in opening and closing a table on a
 * file. bookFlag() reads a row back by filtering on its ID.
 */
#include "tests/support/CatalogueSeed.h"

#include "catalogue/CatalogueTable.h"
#include "platform/CodePage.h"

// Decodes the UTF-8 through QString and re-encodes it, so the stored bytes are in the Simplified
// Chinese code page rather than in UTF-8.
QByteArray gb(const char* utf8) {
    return platform::fromUnicode(platform::SimplifiedChinese, QString::fromUtf8(utf8));
}

SeedRecord SeedRecord::category(qint32 id, const char* name, qint32 parentId, const char* kind,
                                const char* catId) {
    SeedRecord r;
    r.id = id;
    r.name = gb(name);
    r.parentId = parentId;
    // A top-level category (parentId 0) gets parentName "0". Any other gets the fixed text
    // "parent", not its parent's real name.
    r.parentName = parentId == 0 ? QByteArray("0") : QByteArray("parent");
    r.flag = kind;
    r.data1 = catId;
    return r;
}

SeedRecord SeedRecord::book(qint32 id, const char* title, qint32 parentId, const QString& address,
                            const QByteArray& bookFlag, const char* author) {
    SeedRecord r;
    r.id = id;
    r.name = gb(title);
    r.parentId = parentId;
    r.parentName = "parent";
    r.flag = "9";
    // data1 is derived from the id: id 12 gives "b12".
    r.data1 = "b" + QByteArray::number(id);
    r.author = gb(author);
    r.pages = "3";
    r.address = address.toLatin1();
    // Books always carry a bookFlag, so seedTable writes that field for them. Categories leave it
    // unset.
    r.bookFlag = bookFlag;
    return r;
}

QList<SeedRecord> listedBooks(const QList<QByteArray>& states, const QStringList& addresses) {
    QList<SeedRecord> records = {SeedRecord::category(1, "书类", 0, "2", "r1")};
    // Book IDs start at 11, so three states give books 11, 12 and 13 under category 1. addresses
    // and ListedTitles must hold at least states.size() entries, and ListedTitles has five.
    for (int i = 0; i < states.size(); ++i)
        records << SeedRecord::book(11 + i, ListedTitles[i], 1, addresses[i], states[i]);
    return records;
}

void seedTable(CatalogueTable& table, const QList<SeedRecord>& records) {
    for (const SeedRecord& r : records) {
        table.Append();
        table.SetField(CatalogueField::ID, r.id);
        table.SetField(CatalogueField::ItemName, r.name);
        table.SetField(CatalogueField::ParentID, r.parentId);
        table.SetField(CatalogueField::ParentName, r.parentName);
        table.SetField(CatalogueField::Flag, r.flag);
        table.SetField(CatalogueField::Data1, r.data1);
        // Only book records have non-empty pages, so only books get Data2 to Data4 written.
        if (!r.pages.isEmpty()) {
            table.SetField(CatalogueField::Data2, r.author);
            table.SetField(CatalogueField::Data3, r.pages);
            table.SetField(CatalogueField::Data4, r.address);
        }
        if (r.bookFlag)
            table.SetField(CatalogueField::BookFlag, *r.bookFlag);
        // Post commits the row opened by Append, so each record needs its own Append and Post
        // pair.
        table.Post();
    }
}

void seedFile(const QString& catalogueFile, const QList<SeedRecord>& records) {
    CatalogueTable table(catalogueFile);
    table.Open();
    seedTable(table, records);
    table.Close();
}

QByteArray bookFlag(CatalogueTable& table, qint32 id) {
    // Drops any filter callback and replaces the text filter, so an earlier selection cannot hide
    // the record.
    table.setOnFilterRecord({});
    table.setFilter("ID=" + QByteArray::number(id));
    table.setFiltered(true);
    if (table.RecordCount() == 0)
        return "<none>";
    return table.AsString(CatalogueField::BookFlag);
}
