/*
 * Loads both tables, each checked for its exact size, into arrays of two-byte cells. It then
 * converts in one pass that swaps each recognised pair for its cell and copies all other bytes.
 * The two directions differ only in which bytes start a pair and how a pair maps to a cell.
 */
#include "convert/TZQGBBIG5.h"

#include "platform/Error.h"

#include <QFile>

#include <cstring>

namespace {

// 88 rows of 94 two-byte cells.
constexpr qsizetype GbFontSize = 88 * 94 * 2;
// 94 rows of 191 two-byte cells.
constexpr qsizetype BigFontSize = 94 * 191 * 2;

// Throwing on any size mismatch lets the constructor copy a fixed number of bytes without further
// checks.
QByteArray readTable(const QString& path, qsizetype expectedSize) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw qvt::Error(QStringLiteral("The conversion table %1 cannot be read: %2")
                             .arg(path, file.errorString()));
    const QByteArray bytes = file.readAll();
    if (bytes.size() != expectedSize)
        throw qvt::Error(QStringLiteral("The conversion table %1 holds %2 bytes instead of %3")
                             .arg(path)
                             .arg(bytes.size())
                             .arg(expectedSize));
    return bytes;
}

// The walk shared by both directions: one pass, one lookup per pair, one allocation.
template <typename IsPair, typename CellOf>
QByteArray convertPairs(const QByteArray& s, IsPair isPair, CellOf cellOf) {
    const auto* text = s.constData();
    const void* zero = std::memchr(text, 0, static_cast<std::size_t>(s.size()));
    // Only the bytes before the first zero count, and the length limit is checked against that
    // count.
    const qsizetype n = zero ? static_cast<const char*>(zero) - text : s.size();
    if (n > TZQGBBIG5::MaxTextLength)
        return {};

    // Left uninitialised because every step writes exactly the bytes it consumes, so all n bytes
    // get written.
    QByteArray result(n, Qt::Uninitialized);
    const auto* in = reinterpret_cast<const unsigned char*>(text);
    char* out = result.data();
    qsizetype i = 0;
    while (i < n) {
        const unsigned c1 = in[i];
        // A lead byte in the last position pairs with 0, which neither direction accepts, so it is
        // copied on its own.
        const unsigned c2 = i + 1 < n ? in[i + 1] : 0u;
        if (isPair(c1, c2)) {
            std::memcpy(out + i, cellOf(c1, c2).data(), 2);
            i += 2;
        } else {
            out[i] = static_cast<char>(c1);
            ++i;
        }
    }
    return result;
}

} // namespace

TZQGBBIG5::TZQGBBIG5(QObject* owner)
    : TZQGBBIG5(owner, QStringLiteral(":/CUSTOM/GBFONT"), QStringLiteral(":/CUSTOM/BIGFONT")) {}

TZQGBBIG5::TZQGBBIG5(QObject* owner, const QString& gbTablePath, const QString& big5TablePath)
    : QObject(owner) {
    const QByteArray gbFont = readTable(gbTablePath, GbFontSize);
    const QByteArray bigFont = readTable(big5TablePath, BigFontSize);

    const char* next = bigFont.constData();
    for (int lead = 0xA1; lead <= 0xFE; ++lead) {
        for (int trail = 0x40; trail <= 0xFE; ++trail, next += 2)
            std::memcpy(FBIG5Table[(lead - 0xA1) * Big5RowCells + (trail - 0x40)].data(), next, 2);
    }
    next = gbFont.constData();
    // Fills rows 0 to 87 with 94 cells each; row 88 and the last cell of every row stay zero.
    for (int row = 0; row <= 87; ++row) {
        for (int trail = 0xA1; trail <= 0xFE; ++trail, next += 2)
            std::memcpy(FGBTable[row * GbRowCells + (trail - 0xA1)].data(), next, 2);
    }
}

TZQGBBIG5::~TZQGBBIG5() = default;

QByteArray TZQGBBIG5::GB2BIG5(const QByteArray& s) const {
    return convertPairs(
        s, [](unsigned c1, unsigned c2) { return c1 >= 0xA1 && c2 >= 0xA1; },
        [this](unsigned c1, unsigned c2) -> const Cell& {
            // The pair 0xB0 0xA1 lands on row 9, cell 855, and a lead byte of 0xAA reaches row 9
            // as well.
            const unsigned row = c1 < 0xB0 ? c1 - 0xA1 : c1 - 0xA7;
            return FGBTable[row * GbRowCells + (c2 - 0xA1)];
        });
}

QByteArray TZQGBBIG5::BIG52GB(const QByteArray& s) const {
    return convertPairs(
        s, [](unsigned c1, unsigned c2) { return c1 >= 0xA1 && c2 >= 0x40; },
        [this](unsigned c1, unsigned c2) -> const Cell& {
            return FBIG5Table[(c1 - 0xA1) * Big5RowCells + (c2 - 0x40)];
        });
}
