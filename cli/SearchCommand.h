#pragma once

#include <QString>
#include <QStringList>

// qvtdl search: the window's local search of the catalogue by title and author. Returns the
// exit status.
int runSearchCommand(const QStringList& arguments);

// Removes leading and trailing blanks and control characters, as the search dialog does.
