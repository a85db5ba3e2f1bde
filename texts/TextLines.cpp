/*
 * Splits bytes into lines at CR, LF or CR LF, and at LF CR only when the caller asks. A blank line
 * between two adjacent line ends is kept.
 */
#include "texts/TextLines.h"

QByteArrayList splitTextLines(const QByteArray& text, LfCr lfCr) {
    QByteArrayList lines;
    const char* const data = text.constData();
    const qsizetype size = text.size();
    qsizetype start = 0;
    for (qsizetype i = 0; i < size; ++i) {
        const char c = data[i];
        if (c != '\r' && c != '\n')
            continue;
        lines.append(QByteArray(data + start, i - start));
        // For "a\n\rb", a OneLineEnd call yields a and b, while TwoLineEnds yields a, an empty
        // line, then b.
        const bool pairs =
            i + 1 < size && ((c == '\r' && data[i + 1] == '\n') ||
                             (c == '\n' && data[i + 1] == '\r' && lfCr == LfCr::OneLineEnd));
        if (pairs)
            ++i;
        start = i + 1;
    }
    if (start < size)
        lines.append(QByteArray(data + start, size - start));
    return lines;
}
