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
    QList<qint32> replaced;
    QList<qint32> parents{parentId};
    // A damaged file may link categories in a circle.
    QSet<qint32> seen{parentId};
    for (qsizetype next = 0; next < parents.size(); ++next) {
        table_.setFilter(parentExpression(parents[next]));
        table_.setFiltered(true);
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
