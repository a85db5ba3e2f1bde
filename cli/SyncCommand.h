#pragma once

#include <QStringList>

// qvtdl sync [ID]: brings the whole catalogue, or everything below one category, into
// qvtinfo.cds, as the window's "更新整个书目" does. Returns the exit status.
int runSyncCommand(const QStringList& arguments);
