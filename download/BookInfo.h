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
// Length of a page's file name, "T00001_00.QVT", which ends its address.
constexpr qsizetype PageNameLength = 13;

// The five section counts, in the order of the page list's sections.
inline constexpr QByteArrayView CountKeys[] = {
    "fore_cover_number", "preface_number", "back_cover_number", "content_number", "text_number"};

// Lines end at CR LF, LF, CR or LF CR; a final line break ends the last line.
QList<QByteArray> splitLines(const QByteArray& content);

// The count of the first line that begins with key; 0 when no line does. Throws qvt::Error
// (EConvertError) when the value is not a decimal integer or exceeds MaxSectionPages.
qint32 number(const QList<QByteArray>& lines, QByteArrayView key);

// Whether the lines read as a book's information: at least one of the five counts, taken as
// number() takes it, is written as an integer. Anything else (an error page, a cut copy, a
// file of another kind) lists no pages and must not pass for a finished book.
bool readsAsDescription(const QList<QByteArray>& lines);

// Every page address in fetching order: sections A, B, Z, C, T, each from page 1 to its count.
QStringList pageList(const QString& baseAddress, const QList<QByteArray>& lines);

} // namespace bookinfo
