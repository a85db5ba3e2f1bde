#pragma once

#include <QStringList>

// qvtdl open [ID]: lists the root categories, or opens a category as a double-click in the
// window does and lists its children. Returns the exit status.
int runOpenCommand(const QStringList& arguments);
