#pragma once

#include <QByteArray>
#include <QString>

namespace platform {

// The first `maxBytes` bytes of a regular file that only its owner, the user running the
// program, may read or change: the place for a secret given on the command line. Throws
// qvt::Error naming the file when it cannot be read and, on Unix, when it is not a regular
// file, belongs to someone else, or gives its group or other users any permission. The checks
// are made on the opened file, so it cannot be swapped for another in between; the open never
// waits, so a pipe, a device or a folder is refused at once.
QByteArray readPrivateFile(const QString& path, qint64 maxBytes);

} // namespace platform
