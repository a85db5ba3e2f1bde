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

BookPages::BookPages(qint64 rowsPerRequest, qint64 maxBooks)
    : rowsPerRequest_(std::max<qint64>(rowsPerRequest, 1))
    , maxBooks_(maxBooks) {}

bool BookPages::take(const QByteArrayList& lines) {
    const qsizetype count = catalogueItemCount(lines, CatalogueAnswer::Books);
    const bool full = count == rowsPerRequest_;
    if (full && !pages_.isEmpty() && firstId_ == firstItemId(lines))
        return false;
    if (pages_.isEmpty())
        firstId_ = firstItemId(lines);
    books_ += count;
    if (books_ > maxBooks_)
        throw WalkLimit(Rc::ui(Rc::FailCatalogueTooManyBooks()).arg(maxBooks_));
    pages_.append(pack(lines));
    rowFrom_ += rowsPerRequest_;
    return full;
}

void BookPages::appendTo(CatalogueTable& table, qint32 parentId,
                         const QByteArray& parentShownName) const {
    for (const QByteArray& page : pages_)
        appendPacked(table, page, parentId, parentShownName);
}

QByteArray BookPages::pack(const QByteArrayList& lines) {
    QByteArray packed;
    const qsizetype items = catalogueItemCount(lines, CatalogueAnswer::Books);
    for (qsizetype i = 0; i < items; ++i) {
        for (const auto& [field, offset] : BookLines) {
            const QByteArray& line = lines[7 * i + offset];
            const qsizetype kept =
                textmatch::fittingLength(line, CatalogueTable::FieldWidth(field));
            packed.append(char(quint8(kept))).append(line.constData(), kept);
        }
    }
    return packed;
}

void BookPages::appendPacked(CatalogueTable& table, QByteArrayView packed, qint32 parentId,
                             const QByteArray& parentShownName) {
    const QByteArray notListed = qvt::notListedMarker();
    const QByteArray bookKind = QByteArrayLiteral("9");
    // A category holds up to 100,000 books: each goes into the table in one step, its texts
    // read in place.
    CatalogueRecordView record;
    record.parentId = parentId;
    record.texts[CatalogueTable::TextSlot(CatalogueField::ParentName)] = parentShownName;
    record.texts[CatalogueTable::TextSlot(CatalogueField::Flag)] = bookKind;
    record.texts[CatalogueTable::TextSlot(CatalogueField::BookFlag)] = notListed;
    for (qsizetype at = 0; at < packed.size();) {
        record.id = table.HighestId() + 1;
        for (const auto& [field, offset] : BookLines) {
            const qsizetype length = quint8(packed[at]);
            record.texts[CatalogueTable::TextSlot(field)] = packed.sliced(at + 1, length);
            at += 1 + length;
        }
        table.appendRecord(record);
    }
}
