#pragma once

#include "catalogue/CatalogueTable.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QByteArrayView>
#include <QList>

// The books of one category as the server sends them, a page of rows per request: which rows
// the next request asks for, whether another page follows, and the books of every page held
// until the last has arrived, so a request that fails on a later page leaves the category as
// it was. Each page waits packed: its books as the table will keep them, each field cut to its
// width, so a page of overlong lines costs no more than its records.
class BookPages final {
public:
    // A book request asks for this many rows; an answer that holds them all is followed by a
    // request for the next rows.
    static constexpr qint64 RowsPerRequest = 9000;
    // Far above any category of a real library; bounds what a server that keeps sending pages
    // can make the client hold before the category is stored.
    static constexpr qint64 MaxBooks = 200000;

    explicit BookPages(qint64 rowsPerRequest = RowsPerRequest, qint64 maxBooks = MaxBooks);

    // The rows the next request asks for.
    qint64 rowFrom() const { return rowFrom_; }
    qint64 rowTo() const { return rowFrom_ + rowsPerRequest_ - 1; }

    // One answer's books, packed: made from its lines on any thread, then taken.
    struct Page {
        qsizetype books = 0;
        QByteArray firstId; // the server's identifier of its first book; empty when none
        QByteArray packed;
    };
    static Page page(const QByteArrayList& lines);

    // Takes the lines of the answer to the request for rowFrom() to rowTo(); true when the
    // next page must be asked for. A full page that begins with the first page's first book
    // is a server ignoring the row range: it ends the category and is not kept. Throws
    // WalkLimit when the category holds more than maxBooks.
    bool take(const QByteArrayList& lines);
    bool take(Page page);

    qint64 books() const { return books_; }

    // Every book taken, in the order they came, below parentId, ready for the table; on any
    // thread, while no page is taken.
    CatalogueTable::PreparedRecords prepare(qint32 parentId,
                                            const QByteArray& parentShownName) const;
    // Appends every book taken, in the order they came, below parentId.
    void appendTo(CatalogueTable& table, qint32 parentId, const QByteArray& parentShownName) const;

    // The complete books of an answer's lines, packed.
    static QByteArray pack(const QByteArrayList& lines);
    static void preparePacked(CatalogueTable::PreparedRecords& records, QByteArrayView packed,
                              qint32 parentId, const QByteArray& parentShownName);

private:
    qint64 rowsPerRequest_;
    qint64 maxBooks_;
    qint64 rowFrom_ = 1;
    qint64 books_ = 0;
    QByteArray firstId_;
    QList<QByteArray> pages_;
};
