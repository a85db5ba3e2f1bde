#pragma once

#include "catalogue/CatalogueFile.h"

#include <QByteArray>
#include <QString>

class CatalogueTable;

// The local search of book records by title and author.
class LocalSearch final {
public:
    enum Method { PrefixMatch = 0, MatchAnywhere = 1 };

    explicit LocalSearch(CatalogueTable& table);

    // Selects the matching books; title and author are catalogue text (GB2312 bytes), already
    // trimmed. Returns false, selecting nothing new, when both are empty. The record test stays
    // in force until finish().
    // The records of the catalogue file that select() may choose: all it chooses, and maybe a
    // few more. Loading only these answers a search without the whole table.
    static CatalogueFileQuery candidates(const QByteArray& title, const QByteArray& author,
                                         Method method);
    bool select(const QByteArray& title, const QByteArray& author, Method method);
    void finish();

    // FSearchName and FSearchAuthor of the last anywhere search, in upper case.
    QByteArray searchName() const { return FSearchName; }
    QByteArray searchAuthor() const { return FSearchAuthor; }

private:
    bool FilterNameAndAuthor(const CatalogueTable& table) const;
    bool FilterName(const CatalogueTable& table) const;
    bool FilterAuthor(const CatalogueTable& table) const;

    CatalogueTable& table_;
    QByteArray FSearchName;
    QByteArray FSearchAuthor;
    // Reused by the record tests, which run once per record of the table.
    mutable QByteArray upper_;
};

// A typed search text without leading and trailing blanks and control characters.
QString trimBlanksAndControls(const QString& text);
