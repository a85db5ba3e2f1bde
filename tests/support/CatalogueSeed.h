#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class CatalogueTable;

// Catalogue text as the server and the table hold it.
QByteArray gb(const char* utf8);

// One record written into a catalogue before the program reads it.
struct SeedRecord {
    qint32 id = 0;
    QByteArray name;
    qint32 parentId = 0;
    QByteArray parentName;
    QByteArray flag; // a category's kind; "9" for books
    QByteArray data1;
    QByteArray author;  // Data2; books only
    QByteArray pages;   // Data3; books only
    QByteArray address; // Data4; books only
    std::optional<QByteArray> bookFlag;

    static SeedRecord category(qint32 id, const char* name, qint32 parentId, const char* kind,
                               const char* catId);
    static SeedRecord book(qint32 id, const char* title, qint32 parentId, const QString& address,
                           const QByteArray& bookFlag, const char* author = "author");
};

// Titles of the books listedBooks seeds, by position.
inline constexpr const char* ListedTitles[] = {"甲书", "乙书", "丙书", "丁书", "戊书"};

// One book category (ID 1) and under it a book per state, IDs 11, 12, ..., titled
// ListedTitles[i], at addresses[i].
QList<SeedRecord> listedBooks(const QList<QByteArray>& states, const QStringList& addresses);

// Appends the records to an open table.
void seedTable(CatalogueTable& table, const QList<SeedRecord>& records);
// Appends the records to the catalogue file, created when missing.
void seedFile(const QString& catalogueFile, const QList<SeedRecord>& records);

// BookFlag of a record, whatever the table selected before; "<none>" when the record is
// missing. Leaves the table filtered to that record.
QByteArray bookFlag(CatalogueTable& table, qint32 id);
