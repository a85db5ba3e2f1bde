#include "download/BookFolderName.h"

#include "download/BookFolderFiles.h"

#include <QDir>
#include <QFileInfo>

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

Holder holderOf(const QString& folder, const QString& address) {
    if (!QFileInfo(folder).isDir())
        return Holder::None;
    const QString record = QDir(folder).filePath(RecordFileName);
    // A link under the record's name is no record; it is replaced when the folder is used.
    if (QFileInfo(record).isSymLink() || !QFileInfo::exists(record))
        return Holder::Unrecorded;
    const std::optional<QByteArray> recorded = bookfiles::readRegular(record, 64 * 1024);
    if (!recorded)
        return Holder::AnotherBook; // unreadable: never risk mixing two books
    // Trimmed as text, as the address is: its bytes know fewer blanks.
    return QString::fromUtf8(*recorded).trimmed() == address.trimmed() ? Holder::ThisBook
                                                                       : Holder::AnotherBook;
}

QString folderFor(const QString& destDir, const QString& title, const QString& author,
                  const QString& address) {
    if (!usable(title))
        return title;
    const auto freeFor = [&](const QString& name) {
        return holderOf(QDir(destDir).filePath(name), address) != Holder::AnotherBook;
    };
    if (freeFor(title))
        return title;
    QString base = title;
    const QString withAuthor = title.isEmpty() ? author : title + QLatin1Char(' ') + author;
    if (!author.isEmpty() && usable(withAuthor)) {
        if (freeFor(withAuthor))
            return withAuthor;
        base = withAuthor;
    }
    // Ends when a number is free: a folder holds finitely many folders.
    for (int number = 2;; ++number) {
        const QString numbered = base.isEmpty() ? QStringLiteral("(%1)").arg(number)
                                                : QStringLiteral("%1 (%2)").arg(base).arg(number);
        if (freeFor(numbered))
            return numbered;
    }
}

bool nameRefused(std::error_code failure) {
    // Windows reports a name it refuses as a path not found; the parent is known to exist.
    return failure == std::errc::invalid_argument || failure == std::errc::filename_too_long ||
           failure == std::errc::illegal_byte_sequence || failure == std::errc::file_exists ||
           failure == std::errc::no_such_file_or_directory;
}

} // namespace bookfolder
