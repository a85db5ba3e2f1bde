#include "catalogue/MirrorRefresh.h"

#include "catalogue/CatalogueProtocol.h"
#include "catalogue/CatalogueTable.h"
#include "texts/Rc.h"

#include <QSet>

namespace {

QByteArray parentExpression(qint32 id) {
    return "ParentID=" + QByteArray::number(id);
}

} // namespace

MirrorRefresh::MirrorRefresh(CatalogueTable& table, CatalogueProtocol& protocol)
    : table_(table)
    , protocol_(protocol)
    , listedState_([](qint32, QByteArrayView bookFlag) { return storedState(bookFlag); }) {}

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
    const qint32 highestOld = table_.HighestId();
    protocol_.FetchCategory(kind, catId, id, shownName);
    remove(replacedRecords(id, highestOld));
    carryStates(id, highestOld);
}

QList<qint32> MirrorRefresh::replacedRecords(qint32 parentId, qint32 highestOld) {
    struct Child {
        qint32 id = 0;
        QByteArray catId, kind;
    };
    QList<Child> oldCategories;
    QHash<QByteArray, QList<qint32>> arrived; // new child categories by cat_id and kind
    QList<qint32> replaced;
    table_.setFilter(parentExpression(parentId));
    table_.setFiltered(true);
    for (table_.First(); !table_.Eof(); table_.Next()) {
        const qint32 child = table_.AsInteger(CatalogueField::ID);
        const bool book = !table_.TextView(CatalogueField::Data3).isEmpty();
        if (child > highestOld) {
            if (!book)
                arrived[table_.AsString(CatalogueField::Data1) + '\0' +
                        table_.AsString(CatalogueField::Flag)]
                    .append(child);
        } else if (book) {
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
        replaced.append(old.id);
        QList<qint32>& successors = arrived[old.catId + '\0' + old.kind];
        if (successors.isEmpty())
            parents.append(old.id);
        else
            newParents.insert(old.id, successors.takeFirst());
    }
    moveChildren(newParents);

    // A damaged file may link categories in a circle.
    QSet<qint32> seen(parents.cbegin(), parents.cend());
    seen.insert(parentId);
    for (qsizetype next = 0; next < parents.size(); ++next) {
        table_.setFilter(parentExpression(parents[next]));
        table_.setFiltered(true);
        for (table_.First(); !table_.Eof(); table_.Next()) {
            const qint32 child = table_.AsInteger(CatalogueField::ID);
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

void MirrorRefresh::moveChildren(const QHash<qint32, qint32>& newParents) {
    if (newParents.isEmpty())
        return;
    table_.setFilter({});
    table_.setOnFilterRecord([&newParents](const CatalogueTable& table) {
        return !table.IsNull(CatalogueField::ParentID) &&
               newParents.contains(table.AsInteger(CatalogueField::ParentID));
    });
    struct TestReset {
        CatalogueTable& table;
        ~TestReset() { table.setOnFilterRecord({}); }
    } reset{table_};
    table_.setFiltered(true);
    QHash<qint32, qint32> moves; // record, its new parent
    for (table_.First(); !table_.Eof(); table_.Next())
        moves.insert(table_.AsInteger(CatalogueField::ID),
                     newParents.value(table_.AsInteger(CatalogueField::ParentID)));
    // Selected by ID, so that a record stays in the selection once its parent has changed.
    table_.setOnFilterRecord([&moves](const CatalogueTable& table) {
        return moves.contains(table.AsInteger(CatalogueField::ID));
    });
    for (table_.First(); !table_.Eof(); table_.Next()) {
        const qint32 parent = moves.value(table_.AsInteger(CatalogueField::ID));
        table_.Edit();
        table_.SetField(CatalogueField::ParentID, parent);
        table_.Post();
    }
}

void MirrorRefresh::remove(const QList<qint32>& ids) {
    if (ids.isEmpty())
        return;
    const QSet<qint32> doomed(ids.cbegin(), ids.cend());
    table_.setFilter({});
    table_.setOnFilterRecord([&doomed](const CatalogueTable& table) {
        return doomed.contains(table.AsInteger(CatalogueField::ID));
    });
    struct TestReset {
        CatalogueTable& table;
        ~TestReset() { table.setOnFilterRecord({}); }
    } reset{table_};
    table_.setFiltered(true);
    // From the end, where taking a record out of the selection costs nothing.
    while (table_.RecordCount() > 0) {
        table_.Last();
        table_.Delete();
    }
}

void MirrorRefresh::carryStates(qint32 parentId, qint32 highestOld) {
    if (listed_.isEmpty())
        return;
    QList<std::pair<qint32, QByteArray>> arrived; // new ID, first-page address
    table_.setFilter(parentExpression(parentId));
    table_.setFiltered(true);
    for (table_.First(); !table_.Eof(); table_.Next()) {
        const qint32 id = table_.AsInteger(CatalogueField::ID);
        const QByteArray address = table_.AsString(CatalogueField::Data4);
        if (id > highestOld && listed_.contains(address))
            arrived.append({id, address});
    }
    for (const auto& [newId, address] : std::as_const(arrived)) {
        const auto listed = listed_.constFind(address);
        if (listed == listed_.cend())
            continue; // two new books with one address: the first takes the state
        const qint32 oldId = *listed;
        listed_.erase(listed);
        table_.setFilter("ID=" + QByteArray::number(oldId));
        if (table_.RecordCount() == 0)
            continue;
        const std::optional<QByteArray> state =
            listedState_(oldId, table_.TextView(CatalogueField::BookFlag));
        table_.Delete();
        if (!state)
            continue; // taken off the list meanwhile
        table_.setFilter("ID=" + QByteArray::number(newId));
        table_.Edit();
        table_.SetField(CatalogueField::BookFlag, *state);
        table_.Post();
        if (bookReplaced_)
            bookReplaced_(oldId, newId);
    }
}
