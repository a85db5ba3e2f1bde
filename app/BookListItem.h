#pragma once

#include <QCollatorSortKey>
#include <QTreeWidgetItem>

#include <optional>

// A row of the book list. Sorted by the list's sort column: page counts as numbers, titles and
// authors in the order of the program's language (pinyin on a simplified-Chinese system), rows
// that compare equal by their record ID, so every sort comes out the same.
class BookListItem final : public QTreeWidgetItem {
public:
    enum Column { Title, Author, Pages };
    static constexpr int RecordIdRole = Qt::UserRole;

    BookListItem(const QStringList& texts, qint32 recordId);

    bool operator<(const QTreeWidgetItem& other) const override;

    qint32 recordId() const;

private:
    // Collation keys of the title and the author, made at the first sort: a key compares
    // many times faster than the texts.
    const QCollatorSortKey& sortKey(int column) const;

    mutable std::optional<QCollatorSortKey> sortKeys_[2];
};
