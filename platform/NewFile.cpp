/*
 * Creates and writes new files exclusively. On Unix it uses open, write, ftruncate and rename
 * directly; elsewhere it uses an unbuffered QFile opened NewOnly and std::filesystem::rename.
 * create must succeed before writeAll or truncate, which use the held descriptor or file without
 * checking it. Every failure stores the system's message in error_ for errorString, and the
 * destructor closes any file still held.
 */
#include "platform/NewFile.h"

#include <QFile>

#ifndef Q_OS_UNIX
#include <QFileInfo>

#include <filesystem>
#include <system_error>
#endif

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace platform {

NewFile::NewFile() = default;

NewFile::~NewFile() {
    close();
}

#ifdef Q_OS_UNIX

namespace {

QString systemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

bool NewFile::create(const QString& path) {
    // Dropping any held file and the earlier exists flag makes each create start afresh.
    close();
    exists_ = false;
    // O_EXCL with O_CREAT fails when anything, even a dangling link, stands under the name; that
    // failure gives EEXIST.
    fd_ =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ >= 0)
        return true;
    // exists_ is true only for EEXIST, so any other failure, such as a missing folder or no
    // permission, leaves it false.
    exists_ = errno == EEXIST;
    error_ = systemError(errno);
    return false;
}

bool NewFile::isOpen() const {
    return fd_ >= 0;
}

bool NewFile::writeAll(const char* data, qint64 length) {
    // Loops because write may take fewer bytes than asked, and an interrupted call (EINTR) is
    // retried.
    while (length > 0) {
        const ssize_t written = ::write(fd_, data, size_t(length));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            error_ = systemError(errno);
            return false;
        }
        // A write of zero bytes would loop for ever, so it is reported as a full disk.
        if (written == 0) {
            error_ = systemError(ENOSPC);
            return false;
        }
        data += written;
        length -= written;
    }
    return true;
}

bool NewFile::truncate() {
    // Rewinding after truncation puts the next write at offset 0; without the lseek it would land
    // at the old offset, after a gap of zeros.
    if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) {
        error_ = systemError(errno);
        return false;
    }
    return true;
}

void NewFile::close() {
    if (fd_ >= 0)
        ::close(fd_);
    // fd_ goes back to -1, so a second close, such as the destructor's, does nothing.
    fd_ = -1;
}

bool NewFile::moveOver(const QString& from, const QString& to, QString& error) {
    // rename replaces the destination in one step and, given the names as they are, renames a link
    // standing at `to` rather than its target.
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    error = systemError(errno);
    return false;
}

#else

bool NewFile::create(const QString& path) {
    close();
    exists_ = false;
    file_ = std::make_unique<QFile>(path);
    if (file_->open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered))
        return true;
    // NewOnly fails when the name is taken. QFile::exists follows links, so symLinkTarget is
    // needed to catch a dangling link too.
    exists_ = QFile::exists(path) || QFile::symLinkTarget(path) != QString();
    error_ = file_->errorString();
    // The failed QFile is dropped so that isOpen reports false.
    file_.reset();
    return false;
}

bool NewFile::isOpen() const {
    return file_ != nullptr;
}

bool NewFile::writeAll(const char* data, qint64 length) {
    // The file is unbuffered, so write goes straight to the system, and a short count is a
    // failure.
    if (file_->write(data, length) == length)
        return true;
    error_ = file_->errorString();
    return false;
}

bool NewFile::truncate() {
    if (file_->resize(0) && file_->seek(0))
        return true;
    error_ = file_->errorString();
    return false;
}

void NewFile::close() {
    file_.reset();
}

bool NewFile::moveOver(const QString& from, const QString& to, QString& error) {
    std::error_code failed;
    std::filesystem::rename(QFileInfo(from).filesystemFilePath(),
                            QFileInfo(to).filesystemFilePath(), failed);
    if (!failed)
        return true;
    error = QString::fromLocal8Bit(failed.message());
    return false;
}

#endif

} // namespace platform
