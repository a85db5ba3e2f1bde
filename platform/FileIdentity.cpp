/*
 * Tells what a path leads to right now, following links. On Windows it opens a handle with
 * attribute-only access and reads the volume serial number and file index from it; elsewhere it
 * uses stat's device and inode. A missing name is told apart from an unreachable one by looking at
 * the name itself without following it (the link check on Windows, lstat elsewhere). A dangling
 * link therefore counts as Unreachable, with the system's message as the reason.
 */
#include "platform/FileIdentity.h"

#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cerrno>
#include <sys/stat.h>
#endif

namespace platform {

#ifdef Q_OS_WIN

PathTarget examinePath(const QString& path) {
    PathTarget target;
    const HANDLE handle =
        CreateFileW(reinterpret_cast<const wchar_t*>(path.utf16()), FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    // Not found means Missing only when no link stands under the name, since a dangling link gives
    // the same error but is Unreachable.
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        const bool noName = (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) &&
                            !QFileInfo(path).isSymLink();
        target.kind = noName ? PathTarget::Kind::Missing : PathTarget::Kind::Unreachable;
        if (!noName)
            target.reason = qt_error_string(int(error));
        return target;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = GetFileInformationByHandle(handle, &info);
    // GetLastError is read before CloseHandle, which could replace it.
    const DWORD error = GetLastError();
    CloseHandle(handle);
    if (!known) {
        target.kind = PathTarget::Kind::Unreachable;
        target.reason = qt_error_string(int(error));
        return target;
    }
    target.kind = PathTarget::Kind::File;
    target.identity.volume = info.dwVolumeSerialNumber;
    // The 64-bit file index is joined from its high and low halves, and with the volume serial
    // number it names one file.
    target.identity.file = (quint64(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return target;
}

#else

PathTarget examinePath(const QString& path) {
    PathTarget target;
    const QByteArray name = QFile::encodeName(path);
    struct stat status {};
    if (::stat(name.constData(), &status) == 0) {
        target.kind = PathTarget::Kind::File;
        target.identity.volume = quint64(status.st_dev);
        target.identity.file = quint64(status.st_ino);
        return target;
    }
    // errno is saved here because the lstat call below may overwrite it.
    const int error = errno;
    struct stat entry {};
    // Missing only when stat failed with ENOENT and lstat finds nothing under the name either. A
    // dangling link passes lstat and so falls through to Unreachable; the default kind of target
    // is already Missing.
    if (error == ENOENT && ::lstat(name.constData(), &entry) != 0 && errno == ENOENT)
        return target;
    target.kind = PathTarget::Kind::Unreachable;
    target.reason = qt_error_string(error);
    return target;
}

#endif

} // namespace platform
