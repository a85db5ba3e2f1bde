#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>

#include <functional>
#include <optional>

class CatalogueProtocol;
class CatalogueTable;

// How a category is renewed, by the tree's refresh and by a refreshing mirror. The children
// are fetched first and the old ones removed only after that succeeded, so a failed request
// changes nothing. An old child category that the server lists again (the same cat_id and
// kind) hands what lies below it to its new record, so nothing of the catalogue is missing
// until that category is renewed in turn, however long that takes; one the server no longer
// lists goes with everything below it.
//
// Books in the download list are never dropped: their state moves to the re-fetched book with
// the same first-page address (Data4), wherever this refresh meets it; until then, or when the
// server no longer lists the book, the old record stays.
class MirrorRefresh final {
public:
    MirrorRefresh(CatalogueTable& table, CatalogueProtocol& protocol);

    // Told when a listed book's state has moved from oldId to newId and oldId is gone.
    void setBookReplaced(std::function<void(qint32 oldId, qint32 newId)> listener);

    // The state of a book in the download list, or nothing when it is not listed, given its ID
    // and its stored BookFlag. A list kept in memory (the window's) knows states the table has
    // not been told yet; by default the stored BookFlag decides.
    using ListedState =
        std::function<std::optional<QByteArray>(qint32 id, QByteArrayView bookFlag)>;
    void setListedState(ListedState listedState);
    static std::optional<QByteArray> storedState(QByteArrayView bookFlag);

    // Forgets the listed books a previous walk set aside; they stay where they are.
    void reset() { listed_.clear(); }

    // Throws as CatalogueProtocol::FetchCategory does; the table is then unchanged.
    void refresh(qint32 id, qint64 kind, const QByteArray& catId, const QByteArray& shownName);

private:
    QList<qint32> replacedRecords(qint32 parentId, qint32 highestOld);
    void moveChildren(const QHash<qint32, qint32>& newParents);
    void remove(const QList<qint32>& ids);
    void carryStates(qint32 parentId, qint32 highestOld);

    CatalogueTable& table_;
    CatalogueProtocol& protocol_;
    std::function<void(qint32, qint32)> bookReplaced_;
    ListedState listedState_;
    // By first-page address, the IDs of listed books of removed categories awaiting their new
    // record; their state is read when it arrives, so a change made meanwhile is kept.
    QHash<QByteArray, qint32> listed_;
};
