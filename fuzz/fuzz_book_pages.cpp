// A category's books from a server that answers every page request with any bytes: the first
// byte sets the rows a page asks for, the second the books a category may have (both small, so
// that paging is reached), the rest holds the answers, split at "\n==\n" and sent again in turn.
// Paging always ends; what it keeps is at most the bound, every book of the pages it took, and
// each field a prefix of the line the server sent.
#include "catalogue/BookPages.h"
#include "catalogue/CatalogueProtocol.h"
#include "catalogue/CatalogueTable.h"
#include "catalogue/WalkLimit.h"

#include <QDir>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    const qint64 rows = 1 + data[0] % 4;
    const qint64 maxBooks = data[1] % 16;
    const QByteArray rest(reinterpret_cast<const char*>(data + 2), qsizetype(size - 2));
    QList<QByteArrayList> answers;
    qsizetype from = 0;
    for (;;) {
        const qsizetype end = rest.indexOf("\n==\n", from);
        answers.append(splitResponseLines(rest.sliced(from, (end < 0 ? rest.size() : end) - from)));
        if (end < 0)
            break;
        from = end + 4;
    }

    BookPages pages(rows, maxBooks);
    QList<QByteArrayList> kept;
    qint64 requests = 0;
    bool limited = false;
    try {
        for (bool more = true; more;) {
            // Each full page adds `rows` books, so the bound is passed within this many pages.
            if (requests > maxBooks / rows + 1)
                __builtin_trap();
            if (pages.rowFrom() != 1 + requests * rows ||
                pages.rowTo() != pages.rowFrom() + rows - 1)
                __builtin_trap();
            const QByteArrayList& answer = answers[requests % answers.size()];
            const qint64 before = pages.books();
            more = pages.take(answer);
            ++requests;
            if (pages.books() != before)
                kept.append(answer);
        }
    } catch (const WalkLimit&) {
        limited = true;
    }
    qint64 books = 0;
    for (const QByteArrayList& answer : std::as_const(kept))
        books += catalogueItemCount(answer, CatalogueAnswer::Books);
    if (pages.books() < books || (!limited && pages.books() != books) ||
        (!limited && books > maxBooks) || (limited && pages.books() <= maxBooks))
        __builtin_trap();
    if (limited)
        return 0;

    CatalogueTable table(QDir::tempPath() + QStringLiteral("/qvt-fuzz-missing.cds"));
    table.Open();
    pages.appendTo(table, 7, QByteArrayLiteral("parent"));
    if (table.RecordCount() != books)
        __builtin_trap();
    // The books in the order they came: each field what fits of the server's line.
    table.First();
    for (const QByteArrayList& answer : std::as_const(kept)) {
        for (qsizetype i = 0; i < catalogueItemCount(answer, CatalogueAnswer::Books); ++i) {
            if (table.Eof() || table.AsInteger(CatalogueField::ParentID) != 7 ||
                !answer[7 * i + 2].startsWith(table.AsString(CatalogueField::Data1)) ||
                !answer[7 * i + 4].startsWith(table.AsString(CatalogueField::ItemName)) ||
                !answer[7 * i + 7].startsWith(table.AsString(CatalogueField::Data4)))
                __builtin_trap();
            table.Next();
        }
    }
    return 0;
}
