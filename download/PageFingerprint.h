#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <array>
#include <memory>

struct XXH3_state_s;

// The fingerprint of a page's bytes: XXH3 with 128 bits, written as 32 lower-case hex digits.
// Fed piece by piece as the bytes pass, so no file is read twice to learn it.
class PageFingerprint final {
public:
    static constexpr qsizetype HexLength = 32;
    // The hex digits without an allocation, for a caller that writes them on at once.
    using Text = std::array<char, HexLength>;

    PageFingerprint();
    ~PageFingerprint();
    PageFingerprint(const PageFingerprint&) = delete;
    PageFingerprint& operator=(const PageFingerprint&) = delete;

    void reset();
    void add(QByteArrayView bytes);
    // Of everything added since the last reset.
    QByteArray hex() const;
    Text text() const;

    static QByteArray of(QByteArrayView bytes);
    static Text textOf(QByteArrayView bytes);
    // The same, of a page just received, between the network's and the files' work: see
    // Xxh128Avx2.h.
    static Text textOfReceived(QByteArrayView bytes);

    // The 16 lower-case hex digits of value, most significant first, at to; returns their end.
    static char* putHex(char* to, quint64 value);

private:
    struct StateDeleter {
        void operator()(XXH3_state_s* state) const;
    };
    std::unique_ptr<XXH3_state_s, StateDeleter> state_;
};
