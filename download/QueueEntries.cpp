/*
 * Keeps the download list's entries in owned slots where a removal only empties a slot, and a
 * Fenwick tree of empty slots turns a row (position among live entries) into a slot and back. Each
 * entry stores its own slot, so rowOf needs that field and one tree sum, while slotOfRow descends
 * the tree. The hashes by ID and by address hold raw pointers into the slots, kept in step by
 * index and unindex on every append and removal. Compaction closes the holes when removals pile up
 * or all() is called, renumbers each entry's slot and zeroes the tree; the hashes stay valid
 * because the entries themselves never move.
 */
#include "download/QueueEntries.h"

#include <bit>

namespace {

int lowBit(int i) {
    return i & -i;
}

} // namespace

QueueEntry& QueueEntries::at(int row) const {
    return *slots_[std::size_t(slotOfRow(row))];
}

int QueueEntries::rowOf(const QueueEntry* entry) const {
    // The slot field alone is not trusted: a null entry, a slot out of range or a slot holding
    // another entry gives -1, and unindex sets a removed entry's slot to -1.
    if (!entry || entry->slot < 0 || std::size_t(entry->slot) >= slots_.size() ||
        slots_[std::size_t(entry->slot)].get() != entry)
        return -1;
    return entry->slot - emptyBefore(entry->slot);
}

QueueEntry* QueueEntries::ofBook(qint32 id) const {
    return byId_.value(id, nullptr);
}

bool QueueEntries::holdsAddress(const QByteArray& address) const {
    return addresses_.contains(address);
}

QueueEntry* QueueEntries::firstOfAddress(const QByteArray& address) const {
    const auto found = addresses_.constFind(address);
    if (found == addresses_.cend())
        return nullptr;
    // A list read back may hold an address more than once, but seldom more than twice.
    QueueEntry* first = nullptr;
    int firstRow = -1;
    for (QueueEntry* entry : *found) {
        const int row = rowOf(entry);
        if (!first || row < firstRow) {
            first = entry;
            firstRow = row;
        }
    }
    return first;
}

void QueueEntries::append(std::unique_ptr<QueueEntry> entry) {
    const int slot = int(slots_.size());
    index(*entry, slot);
    slots_.push_back(std::move(entry));
    // The new node covers the slots (slot + 1 - lowBit, slot]; only the last one is new.
    const int node = slot + 1;
    // E.g. slot 5 makes node 6; lowBit(6) is 2, so the node covers slots 4 and 5 and starts as the
    // empty count of slot 4 alone: emptyBefore(5) - emptyBefore(4).
    emptyTree_.push_back(emptyBefore(slot) - emptyBefore(node - lowBit(node)));
    ++live_;
}

void QueueEntries::removeAt(int row) {
    const int slot = slotOfRow(row);
    unindex(*slots_[std::size_t(slot)]);
    slots_[std::size_t(slot)].reset();
    markEmpty(slot);
    --live_;
    // Compacting when half the slots are empty keeps it at O(1) a removal.
    if (empty_ > 64 && empty_ * 2 > int(slots_.size()))
        compact();
}

void QueueEntries::replaceAll(std::vector<std::unique_ptr<QueueEntry>> entries) {
    slots_.clear();
    emptyTree_.assign(1, 0);
    empty_ = 0;
    live_ = 0;
    byId_.clear();
    addresses_.clear();
    slots_.reserve(entries.size());
    emptyTree_.reserve(entries.size() + 1);
    byId_.reserve(qsizetype(entries.size()));
    addresses_.reserve(qsizetype(entries.size()));
    for (auto& entry : entries)
        append(std::move(entry));
}

void QueueEntries::changeId(QueueEntry& entry, qint32 newId) {
    // The ID's mapping is dropped only when it named this entry, and newId is mapped only when
    // free, so an entry already holding newId stays the one ofBook finds.
    if (byId_.value(entry.id) == &entry)
        byId_.remove(entry.id);
    entry.id = newId;
    if (!byId_.contains(newId))
        byId_.insert(newId, &entry);
}

const std::vector<std::unique_ptr<QueueEntry>>& QueueEntries::all() const {
    if (empty_ > 0)
        compact();
    return slots_;
}

int QueueEntries::slotOfRow(int row) const {
    if (empty_ == 0)
        return row;
    // The slot holding the (row + 1)-th entry: descend the tree counting filled slots.
    const int size = int(slots_.size());
    int slot = 0;
    int wanted = row + 1;
    // E.g. slots [A, empty, B, C] put 1 at nodes 2 and 4; row 1 wants 2: step 4 sees 3 filled and
    // stays, step 2 sees 1 filled and moves to slot 2 wanting 1, step 1 sees 1 filled and stays,
    // giving slot 2, which is B.
    for (int step = int(std::bit_floor(unsigned(size))); step > 0; step >>= 1) {
        const int next = slot + step;
        if (next > size)
            continue;
        const int filled = step - emptyTree_[std::size_t(next)];
        if (filled < wanted) {
            slot = next;
            wanted -= filled;
        }
    }
    return slot;
}

int QueueEntries::emptyBefore(int slot) const {
    if (empty_ == 0)
        return 0;
    int sum = 0;
    for (int node = slot; node > 0; node -= lowBit(node))
        sum += emptyTree_[std::size_t(node)];
    return sum;
}

void QueueEntries::markEmpty(int slot) {
    for (int node = slot + 1; node < int(emptyTree_.size()); node += lowBit(node))
        ++emptyTree_[std::size_t(node)];
    ++empty_;
}

void QueueEntries::compact() const {
    std::size_t kept = 0;
    for (std::size_t slot = 0; slot < slots_.size(); ++slot) {
        if (!slots_[slot])
            continue;
        if (kept != slot)
            slots_[kept] = std::move(slots_[slot]);
        slots_[kept]->slot = int(kept);
        ++kept;
    }
    slots_.resize(kept);
    // With no holes left every node is zero, which keeps emptyBefore and slotOfRow exact without a
    // rebuild.
    emptyTree_.assign(kept + 1, 0);
    empty_ = 0;
}

void QueueEntries::index(QueueEntry& entry, int slot) {
    entry.slot = slot;
    // A book listed twice (a list read back) is found as its first entry.
    QueueEntry*& ofId = byId_[entry.id];
    if (!ofId)
        ofId = &entry;
    addresses_[entry.address].push_back(&entry);
}

void QueueEntries::unindex(QueueEntry& entry) {
    entry.slot = -1;
    if (byId_.value(entry.id) == &entry)
        byId_.remove(entry.id);
    const auto address = addresses_.find(entry.address);
    if (address == addresses_.end())
        return;
    address->removeOne(&entry);
    if (address->empty())
        addresses_.erase(address);
}
