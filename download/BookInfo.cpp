#include "download/BookInfo.h"

#include "platform/Error.h"
#include "texts/Rc.h"

#include <utility>

namespace bookinfo {

namespace {

QString pageName(QChar section, qint32 page) {
    const QString digits = QStringLiteral("00000000") + QString::number(page);
    return section + digits.right(5) + QStringLiteral("_00.QVT");
}

} // namespace

QList<QByteArray> splitLines(const QByteArray& content) {
    QList<QByteArray> lines = content.split('\n');
    // A final line break ends the last line rather than starting another.
    if (content.endsWith('\n'))
        lines.removeLast();
    for (QByteArray& line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    return lines;
}

qint32 number(const QList<QByteArray>& lines, QByteArrayView key) {
    for (const QByteArray& line : lines) {
        if (!line.startsWith(key))
            continue;
        const QByteArray value = line.mid(key.size() + 1).trimmed();
        // The number reader stops at a zero byte; what follows it must not go unnoticed.
        bool ok = !value.contains('\0');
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

bool namesPageCounts(const QList<QByteArray>& lines) {
    static const QByteArrayView keys[] = {"text_number", "content_number", "fore_cover_number",
                                          "preface_number", "back_cover_number"};
    for (const QByteArray& line : lines)
        for (const QByteArrayView key : keys)
            if (line.startsWith(key))
                return true;
    return false;
}

QStringList pageList(const QString& baseAddress, const QList<QByteArray>& lines) {
    const qint32 text = number(lines, "text_number");
    const qint32 content = number(lines, "content_number");
    const qint32 foreCover = number(lines, "fore_cover_number");
    const qint32 preface = number(lines, "preface_number");
    const qint32 backCover = number(lines, "back_cover_number");

    const std::pair<QChar, qint32> sections[] = {{QLatin1Char('A'), foreCover},
                                                 {QLatin1Char('B'), preface},
                                                 {QLatin1Char('Z'), backCover},
                                                 {QLatin1Char('C'), content},
                                                 {QLatin1Char('T'), text}};
    QStringList pages;
    for (const auto& [letter, count] : sections) {
        for (qint32 page = 1; page <= count; ++page)
            pages.append(baseAddress + pageName(letter, page));
    }
    return pages;
}

} // namespace bookinfo
