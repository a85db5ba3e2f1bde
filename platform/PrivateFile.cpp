#include "platform/PrivateFile.h"

#include "platform/Error.h"

#include <QDir>
#include <QFile>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace platform {

QByteArray readPrivateFile(const QString& path, qint64 maxBytes) {
    const QString shown = QDir::toNativeSeparators(path);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw qvt::Error(QStringLiteral("cannot read \"%1\": %2").arg(shown, file.errorString()),
                         "EFOpenError");
#ifdef Q_OS_UNIX
    struct stat status {};
    if (::fstat(file.handle(), &status) != 0)
        throw qvt::Error(QStringLiteral("cannot read \"%1\"").arg(shown), "EFOpenError");
    if (!S_ISREG(status.st_mode))
        throw qvt::Error(QStringLiteral("\"%1\" is not a regular file").arg(shown), "EFOpenError");
    if (status.st_uid != ::geteuid())
        throw qvt::Error(
            QStringLiteral("\"%1\" belongs to another user; use a file of your own").arg(shown),
            "EFOpenError");
    const unsigned othersMay = status.st_mode & (S_IRWXG | S_IRWXO);
    if (othersMay != 0)
        throw qvt::Error(QStringLiteral("\"%1\" may be used by other users (mode %2); allow only "
                                        "its owner, e.g. chmod 600 \"%1\"")
                             .arg(shown)
                             .arg(status.st_mode & 07777, 4, 8, QLatin1Char('0')),
                         "EFOpenError");
#endif
    const QByteArray content = file.read(maxBytes);
    if (file.error() != QFileDevice::NoError)
        throw qvt::Error(QStringLiteral("cannot read \"%1\": %2").arg(shown, file.errorString()),
                         "EFOpenError");
    return content;
}

} // namespace platform
