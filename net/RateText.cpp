#include "net/RateText.h"

std::optional<qint64> parseRate(QStringView text) {
    qsizetype at = 0;
    // Digits beyond these cannot make a rate below MaxRate, and would overflow the sums below.
    constexpr qsizetype MostWholeDigits = 13;
    constexpr qsizetype MostFractionDigits = 9;
    qint64 whole = 0;
    qsizetype wholeDigits = 0;
    qsizetype significantDigits = 0; // after the first that is not 0
    for (; at < text.size() && text[at].isDigit() && text[at].unicode() < 0x80; ++at) {
        ++wholeDigits;
        if (whole > 0 && ++significantDigits > MostWholeDigits)
            return std::nullopt;
        whole = whole * 10 + (text[at].unicode() - u'0');
    }
    qint64 fraction = 0;
    qint64 fractionScale = 1;
    qsizetype fractionDigits = 0;
    if (at < text.size() && text[at] == u'.') {
        ++at;
        for (; at < text.size() && text[at].isDigit() && text[at].unicode() < 0x80; ++at) {
            if (++fractionDigits > MostFractionDigits)
                continue; // finer than a byte in a gigabyte: it changes nothing
            fraction = fraction * 10 + (text[at].unicode() - u'0');
            fractionScale *= 10;
        }
        if (fractionDigits == 0)
            return std::nullopt;
    }
    if (wholeDigits == 0 && fractionDigits == 0)
        return std::nullopt;

    qint64 unit = 1;
    if (at < text.size()) {
        switch (text[at].unicode()) {
        case u'k':
        case u'K':
            unit = qint64(1) << 10;
            break;
        case u'm':
        case u'M':
            unit = qint64(1) << 20;
            break;
        case u'g':
        case u'G':
            unit = qint64(1) << 30;
            break;
        default:
            return std::nullopt;
        }
        ++at;
    }
    if (at != text.size())
        return std::nullopt;

    // whole < 10^13 and unit <= 2^30 would overflow together: compare before multiplying.
    if (whole > rate::MaxRate / unit)
        return std::nullopt;
    // fraction < 10^9 and unit <= 2^30: the product stays below 2^60.
    const qint64 bytes = whole * unit + fraction * unit / fractionScale;
    if (bytes > rate::MaxRate)
        return std::nullopt;
    // "0.1" is not "no limit", and no byte per second is no rate.
    if (bytes == 0 && (whole != 0 || fraction != 0))
        return std::nullopt;
    return bytes;
}
