#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <array>

// Converts GB2312 text to BIG5 and back, pair by pair, through two tables compiled into the
// program. Bytes that do not form a pair pass through, so the result is as long as the input.
class TZQGBBIG5 final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TZQGBBIG5)

public:
    // Texts longer than this convert to the empty text.
    static constexpr qsizetype MaxTextLength = 65536;

    // Loads :/CUSTOM/GBFONT and :/CUSTOM/BIGFONT; throws qvt::Error when either is missing or
    // has the wrong size.
    explicit TZQGBBIG5(QObject* owner = nullptr);
    // The same from other table files.
    TZQGBBIG5(QObject* owner, const QString& gbTablePath, const QString& big5TablePath);
    ~TZQGBBIG5() override;

    // Both convert up to the first zero byte of s.
    QByteArray GB2BIG5(const QByteArray& s) const;
    QByteArray BIG52GB(const QByteArray& s) const;

private:
    using Cell = std::array<char, 2>;

    // Lead bytes 0xA1 to 0xFF on 89 rows (0xAA to 0xAF share the rows of 0xB0 to 0xB5), trail
    // bytes 0xA1 to 0xFF.
    static constexpr int GbRows = 89;
    static constexpr int GbRowCells = 95;
    // Lead bytes 0xA1 to 0xFF, trail bytes 0x40 to 0xFE; a trail byte 0xFF reaches into the
    // next row, and the pair 0xFF 0xFF into one spare cell that stays zero.
    static constexpr int Big5Rows = 95;
    static constexpr int Big5RowCells = 191;

    // Cells never filled stay zero and convert to two zero bytes.
    std::array<Cell, GbRows * GbRowCells> FGBTable{};
    std::array<Cell, Big5Rows * Big5RowCells + 1> FBIG5Table{};
};
