#include "download/BookFolderName.h"

#include <QDir>

namespace bookfolder {

bool staysInside(const QString& name) {
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    if (QDir::isAbsolutePath(name))
        return false;
    // "c:name" is relative to the drive's current folder on Windows.
    if (name.size() >= 2 && name.at(1) == QLatin1Char(':'))
        return false;
    for (const QChar ch : name) {
        if (ch == QLatin1Char('/') || ch == QLatin1Char('\\') || ch.unicode() < 0x20 ||
            ch.unicode() == 0x7f)
            return false;
    }
    return true;
}

bool reservedOnWindows(const QString& name) {
    if (name.isEmpty())
        return false;
    if (name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' ')))
        return true;
    // The device names hold with any extension and with blanks before it.
    const QString base = name.section(QLatin1Char('.'), 0, 0).trimmed().toUpper();
    static const QLatin1String devices[] = {QLatin1String("CON"), QLatin1String("PRN"),
                                            QLatin1String("AUX"), QLatin1String("NUL")};
    for (const QLatin1String device : devices) {
        if (base == device)
            return true;
    }
    return base.size() == 4 &&
           (base.startsWith(QLatin1String("COM")) || base.startsWith(QLatin1String("LPT"))) &&
           base.at(3) >= QLatin1Char('1') && base.at(3) <= QLatin1Char('9');
}

bool usable(const QString& name) {
#ifdef Q_OS_WIN
    if (reservedOnWindows(name))
        return false;
#endif
    return staysInside(name);
}

} // namespace bookfolder
