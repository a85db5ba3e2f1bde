/*
 * Holds the folder open on Unix as a read-only directory descriptor, which O_DIRECTORY refuses for
 * anything but a folder; elsewhere only the path is kept and handle stays -1.
 */
#include "platform/OpenFolder.h"

#include <QFile>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif

namespace platform {

OpenFolder::OpenFolder(const QString& path)
    : path_(path) {
#ifdef Q_OS_UNIX
    handle_ = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#endif
}

OpenFolder::~OpenFolder() {
#ifdef Q_OS_UNIX
    if (handle_ >= 0)
        ::close(handle_);
#endif
}

} // namespace platform
