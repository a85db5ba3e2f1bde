/*
 * Turns a string into GB2312 bytes by encoding it with Qt's stateless GBK codec and then walking
 * the result. Bytes below 0x20 and 0x7F are refused and other ASCII passes. Every remaining byte
 * must start a pair whose lead and trail fall in the ranges checked below.
 */
#include "tools/library-server/Gb2312Text.h"

#include <QStringEncoder>

namespace library {

namespace {

bool isGb2312Lead(unsigned char byte) {
    return byte >= 0xA1 && byte <= 0xF7 && (byte < 0xAA || byte > 0xAF);
}

bool isGb2312Trail(unsigned char byte) {
    return byte >= 0xA1 && byte <= 0xFE;
}

} // namespace

std::optional<QByteArray> toGb2312(const QString& text) {
    QStringEncoder encoder("GBK", QStringConverter::Flag::Stateless);
    QByteArray bytes = encoder.encode(text);
    if (encoder.hasError())
        return std::nullopt;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte < 0x20 || byte == 0x7F)
            return std::nullopt;
        if (byte < 0x80)
            continue;
        // A lead byte always takes the next byte as its trail, so a pair cut off at the end of the
        // text fails.
        if (i + 1 >= bytes.size() || !isGb2312Lead(byte) ||
            !isGb2312Trail(static_cast<unsigned char>(bytes[i + 1])))
            return std::nullopt;
        ++i;
    }
    return bytes;
}

} // namespace library
