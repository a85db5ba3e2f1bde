#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

// Reading a book's bookinfo.txt and the page list it gives, apart from any file or connection.
namespace bookinfo {

// Largest section count: page names carry five digits.
constexpr qint32 MaxSectionPages = 99999;

// Lines split at LF, a CR before it dropped; a final line break ends the last line.
QList<QByteArray> splitLines(const QByteArray& content);

// The count of the first line that begins with key; 0 when no line does. Throws qvt::Error
// (EConvertError) when the value is not a decimal integer or exceeds MaxSectionPages.
qint32 number(const QList<QByteArray>& lines, QByteArrayView key);

// Whether any line gives one of the five section counts. A file without any (empty, or not a
// book's information at all) lists no pages and must not pass for a finished book.
bool namesPageCounts(const QList<QByteArray>& lines);

// Every page address in fetching order: sections A, B, Z, C, T, each from page 1 to its count.
QStringList pageList(const QString& baseAddress, const QList<QByteArray>& lines);

} // namespace bookinfo
