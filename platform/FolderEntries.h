#pragma once

#include <QString>

#include <functional>

namespace platform {

// Calls visit with every entry of folder (not "." and "..") in one pass, and whether it is a
// regular file (a link never is). The system's own directory reading tells each entry's type
// without a question per entry where the file system keeps it. False when the folder cannot
// be read to its end.
bool forEachEntry(const QString& folder,
                  const std::function<void(const QString& name, bool regularFile)>& visit);

} // namespace platform
