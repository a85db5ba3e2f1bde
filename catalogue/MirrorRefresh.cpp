/*
 * Renews the children of one category after the server lists them again. refresh notes the highest
 * ID before the fetch and treats every record above it as arrived with this fetch. replacedRecords
 * then splits the old children into books to remove, listed books to keep (remembered in listed_
 * by Data4), and old categories. A re-listed category hands its children to its successor; the
 * rest are removed with everything below them. remove deletes the collected IDs, and carryStates
 * moves each remembered book's state onto the new book with the same Data4.
 */
#include "catalogue/MirrorRefresh.h"

#include "catalogue/CatalogueProtocol.h"
#include "catalogue/CatalogueTable.h"
#include "texts/Rc.h"

#include <QSet>

// By default the stored BookFlag alone decides; the ID is ignored.
MirrorRefresh::MirrorRefresh(CatalogueTable& table, CatalogueProtocol& protocol)
    : table_(table)
    , protocol_(protocol)
    , listedState_([](qint32, QByteArrayView bookFlag) { return storedState(bookFlag); }) {}

// An empty flag or the not-listed marker means the book is not in the download list; any other
// flag is itself the state.
std::optional<QByteArray> MirrorRefresh::storedState(QByteArrayView bookFlag) {
    if (bookFlag.isEmpty() || bookFlag == qvt::notListedMarker())
        return std::nullopt;
    return bookFlag.toByteArray();
}

void MirrorRefresh::setListedState(ListedState listedState) {
    listedState_ = std::move(listedState);
}

void MirrorRefresh::setBookReplaced(std::function<void(qint32, qint32)> listener) {
    bookReplaced_ = std::move(listener);
}

void MirrorRefresh::refresh(qint32 id, qint64 kind, const QByteArray& catId,
                            const QByteArray& shownName) {
    // Read before the fetch: records with a greater ID are taken below as the ones this fetch
    // added.
    const qint32 highestOld = table_.HighestId();
    // If this throws, nothing below runs, so the old children stay as they were.
    protocol_.FetchCategory(kind, catId, id, shownName);
    remove(replacedRecords(id, highestOld));
    carryStates(id, highestOld);
}

// Returns the IDs to delete: every old child that is neither a listed book nor a new record, plus
// the whole subtree of each old category that has no successor.
QList<qint32> MirrorRefresh::replacedRecords(qint32 parentId, qint32 highestOld) {
    struct Child {
        qint32 id = 0;
        QByteArray catId, kind;
    };
    QList<Child> oldCategories;
    QHash<QByteArray, QList<qint32>> arrived; // new child categories by cat_id and kind
    QList<qint32> replaced;
    table_.selectChildren(parentId);
    for (table_.First(); !table_.Eof(); table_.Next()) {
        const qint32 child = table_.AsInteger(CatalogueField::ID);
        // A record with a non-empty Data3 is a book; any other record is a category.
        const bool book = !table_.TextView(CatalogueField::Data3).isEmpty();
        // New books need nothing here. New categories are grouped by Data1 and Flag joined with a
        // '\0', so that "ab" with "c" and "a" with "bc" give different keys.
        if (child > highestOld) {
            if (!book)
                arrived[table_.AsString(CatalogueField::Data1) + '\0' +
                        table_.AsString(CatalogueField::Flag)]
                    .append(child);
        } else if (book) {
            // A listed old book stays and is remembered by its first-page address; a second listed
            // book with the same address replaces the first in listed_.
            if (listedState_(child, table_.TextView(CatalogueField::BookFlag)))
                listed_.insert(table_.AsString(CatalogueField::Data4), child);
            else
                replaced.append(child);
        } else {
            oldCategories.append({child, table_.AsString(CatalogueField::Data1),
                                  table_.AsString(CatalogueField::Flag)});
        }
    }

    QHash<qint32, qint32> newParents;
    QList<qint32> parents;
    for (const Child& old : std::as_const(oldCategories)) {
        // Every old category record goes. takeFirst gives each old category a new one of its own,
        // in order: two old categories with one key and one new one leave the second without a
        // successor.
        replaced.append(old.id);
        QList<qint32>& successors = arrived[old.catId + '\0' + old.kind];
        if (successors.isEmpty())
            parents.append(old.id);
        else
            newParents.insert(old.id, successors.takeFirst());
    }
    // Re-parented children are no longer below the old record, so removing it does not reach them.
    moveChildren(newParents);

    // A damaged file may link categories in a circle.
    QSet<qint32> seen(parents.cbegin(), parents.cend());
    seen.insert(parentId);
    // Breadth-first: parents grows while it is read by index. seen starts with the refreshed
    // category and the doomed parents, so a circular link ends the walk instead of queuing them
    // again.
    for (qsizetype next = 0; next < parents.size(); ++next) {
        table_.selectChildren(parents[next]);
        for (table_.First(); !table_.Eof(); table_.Next()) {
            const qint32 child = table_.AsInteger(CatalogueField::ID);
            // Books below a category without a successor go, unless listed; listed ones are kept
            // and set aside like the direct children.
            if (!table_.TextView(CatalogueField::Data3).isEmpty()) {
                if (listedState_(child, table_.TextView(CatalogueField::BookFlag)))
                    listed_.insert(table_.AsString(CatalogueField::Data4), child);
                else
                    replaced.append(child);
            } else if (!seen.contains(child)) {
                seen.insert(child);
                replaced.append(child);
                parents.append(child);
            }
        }
    }
    return replaced;
}

// The moves are collected first because selectRecord replaces the selection that the walk over the
// children steps through.
void MirrorRefresh::moveChildren(const QHash<qint32, qint32>& newParents) {
    if (newParents.isEmpty())
        return;
    // Through each old parent's children: the cost follows the records moved, not the table.
    QList<std::pair<qint32, qint32>> moves; // record, its new parent
    for (auto it = newParents.cbegin(); it != newParents.cend(); ++it) {
        table_.selectChildren(it.key());
        for (table_.First(); !table_.Eof(); table_.Next())
            moves.append({table_.AsInteger(CatalogueField::ID), it.value()});
    }
    for (const auto& [id, parent] : std::as_const(moves)) {
        table_.selectRecord(id);
        table_.Edit();
        table_.SetField(CatalogueField::ParentID, parent);
        table_.Post();
    }
}

void MirrorRefresh::remove(const QList<qint32>& ids) {
    if (ids.isEmpty())
        return;
    // One by one, by ID: the cost follows the records removed, not the table.
    for (const qint32 id : ids) {
        // An ID no longer in the table selects nothing and is skipped.
        table_.selectRecord(id);
        if (table_.RecordCount() > 0)
            table_.Delete();
    }
}

// Only direct children of the refreshed category with an ID above highestOld are matched against
// the set-aside books.
void MirrorRefresh::carryStates(qint32 parentId, qint32 highestOld) {
    if (listed_.isEmpty())
        return;
    QList<std::pair<qint32, QByteArray>> arrived; // new ID, first-page address
    table_.selectChildren(parentId);
    for (table_.First(); !table_.Eof(); table_.Next()) {
        const qint32 id = table_.AsInteger(CatalogueField::ID);
        const QByteArray address = table_.AsString(CatalogueField::Data4);
        if (id > highestOld && listed_.contains(address))
            arrived.append({id, address});
    }
    for (const auto& [newId, address] : std::as_const(arrived)) {
        // Looked up again because the entry is erased once used: a second new book with the same
        // address finds nothing.
        const auto listed = listed_.constFind(address);
        if (listed == listed_.cend())
            continue; // two new books with one address: the first takes the state
        const qint32 oldId = *listed;
        listed_.erase(listed);
        table_.selectRecord(oldId);
        // The old record may have been removed in the meantime; its listed_ entry is dropped all
        // the same.
        if (table_.RecordCount() == 0)
            continue;
        // The state is read only now, so a change the download list made since replacedRecords is
        // the one carried over.
        const std::optional<QByteArray> state =
            listedState_(oldId, table_.TextView(CatalogueField::BookFlag));
        table_.Delete();
        if (!state)
            continue; // taken off the list meanwhile
        table_.selectRecord(newId);
        table_.Edit();
        table_.SetField(CatalogueField::BookFlag, *state);
        table_.Post();
        // Told after the new record holds the state and the old one is deleted.
        if (bookReplaced_)
            bookReplaced_(oldId, newId);
    }
}
