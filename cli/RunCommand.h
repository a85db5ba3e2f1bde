#pragma once

#include <QStringList>

// qvtdl run: downloads the books of the download list one after another, as "开始下载" does in
// the window. Returns the exit status.
int runRunCommand(const QStringList& arguments);
