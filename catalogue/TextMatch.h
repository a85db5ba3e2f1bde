#pragma once

#include <QByteArray>
#include <QByteArrayView>

// Byte texts in a double-byte code page (GB2312/GBK or Big5): a byte from 0x81 to 0xFE starts
// a two-byte character whose second byte may look like an ASCII letter, so every walk here
// steps over whole characters and folds only single-byte Latin letters.
namespace textmatch {

inline bool isLeadByte(char c) {
    const auto b = static_cast<unsigned char>(c);
    return b >= 0x81 && b <= 0xFE;
}

// The length of the longest run of whole characters at the start of text that fits in width
// bytes.
qsizetype fittingLength(QByteArrayView text, qsizetype width);

bool equalsIgnoringLatinCase(QByteArrayView text, QByteArrayView other);
bool startsWithIgnoringLatinCase(QByteArrayView text, QByteArrayView prefix);

// Latin letters a to z made upper case; every other character kept as it is.
QByteArray latinUpper(QByteArrayView text);
void latinUpperInto(QByteArrayView text, QByteArray& out);

// True when needle occurs in text starting at a character boundary, so a double-byte
// character is never matched by its second byte. An empty needle is found everywhere.
bool containsCharacters(QByteArrayView text, QByteArrayView needle);

} // namespace textmatch
