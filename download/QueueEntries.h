#pragma once

#include "download/QueueEntry.h"

#include <QByteArray>
#include <QHash>
#include <QVarLengthArray>

#include <memory>
#include <vector>

// The entries of the download list in their order, with what the list asks of them by key: the
// entry of a book ID, the entries of a first-page address, the row of an entry and the entry
// of a row. Each of these costs the same whatever the list's length, also while entries are
// removed one by one from anywhere in the list; a row of an entry, or an entry of a row, needs
// no hash look-up, so an entry found by its ID costs one.
class QueueEntries final {
public:
    int count() const { return live_; }
    // row must be in the list.
    QueueEntry& at(int row) const;
    // -1 for an entry that is not in the list.
    int rowOf(const QueueEntry* entry) const;
    // The entry of the book; null when it is not listed. A book is listed once at most.
    QueueEntry* ofBook(qint32 id) const;
    bool holdsAddress(const QByteArray& address) const;
    // The first entry in the list's order that holds the address; null when none does.
    QueueEntry* firstOfAddress(const QByteArray& address) const;

    void append(std::unique_ptr<QueueEntry> entry);
    void removeAt(int row);
    void replaceAll(std::vector<std::unique_ptr<QueueEntry>> entries);
    // The entry's ID changes to newId.
    void changeId(QueueEntry& entry, qint32 newId);

    // Every entry in the order of the list.
    const std::vector<std::unique_ptr<QueueEntry>>& all() const;

private:
    // Removed entries leave an empty slot behind until the next compaction, so that a removal
    // moves nothing; a Fenwick tree over the empty slots turns slots into rows and back.
    int slotOfRow(int row) const;
    int emptyBefore(int slot) const;
    void markEmpty(int slot);
    void compact() const;
    void index(QueueEntry& entry, int slot);
    void unindex(QueueEntry& entry);

    mutable std::vector<std::unique_ptr<QueueEntry>> slots_;
    mutable std::vector<int> emptyTree_{0}; // 1-based Fenwick tree over the empty slots
    mutable int empty_ = 0;
    int live_ = 0;
    QHash<qint32, QueueEntry*> byId_;
    // The entries holding each address, in the order of the list; seldom more than one, which
    // then needs no allocation of its own.
    QHash<QByteArray, QVarLengthArray<QueueEntry*, 1>> addresses_;
};
