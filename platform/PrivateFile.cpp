/*
 * Reads a secret file only when it passes ownership and permission checks. On Unix, openPrivate
 * opens the path without blocking and then examines the open descriptor with fstat. It refuses
 * anything but a regular file owned by the effective user with no group or other permission bits,
 * and the descriptor is then handed to a QFile that closes it. Elsewhere the file is simply opened
 * by QFile. Every failure throws qvt::Error of class EFOpenError, with the path in native
 * separators in its text.
 */
#include "platform/PrivateFile.h"

#include "platform/Error.h"

#include <QDir>
#include <QFile>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace platform {

namespace {

#ifdef Q_OS_UNIX
// Names the file's type for the refusal message; any type not matched here is just not a regular
// file.
QString kindOf(mode_t mode) {
    if (S_ISDIR(mode))
        return QStringLiteral("a folder");
    if (S_ISFIFO(mode))
        return QStringLiteral("a pipe");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("a device");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    return QStringLiteral("not a regular file");
}

// Opens without waiting: a pipe with no writer would otherwise block the open for ever, before
// its type could be looked at. Only a regular file of the user's own gets through.
int openPrivate(const QString& path, const QString& shown) {
    // O_NOCTTY keeps a terminal device from becoming the controlling terminal when it is opened.
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        throw qvt::Error(QStringLiteral("cannot read \"%1\": %2")
                             .arg(shown, QString::fromLocal8Bit(std::strerror(errno))),
                         "EFOpenError");
    struct stat status {};
    QString refusal;
    // The checks run in order and the first refusal wins: the status read, then the type, the
    // owner and the permissions. For example, mode 0644 has group and other read bits, so it is
    // refused and shown as 0644, in octal padded to four digits.
    if (::fstat(fd, &status) != 0)
        refusal = QStringLiteral("cannot read \"%1\"").arg(shown);
    else if (!S_ISREG(status.st_mode))
        refusal =
            QStringLiteral("\"%1\" is %2; name a regular file").arg(shown, kindOf(status.st_mode));
    else if (status.st_uid != ::geteuid())
        refusal =
            QStringLiteral("\"%1\" belongs to another user; use a file of your own").arg(shown);
    else if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        refusal = QStringLiteral("\"%1\" may be used by other users (mode %2); allow only its "
                                 "owner, e.g. chmod 600 \"%1\"")
                      .arg(shown)
                      .arg(status.st_mode & 07777, 4, 8, QLatin1Char('0'));
    // The descriptor is closed before throwing, since nothing else owns it yet.
    if (!refusal.isEmpty()) {
        ::close(fd);
        throw qvt::Error(refusal, "EFOpenError");
    }
    return fd;
}
#endif

} // namespace

QByteArray readPrivateFile(const QString& path, qint64 maxBytes) {
    const QString shown = QDir::toNativeSeparators(path);
    QFile file;
#ifdef Q_OS_UNIX
    const int fd = openPrivate(path, shown);
    // AutoCloseHandle hands the descriptor to QFile from here on; if this open fails the
    // descriptor is still ours and is closed by hand.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw qvt::Error(QStringLiteral("cannot read \"%1\": %2").arg(shown, file.errorString()),
                         "EFOpenError");
    }
#else
    file.setFileName(path);
    if (!file.open(QIODevice::ReadOnly))
        throw qvt::Error(QStringLiteral("cannot read \"%1\": %2").arg(shown, file.errorString()),
                         "EFOpenError");
#endif
    // At most maxBytes are read and a longer file is cut short; a read failure is told apart from
    // a short file by file.error().
    const QByteArray content = file.read(maxBytes);
    if (file.error() != QFileDevice::NoError)
        throw qvt::Error(QStringLiteral("cannot read \"%1\": %2").arg(shown, file.errorString()),
                         "EFOpenError");
    return content;
}

} // namespace platform
