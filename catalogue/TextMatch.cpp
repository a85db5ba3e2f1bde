/*
 * Compares, upper-cases and searches byte texts of a double-byte code page one character at a
 * time. Each walk moves two bytes at a lead byte and one otherwise, so a trail byte is never
 * folded or taken as the start of a match.
 */
#include "catalogue/TextMatch.h"

namespace textmatch {

namespace {

// Only a to z change; lead and trail bytes (0x81 and up, as chars) come back unchanged.
inline char foldLatin(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Compares the first n bytes of both, which the caller guarantees exist.
bool sameIgnoringLatinCase(const char* a, const char* b, qsizetype n) {
    qsizetype i = 0;
    while (i < n) {
        const char ca = a[i];
        // A double-byte character must match exactly in both bytes. The i + 1 < n test keeps the
        // compare within n when a lead byte is the last compared byte.
        if (isLeadByte(ca)) {
            if (ca != b[i])
                return false;
            if (i + 1 < n && a[i + 1] != b[i + 1])
                return false;
            i += 2;
        } else {
            if (foldLatin(ca) != foldLatin(b[i]))
                return false;
            ++i;
        }
    }
    return true;
}

} // namespace

// A lead byte that would need two bytes where one is left stops the count: with a double-byte
// character, then 'A', a width of 1 gives 0 and a width of 2 gives 2. A lead byte at the very end
// of text counts as one byte.
qsizetype fittingLength(QByteArrayView text, qsizetype width) {
    if (text.size() <= width)
        return text.size();
    qsizetype i = 0;
    while (i < width) {
        const qsizetype step = isLeadByte(text[i]) && i + 1 < text.size() ? 2 : 1;
        if (i + step > width)
            break;
        i += step;
    }
    return i;
}

bool equalsIgnoringLatinCase(QByteArrayView text, QByteArrayView other) {
    return text.size() == other.size() &&
           sameIgnoringLatinCase(text.data(), other.data(), text.size());
}

bool startsWithIgnoringLatinCase(QByteArrayView text, QByteArrayView prefix) {
    if (prefix.size() > text.size())
        return false;
    if (!sameIgnoringLatinCase(text.data(), prefix.data(), prefix.size()))
        return false;
    // A prefix that ends inside one of text's characters is not a prefix of whole characters.
    qsizetype i = 0;
    // Steps through text's characters up to the prefix's length. For text of two double-byte
    // characters and a 3-byte prefix, i goes 0, 2, 4 and 4 is not 3, so the answer is false.
    while (i < prefix.size())
        i += isLeadByte(text[i]) ? 2 : 1;
    return i == prefix.size();
}

void latinUpperInto(QByteArrayView text, QByteArray& out) {
    // out is sized to the input, so a buffer kept by the caller is reused.
    out.resize(text.size());
    char* o = out.data();
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        const char c = text[i];
        if (isLeadByte(c) && i + 1 < n) {
            o[i] = c;
            o[i + 1] = text[i + 1];
            i += 2;
        } else {
            o[i] = foldLatin(c);
            ++i;
        }
    }
}

QByteArray latinUpper(QByteArrayView text) {
    QByteArray out;
    latinUpperInto(text, out);
    return out;
}

// boundary only moves forward, so the text is walked once in all.
bool containsCharacters(QByteArrayView text, QByteArrayView needle) {
    qsizetype boundary = 0;
    qsizetype from = 0;
    for (;;) {
        const qsizetype hit = text.indexOf(needle, from);
        if (hit < 0)
            return false;
        // A hit inside a character, say at byte 1 after a lead byte at 0, moves boundary to 2. The
        // search then goes on from there. An empty needle hits at 0, which is a boundary, so it
        // returns true at once.
        while (boundary < hit)
            boundary += isLeadByte(text[boundary]) ? 2 : 1;
        if (boundary == hit)
            return true;
        from = boundary;
    }
}

} // namespace textmatch
