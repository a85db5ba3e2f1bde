/*
 * Turns the lines of a book's information text into section counts and page addresses. number is
 * the strict reader, throwing on any value that is not a decimal integer within MaxSectionPages,
 * while readsAsDescription is a lenient test that never throws. pageList calls number once per
 * count key and appends each address from a fixed-size name built in a stack buffer.
 */
#include "download/BookInfo.h"

#include "platform/Error.h"
#include "texts/Rc.h"
#include "texts/TextLines.h"

#include <algorithm>
#include <utility>

namespace bookinfo {

namespace {

// "T00001_00.QVT": the section's letter, then the page's last five digits. Written in place,
// as a book lists thousands of them.
void appendPageName(QString& out, QChar section, qint32 page) {
    // The X is replaced by the section letter; the 13 characters before the terminator are exactly
    // PageNameLength.
    char16_t name[] = u"X00000_00.QVT";
    name[0] = section.unicode();
    auto rest = quint32(page);
    // Fills positions 5 down to 1 from the lowest digit: page 42 gives "00042", so
    // "T00042_00.QVT". Only the last five digits survive, which number's cap keeps exact.
    for (int digit = 5; digit >= 1; --digit, rest /= 10)
        name[digit] = char16_t(u'0' + rest % 10);
    out.append(QStringView(name, PageNameLength));
}

} // namespace

QList<QByteArray> splitLines(const QByteArray& content) {
    return splitTextLines(content, LfCr::OneLineEnd);
}

qint32 number(const QList<QByteArray>& lines, QByteArrayView key) {
    for (const QByteArray& line : lines) {
        if (!line.startsWith(key))
            continue;
        // Skips the key and the one character after it.
        const QByteArray value = line.mid(key.size() + 1).trimmed();
        // The number reader stops at a zero byte; what follows it must not go unnoticed.
        bool ok = !value.contains('\0');
        // toInt accepts a sign, so a negative count passes here and later yields no pages, as
        // pageList's loop starts at 1.
        const qint32 count = ok ? value.toInt(&ok) : 0;
        if (!ok || count > MaxSectionPages) {
            const QString shown = Rc::ui(value);
            throw qvt::Error(ok ? QStringLiteral("页数 %1 超过 %2").arg(shown).arg(MaxSectionPages)
                                : QStringLiteral("'%1' is not a valid integer value").arg(shown),
                             "EConvertError");
        }
        return count;
    }
    return 0;
}

bool readsAsDescription(const QList<QByteArray>& lines) {
    // Unlike number, this looks only at each key's first line, checks no range and never throws:
    // "+12" passes, while "+" alone or "12a" does not.
    for (const QByteArrayView key : CountKeys) {
        const auto line = std::find_if(lines.begin(), lines.end(),
                                       [key](const QByteArray& l) { return l.startsWith(key); });
        if (line == lines.end())
            continue;
        QByteArray value = line->mid(key.size() + 1).trimmed();
        if (value.startsWith('+') || value.startsWith('-'))
            value.remove(0, 1);
        if (!value.isEmpty() &&
            std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return true;
    }
    return false;
}

QStringList pageList(const QString& baseAddress, const QList<QByteArray>& lines) {
    const qint32 text = number(lines, "text_number");
    const qint32 content = number(lines, "content_number");
    const qint32 foreCover = number(lines, "fore_cover_number");
    const qint32 preface = number(lines, "preface_number");
    const qint32 backCover = number(lines, "back_cover_number");

    // The order of this table, not the order the counts were read in, fixes the page order.
    const std::pair<QChar, qint32> sections[] = {{QLatin1Char('A'), foreCover},
                                                 {QLatin1Char('B'), preface},
                                                 {QLatin1Char('Z'), backCover},
                                                 {QLatin1Char('C'), content},
                                                 {QLatin1Char('T'), text}};
    QStringList pages;
    pages.reserve(qsizetype(text) + content + foreCover + preface + backCover);
    for (const auto& [letter, count] : sections) {
        for (qint32 page = 1; page <= count; ++page) {
            QString address;
            // Each address is reserved at its final length, so it is built with a single
            // allocation.
            address.reserve(baseAddress.size() + PageNameLength);
            address.append(baseAddress);
            appendPageName(address, letter, page);
            pages.append(std::move(address));
        }
    }
    return pages;
}

} // namespace bookinfo
