#pragma once

#include <QString>

namespace platform {

// The user's private cache folder, created when missing.
QString cacheFolder();

// The destination folder offered before the user chooses one, ending with a separator:
// "c:\" on Windows, the user's Downloads folder elsewhere.
QString defaultDestinationFolder();

// The folder the window and qvtdl keep qvthost.dat and qvtinfo.cds in: `startFolder` when it
// holds either, else the program's folder in the user's data folder (created), so that a start
// from the desktop's menu, in the home folder, leaves nothing loose there.
QString workFolder(const QString& startFolder);

// The separator that ends a destination folder and joins a book folder to it.
QChar folderSeparator();

} // namespace platform
