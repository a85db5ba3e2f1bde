#pragma once

#include <QString>

namespace platform {

// The user's private cache folder, created when missing.
QString cacheFolder();

// The destination folder offered before the user chooses one, ending with a separator:
// "c:\" on Windows, the user's Downloads folder elsewhere.
QString defaultDestinationFolder();

// The separator that ends a destination folder and joins a book folder to it.
QChar folderSeparator();

} // namespace platform
