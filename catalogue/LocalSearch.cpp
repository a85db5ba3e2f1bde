/*
 * Searches the catalogue for books by title and author. candidates() builds an SQL condition with
 * bound values, and select() sets the selection of an open CatalogueTable. MatchAnywhere finds the
 * terms anywhere in the fields through a record test over upper-cased bytes. The other method
 * matches the start of the fields through prefix comparisons in a filter expression.
 */
#include "catalogue/LocalSearch.h"

#include "catalogue/CatalogueTable.h"
#include "catalogue/TextMatch.h"

// Trims every character at or below U+0020 from both ends; text made only of these becomes empty.
QString trimBlanksAndControls(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin).unicode() <= u' ')
        ++begin;
    while (end > begin && text.at(end - 1).unicode() <= u' ')
        --end;
    return text.mid(begin, end - begin);
}

CatalogueFileQuery LocalSearch::candidates(const QByteArray& title, const QByteArray& author,
                                           Method method) {
    // Every Latin letter is folded, also a second byte of a double-byte character, and instr()
    // on BLOBs matches at any byte: more than select() takes, never less.
    CatalogueFileQuery part{"length(Data3) > 0", {}};
    // instr() gives the 1-based place of a match, or 0 when there is none, so "= 1" asks for a
    // match at the start.
    const QByteArray found = method == MatchAnywhere ? " > 0" : " = 1";
    for (const auto& [column, text] : {std::pair{"ItemName", title}, std::pair{"Data2", author}}) {
        if (text.isEmpty())
            continue;
        QByteArray folded = text;
        for (char& c : folded)
            c = (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
        part.values.append(folded);
        // Placeholders are numbered by the values so far, so with only an author, Data2 gets ?1. A
        // title "ab" alone adds the condition on ItemName with the bound value "AB".
        part.condition += " AND instr(CAST(upper(CAST(" + QByteArray(column) +
                          " AS TEXT)) AS BLOB), ?" + QByteArray::number(part.values.size()) + ")" +
                          found;
    }
    return part;
}

LocalSearch::LocalSearch(CatalogueTable& table)
    : table_(table) {}

bool LocalSearch::select(const QByteArray& title, const QByteArray& author, Method method) {
    // With neither term, the table is left as it was.
    if (title.isEmpty() && author.isEmpty())
        return false;
    if (method == MatchAnywhere) {
        FSearchName = textmatch::latinUpper(title);
        FSearchAuthor = textmatch::latinUpper(author);
        if (!title.isEmpty() && !author.isEmpty())
            table_.setOnFilterRecord(
                [this](const CatalogueTable& t) { return FilterNameAndAuthor(t); });
        else if (!title.isEmpty())
            table_.setOnFilterRecord([this](const CatalogueTable& t) { return FilterName(t); });
        else
            table_.setOnFilterRecord([this](const CatalogueTable& t) { return FilterAuthor(t); });
        // Data3 must hold a non-empty value, since a field without a value satisfies no
        // comparison.
        table_.setFilter("Data3 <> ''");
    } else {
        QByteArray expression = "Data3 <> ''";
        if (!title.isEmpty())
            expression += " and ItemName=" + CatalogueTable::QuotedValue(title + '*');
        if (!author.isEmpty())
            expression += " and Data2=" + CatalogueTable::QuotedValue(author + '*');
        // Clears the record test left by an earlier MatchAnywhere search, so only the expression
        // decides.
        table_.setOnFilterRecord({});
        table_.setFilter(expression);
    }
    table_.setFiltered(true);
    return true;
}

void LocalSearch::finish() {
    // The record tests capture this, so they are removed; the filter expression stays in force.
    table_.setOnFilterRecord({});
}

bool LocalSearch::FilterNameAndAuthor(const CatalogueTable& table) const {
    return FilterName(table) && FilterAuthor(table);
}

bool LocalSearch::FilterName(const CatalogueTable& table) const {
    // upper_ is overwritten on each call with the field's upper-cased bytes.
    textmatch::latinUpperInto(table.TextView(CatalogueField::ItemName), upper_);
    return textmatch::containsCharacters(upper_, FSearchName);
}

bool LocalSearch::FilterAuthor(const CatalogueTable& table) const {
    textmatch::latinUpperInto(table.TextView(CatalogueField::Data2), upper_);
    return textmatch::containsCharacters(upper_, FSearchAuthor);
}
