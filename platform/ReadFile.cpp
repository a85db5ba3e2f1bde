/*
 * Opens a file for plain sequential reads without following a link under its name. On Unix it
 * holds a raw descriptor from open, or from openat relative to a folder already opened. Elsewhere
 * it wraps an unbuffered QFile and refuses links by asking for their target first. Each open
 * closes what was held before, and read needs a successful open.
 */
#include "platform/ReadFile.h"

#include "platform/OpenFolder.h"

#include <QFile>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace platform {

ReadFile::ReadFile() = default;

ReadFile::~ReadFile() {
    close();
}

#ifdef Q_OS_UNIX

bool ReadFile::open(const QString& path) {
    close();
    // As QFile::encodeName, which names files in UTF-8 here (decomposed on macOS), without a
    // text converter per call: a book's every page is opened.
#ifdef Q_OS_DARWIN
    const QByteArray name = QFile::encodeName(path);
#else
    const QByteArray name = path.toUtf8();
#endif
    // O_NOFOLLOW makes the open fail when the last part of the name is a link. O_CLOEXEC keeps the
    // descriptor out of programs started later.
    fd_ = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    return fd_ >= 0;
}

bool ReadFile::open(const OpenFolder& folder, const QString& name) {
    // Without a folder descriptor, the name is joined to the folder's path and opened as a whole
    // path.
    if (folder.handle() < 0)
        return open(folder.path() + QLatin1Char('/') + name);
    close();
#ifdef Q_OS_DARWIN
    const QByteArray encoded = QFile::encodeName(name);
#else
    const QByteArray encoded = name.toUtf8();
#endif
    fd_ = ::openat(folder.handle(), encoded.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    return fd_ >= 0;
}

qint64 ReadFile::read(char* data, qint64 length) {
    for (;;) {
        const ssize_t got = ::read(fd_, data, size_t(length));
        // A read cut short by a signal is repeated. Any other result, including 0 at the end and
        // -1 on an error, is returned as it is.
        if (got >= 0 || errno != EINTR)
            return got;
    }
}

void ReadFile::close() {
    if (fd_ >= 0)
        ::close(fd_);
    // Always reset, so a second close does nothing.
    fd_ = -1;
}

#else

bool ReadFile::open(const QString& path) {
    close();
    // A non-empty link target marks the name as a link, which is refused just as O_NOFOLLOW
    // refuses it on Unix.
    if (QFile::symLinkTarget(path) != QString())
        return false;
    file_ = std::make_unique<QFile>(path);
    if (file_->open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return true;
    // A failed open drops the QFile, so no unopened object is held.
    file_.reset();
    return false;
}

bool ReadFile::open(const OpenFolder& folder, const QString& name) {
    return open(folder.path() + QLatin1Char('/') + name);
}

qint64 ReadFile::read(char* data, qint64 length) {
    return file_->read(data, length);
}

void ReadFile::close() {
    file_.reset();
}

#endif

} // namespace platform
