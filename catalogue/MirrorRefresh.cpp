#include "catalogue/MirrorRefresh.h"

#include "catalogue/CatalogueProtocol.h"
#include "catalogue/CatalogueTable.h"
#include "texts/Rc.h"

#include <QSet>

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
    QList<qint32> replaced;
    QList<qint32> parents{parentId};
    // A damaged file may link categories in a circle.
    QSet<qint32> seen{parentId};
    for (qsizetype next = 0; next < parents.size(); ++next) {
        table_.selectChildren(parents[next]);
        for (table_.First(); !table_.Eof(); table_.Next()) {
            const qint32 child = table_.AsInteger(CatalogueField::ID);
            if (next == 0 && child > highestOld)
                continue; // fetched just now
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

void MirrorRefresh::remove(const QList<qint32>& ids) {
    if (ids.isEmpty())
        return;
    // One by one, by ID: the cost follows the records removed, not the table.
    for (const qint32 id : ids) {
        table_.selectRecord(id);
        if (table_.RecordCount() > 0)
            table_.Delete();
    }
}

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
        const auto listed = listed_.constFind(address);
        if (listed == listed_.cend())
            continue; // two new books with one address: the first takes the state
        const qint32 oldId = *listed;
        listed_.erase(listed);
        table_.selectRecord(oldId);
        if (table_.RecordCount() == 0)
            continue;
        const std::optional<QByteArray> state =
            listedState_(oldId, table_.TextView(CatalogueField::BookFlag));
        table_.Delete();
        if (!state)
            continue; // taken off the list meanwhile
        table_.selectRecord(newId);
        table_.Edit();
        table_.SetField(CatalogueField::BookFlag, *state);
        table_.Post();
        if (bookReplaced_)
            bookReplaced_(oldId, newId);
    }
}
