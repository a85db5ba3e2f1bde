/*
 * Orders the rows of a tree-widget book list. operator< reads the tree's sort column, or Title
 * when the item is in no tree. It compares page counts as numbers, titles and authors by collation
 * keys that each item caches, and other columns as plain text. Rows that tie are ordered by the
 * record ID stored under RecordIdRole in the Title column.
 */
#include "app/BookListItem.h"

#include "platform/CodePage.h"

#include <QCollator>
#include <QTreeWidget>

#include <map>

namespace {

// Builds one collator per code page in each thread, on first request. std::map never moves its
// nodes, so the returned reference stays valid as more are added.
const QCollator& collatorFor(unsigned codePage) {
    thread_local std::map<unsigned, QCollator> collators;
    auto it = collators.find(codePage);
    if (it == collators.end()) {
        QCollator collator(codePage == platform::SimplifiedChinese
                               ? QLocale(QLocale::Chinese, QLocale::China)
                               : QLocale(QLocale::Chinese, QLocale::Taiwan));
        // "第2册" before "第10册".
        collator.setNumericMode(true);
        collator.setCaseSensitivity(Qt::CaseInsensitive);
        it = collators.emplace(codePage, std::move(collator)).first;
    }
    return it->second;
}

// Numbers first, in their order; any other text after them, in text order.
int comparePages(const QString& left, const QString& right) {
    bool leftIsNumber = false;
    bool rightIsNumber = false;
    const qlonglong leftPages = left.trimmed().toLongLong(&leftIsNumber);
    const qlonglong rightPages = right.trimmed().toLongLong(&rightIsNumber);
    // A text that parses as a number goes first: left "12" against right "n/a" gives -1.
    if (leftIsNumber != rightIsNumber)
        return leftIsNumber ? -1 : 1;
    if (leftIsNumber)
        return leftPages < rightPages ? -1 : (leftPages > rightPages ? 1 : 0);
    return left.compare(right);
}

} // namespace

BookListItem::BookListItem(const QStringList& texts, qint32 recordId)
    : QTreeWidgetItem(texts, UserType) {
    setData(Title, RecordIdRole, recordId);
}

qint32 BookListItem::recordId() const {
    return data(Title, RecordIdRole).toInt();
}

const QCollatorSortKey& BookListItem::sortKey(int column) const {
    // The array is indexed by column, so only Title (0) and Author (1) may be passed; operator<
    // calls it for no other column.
    std::optional<QCollatorSortKey>& key = sortKeys_[column];
    if (!key)
        key = collatorFor(platform::systemCodePage()).sortKey(text(column));
    return *key;
}

bool BookListItem::operator<(const QTreeWidgetItem& other) const {
    const int column = treeWidget() ? treeWidget()->sortColumn() : Title;
    int order = 0;
    if (column == Pages) {
        order = comparePages(text(column), other.text(column));
    } else if (other.type() == type() && (column == Title || column == Author)) {
        order = sortKey(column).compare(static_cast<const BookListItem&>(other).sortKey(column));
    } else {
        order = text(column).compare(other.text(column));
    }
    if (order != 0)
        return order < 0;
    // Ties fall to the record ID, so equal texts always come out in one order.
    return data(Title, RecordIdRole).toInt() < other.data(Title, RecordIdRole).toInt();
}
