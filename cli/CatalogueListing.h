#pragma once

#include <QtGlobal>

class CatalogueTable;
class ConsoleText;

// Prints the records of the table's current selection on standard output, one a line,
// tab-separated, and returns how many were printed.
namespace console {

// ID and name.
int printCategories(CatalogueTable& table, const ConsoleText& text);
// ID, title, author, pages and first-page address.
int printBooks(CatalogueTable& table, const ConsoleText& text);

} // namespace console
