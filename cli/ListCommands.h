#pragma once

#include <QStringList>

// qvtdl list, add, remove, hold and release: the download list kept in qvtinfo.cds in the
// work folder, shown and changed as the window does. Each returns the exit status.
int runListCommand(const QStringList& arguments);
int runAddCommand(const QStringList& arguments);
int runRemoveCommand(const QStringList& arguments);
int runHoldCommand(const QStringList& arguments);
int runReleaseCommand(const QStringList& arguments);
