#pragma once

#include <QtGlobal>

#include <QString>

class CatalogueTable;
class ConsoleText;
class DownloadQueue;

// Prints the records of the table's current selection on standard output, one a line,
// tab-separated, and returns how many were printed.
namespace console {

// ID and name.
int printCategories(CatalogueTable& table, const ConsoleText& text);
// ID, title, author, pages and first-page address.
int printBooks(CatalogueTable& table, const ConsoleText& text);
// The download list: ID, state, downloaded pages/pages, title and author.
int printEntries(const DownloadQueue& queue);

} // namespace console
