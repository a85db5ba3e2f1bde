/*
 * Reads the proxy password as the first line of a private file read with a 64 KiB cap, turning
 * each refusal of the file and an empty first line into a qvt::Error.
 */
#include "settings/ProxyPasswordFile.h"

#include "platform/Error.h"
#include "platform/PrivateFile.h"

#include <QDir>

namespace {

constexpr qint64 MaxPasswordFileBytes = 64 * 1024;

} // namespace

QString readProxyPasswordFile(const QString& path) {
    QByteArray line;
    try {
        line = platform::readPrivateFile(path, MaxPasswordFileBytes);
    } catch (const qvt::Error& refused) {
        throw qvt::Error(QStringLiteral("proxy password file: %1").arg(refused.message()));
    }
    const qsizetype end = line.indexOf('\n');
    if (end >= 0)
        line.truncate(end);
    // For a CRLF file "pw\r\n" the cut at '\n' leaves "pw\r"; this chop leaves "pw".
    if (line.endsWith('\r'))
        line.chop(1);
    if (line.isEmpty())
        throw qvt::Error(
            QStringLiteral("proxy password file: \"%1\" holds no password on its first line")
                .arg(QDir::toNativeSeparators(path)));
    return QString::fromUtf8(line);
}
