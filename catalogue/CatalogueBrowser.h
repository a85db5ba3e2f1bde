#pragma once

#include "catalogue/MirrorRefresh.h"

#include <QByteArray>
#include <QList>

#include <functional>

class CatalogueTable;
class CatalogueProtocol;

// One child of an opened category, as the tree or the book list shows it.
struct CatalogueItem {
    qint32 id = 0;
    QByteArray itemName;
    QByteArray author; // Data2
    QByteArray pages;  // Data3
};

// Opening and refreshing categories on the table: what a double-click or the refresh command
// does, apart from showing the result. Shared by the window and the command line.
class CatalogueBrowser final {
public:
    CatalogueBrowser(CatalogueTable& table, CatalogueProtocol& protocol);

    // The root categories in ascending ID, fetched first when the table holds none.
    QList<CatalogueItem> roots();
    // The same from the table only.
    QList<CatalogueItem> storedRoots();

    struct Opened {
        bool found = false; // the category's record exists
        qint64 kind = 0;
        QList<CatalogueItem> children;
    };

    // Opens category `id`: fetches its children when the table holds none (refresh: fetches
    // them again and replaces the old ones as MirrorRefresh does, so books in the download list
    // keep their entries and a failed refresh changes nothing), then lists them. beforeFetch
    // runs right before a request is sent. Throws on a failed request or a kind that is not an
    // integer.
    Opened open(qint32 id, const QByteArray& shownName, bool refresh,
                const std::function<void()>& beforeFetch = {});
    // The same without the list of children, which for a category of many books costs more
    // than walking the table.
    Opened fetch(qint32 id, const QByteArray& shownName, bool refresh,
                 const std::function<void()>& beforeFetch = {});

    // The children of `id` in ascending ID, from the table only.
    QList<CatalogueItem> children(qint32 id);

    // The books of the current selection, in ascending ID.
    QList<CatalogueItem> selectedRecords();

    // Which books a refresh keeps and whom it tells of their new records.
    MirrorRefresh& refresher() { return refresh_; }

private:
    CatalogueTable& table_;
    CatalogueProtocol& protocol_;
    MirrorRefresh refresh_;
};
