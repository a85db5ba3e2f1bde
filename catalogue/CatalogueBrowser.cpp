/*
 * Opens and refreshes catalogue categories over one shared table selection. Each query first sets
 * the table's filter or selection, then selectedRecords walks it into CatalogueItem values. fetch
 * looks up a category's record and either refreshes its children through refresh_ or asks the
 * protocol for them when the table holds none; open then adds the list of children.
 */
#include "catalogue/CatalogueBrowser.h"

#include "catalogue/CatalogueProtocol.h"
#include "catalogue/CatalogueTable.h"

CatalogueBrowser::CatalogueBrowser(CatalogueTable& table, CatalogueProtocol& protocol)
    : table_(table)
    , protocol_(protocol)
    , refresh_(table, protocol) {}

// Walks whatever selection the table currently holds, mapping ID, ItemName, Data2 and Data3 onto
// id, itemName, author and pages.
QList<CatalogueItem> CatalogueBrowser::selectedRecords() {
    QList<CatalogueItem> items;
    items.reserve(table_.RecordCount());
    for (table_.First(); !table_.Eof(); table_.Next())
        items.append(
            {table_.AsInteger(CatalogueField::ID), table_.AsString(CatalogueField::ItemName),
             table_.AsString(CatalogueField::Data2), table_.AsString(CatalogueField::Data3)});
    return items;
}

QList<CatalogueItem> CatalogueBrowser::roots() {
    table_.setFilter("ParentName='0'");
    table_.setFiltered(true);
    table_.Open();
    // An empty root selection means no roots are stored, so the protocol is asked for them once;
    // otherwise the stored roots are used as they are.
    if (table_.RecordCount() == 0)
        protocol_.FetchRoots();
    return storedRoots();
}

QList<CatalogueItem> CatalogueBrowser::storedRoots() {
    // Sets the root filter itself, so this reads roots even when called on its own.
    table_.setFilter("ParentName='0'");
    table_.setFiltered(true);
    return selectedRecords();
}

QList<CatalogueItem> CatalogueBrowser::children(qint32 id) {
    table_.selectChildren(id);
    return selectedRecords();
}

CatalogueBrowser::Opened CatalogueBrowser::open(qint32 id, const QByteArray& shownName,
                                                bool refresh,
                                                const std::function<void()>& beforeFetch) {
    Opened opened = fetch(id, shownName, refresh, beforeFetch);
    // A missing category returns found false with no children; the children are listed after
    // fetch, which may have just added them.
    if (opened.found)
        opened.children = children(id);
    return opened;
}

CatalogueBrowser::Opened CatalogueBrowser::fetch(qint32 id, const QByteArray& shownName,
                                                 bool refresh,
                                                 const std::function<void()>& beforeFetch) {
    Opened opened;
    table_.selectRecord(id);
    if (table_.RecordCount() == 0)
        return opened;
    opened.found = true;
    // Read before selectChildren, which moves the selection off the category's own record.
    const QByteArray catId = table_.AsString(CatalogueField::Data1);
    // The kind is the Flag read as an integer; a Flag that is none fails the opening.
    opened.kind = table_.AsInteger(CatalogueField::Flag);
    table_.selectChildren(id);

    if (refresh) {
        if (beforeFetch)
            beforeFetch();
        // Listed books set aside by an earlier refresh stay where they are.
        refresh_.reset();
        refresh_.refresh(id, opened.kind, catId, shownName);
    } else if (table_.RecordCount() == 0) {
        if (beforeFetch)
            beforeFetch();
        protocol_.FetchCategory(opened.kind, catId, id, shownName);
    }
    return opened;
}
