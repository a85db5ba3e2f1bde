/*
 * Collects a category's books from successive server answers, packing each answer's rows into
 * length-prefixed bytes at once, and expands them into table records only when the category is
 * complete. take() decides whether another page is needed and advances the row range; prepare()
 * and appendTo() read every kept page in order. Pack and preparePacked must agree on the field
 * order given by BookLines.
 */
#include "catalogue/BookPages.h"

#include "catalogue/CatalogueProtocol.h"
#include "catalogue/CatalogueTable.h"
#include "catalogue/TextMatch.h"
#include "catalogue/WalkLimit.h"
#include "texts/Rc.h"

#include <algorithm>
#include <utility>

namespace {

// The stored fields of a book and the line of its group each comes from.
constexpr std::pair<CatalogueField, int> BookLines[] = {{CatalogueField::ItemName, 4},
                                                        {CatalogueField::Data1, 2},
                                                        {CatalogueField::Data2, 5},
                                                        {CatalogueField::Data3, 6},
                                                        {CatalogueField::Data4, 7}};

// The server's identifier of an answer's first book; empty when it holds none.
QByteArray firstItemId(const QByteArrayList& lines) {
    return catalogueItemCount(lines, CatalogueAnswer::Books) > 0 ? lines[2] : QByteArray();
}

} // namespace

// Clamping to at least 1 keeps rowTo() no lower than rowFrom() and makes the full-page test
// meaningful.
BookPages::BookPages(qint64 rowsPerRequest, qint64 maxBooks)
    : rowsPerRequest_(std::max<qint64>(rowsPerRequest, 1))
    , maxBooks_(maxBooks) {}

BookPages::Page BookPages::page(const QByteArrayList& lines) {
    return {catalogueItemCount(lines, CatalogueAnswer::Books), firstItemId(lines), pack(lines)};
}

bool BookPages::take(const QByteArrayList& lines) {
    return take(page(lines));
}

bool BookPages::take(Page page) {
    // Only a full page after the first is checked for a repeat: with 9000 rows, a second page of
    // 9000 books starting with the first page's id returns false, adds nothing and leaves rowFrom_
    // as it was.
    const bool full = page.books == rowsPerRequest_;
    if (full && !pages_.isEmpty() && firstId_ == page.firstId)
        return false;
    if (pages_.isEmpty())
        firstId_ = page.firstId;
    books_ += page.books;
    // The limit is checked after counting the page, so one book over maxBooks throws before the
    // page is kept.
    if (books_ > maxBooks_)
        throw WalkLimit(Rc::ui(Rc::FailCatalogueTooManyBooks()).arg(maxBooks_));
    pages_.append(std::move(page.packed));
    // Advances by the full request width even for a short page, e.g. 1 to 9001.
    rowFrom_ += rowsPerRequest_;
    return full;
}

CatalogueTable::PreparedRecords BookPages::prepare(qint32 parentId,
                                                   const QByteArray& parentShownName) const {
    CatalogueTable::PreparedRecords records;
    for (const QByteArray& page : pages_)
        preparePacked(records, page, parentId, parentShownName);
    return records;
}

void BookPages::appendTo(CatalogueTable& table, qint32 parentId,
                         const QByteArray& parentShownName) const {
    table.appendPrepared(prepare(parentId, parentShownName));
}

QByteArray BookPages::pack(const QByteArrayList& lines) {
    QByteArray packed;
    const qsizetype items = catalogueItemCount(lines, CatalogueAnswer::Books);
    for (qsizetype i = 0; i < items; ++i) {
        for (const auto& [field, offset] : BookLines) {
            const QByteArray& line = lines[7 * i + offset];
            const qsizetype kept =
                textmatch::fittingLength(line, CatalogueTable::FieldWidth(field));
            // Each field is stored as one length byte followed by the kept bytes, which
            // preparePacked reads back as quint8.
            packed.append(char(quint8(kept))).append(line.constData(), kept);
        }
    }
    return packed;
}

void BookPages::preparePacked(CatalogueTable::PreparedRecords& records, QByteArrayView packed,
                              qint32 parentId, const QByteArray& parentShownName) {
    const QByteArray notListed = qvt::notListedMarker();
    const QByteArray bookKind = QByteArrayLiteral("9");
    // One record is reused: the parent fields are set once and the five BookLines fields are
    // overwritten for each book.
    CatalogueRecordView record;
    record.parentId = parentId;
    record.texts[CatalogueTable::TextSlot(CatalogueField::ParentName)] = parentShownName;
    record.texts[CatalogueTable::TextSlot(CatalogueField::Flag)] = bookKind;
    record.texts[CatalogueTable::TextSlot(CatalogueField::BookFlag)] = notListed;
    // Consumes five length-prefixed fields per book in BookLines order, the order pack wrote them;
    // a field "ab" packed as 0x02 'a' 'b' advances at by 3.
    for (qsizetype at = 0; at < packed.size();) {
        for (const auto& [field, offset] : BookLines) {
            const qsizetype length = quint8(packed[at]);
            record.texts[CatalogueTable::TextSlot(field)] = packed.sliced(at + 1, length);
            at += 1 + length;
        }
        records.add(record);
    }
}
