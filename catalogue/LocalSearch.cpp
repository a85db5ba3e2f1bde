#include "catalogue/LocalSearch.h"

#include "catalogue/CatalogueTable.h"

#include <cstring>

namespace {

bool isLeadByte(unsigned char c) {
    return c >= 0x81 && c != 0xFF;
}

} // namespace

QString trimBlanksAndControls(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin).unicode() <= u' ')
        ++begin;
    while (end > begin && text.at(end - 1).unicode() <= u' ')
        --end;
    return text.mid(begin, end - begin);
}

QByteArray upperLatin(const QByteArray& text) {
    QByteArray upper = text;
    char* data = upper.data();
    const qsizetype size = upper.size();
    for (qsizetype i = 0; i < size; ++i) {
        const auto c = static_cast<unsigned char>(data[i]);
        if (isLeadByte(c) && i + 1 < size)
            ++i;
        else if (c >= 'a' && c <= 'z')
            data[i] = char(c - 'a' + 'A');
    }
    return upper;
}

bool containsWholeCharacters(const QByteArray& haystack, const QByteArray& needle) {
    if (needle.isEmpty())
        return true;
    const char* const data = haystack.constData();
    const qsizetype size = haystack.size();
    const qsizetype length = needle.size();
    for (qsizetype i = 0; i + length <= size;) {
        if (std::memcmp(data + i, needle.constData(), size_t(length)) == 0)
            return true;
        i += isLeadByte(static_cast<unsigned char>(data[i])) && i + 1 < size ? 2 : 1;
    }
    return false;
}

LocalSearch::LocalSearch(CatalogueTable& table)
    : table_(table) {}

bool LocalSearch::select(const QByteArray& title, const QByteArray& author, Method method) {
    if (title.isEmpty() && author.isEmpty())
        return false;
    if (method == MatchAnywhere) {
        FSearchName = upperLatin(title);
        FSearchAuthor = upperLatin(author);
        if (!title.isEmpty() && !author.isEmpty())
            table_.setOnFilterRecord(
                [this](const CatalogueTable& t) { return FilterNameAndAuthor(t); });
        else if (!title.isEmpty())
            table_.setOnFilterRecord([this](const CatalogueTable& t) { return FilterName(t); });
        else
            table_.setOnFilterRecord([this](const CatalogueTable& t) { return FilterAuthor(t); });
        table_.setFilter("Data3 <> ''");
    } else {
        QByteArray expression = "Data3 <> ''";
        if (!title.isEmpty())
            expression += " and ItemName=" + CatalogueTable::QuotedValue(title + '*');
        if (!author.isEmpty())
            expression += " and Data2=" + CatalogueTable::QuotedValue(author + '*');
        table_.setOnFilterRecord({});
        table_.setFilter(expression);
    }
    table_.setFiltered(true);
    return true;
}

void LocalSearch::finish() {
    table_.setOnFilterRecord({});
}

bool LocalSearch::FilterNameAndAuthor(const CatalogueTable& table) const {
    return FilterName(table) && FilterAuthor(table);
}

bool LocalSearch::FilterName(const CatalogueTable& table) const {
    return containsWholeCharacters(upperLatin(table.AsString(CatalogueField::ItemName)),
                                   FSearchName);
}

bool LocalSearch::FilterAuthor(const CatalogueTable& table) const {
    return containsWholeCharacters(upperLatin(table.AsString(CatalogueField::Data2)),
                                   FSearchAuthor);
}
