#pragma once

#include <QStringList>

// qvtdl get: downloads one book by its title and first-page address. Returns the exit status.
int runGetCommand(const QStringList& arguments);

// Whether `address` names a book's first page: "http://" at the front and "T00001_00.QVT" at
// the end, in any letter case, as the direct download dialog accepts it.
