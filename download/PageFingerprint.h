#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <memory>

struct XXH3_state_s;

// The fingerprint of a page's bytes: XXH3 with 128 bits, written as 32 lower-case hex digits.
// Fed piece by piece as the bytes pass, so no file is read twice to learn it.
class PageFingerprint final {
public:
    PageFingerprint();
    ~PageFingerprint();
    PageFingerprint(const PageFingerprint&) = delete;
    PageFingerprint& operator=(const PageFingerprint&) = delete;

    void reset();
    void add(QByteArrayView bytes);
    // Of everything added since the last reset.
    QByteArray hex() const;

    static QByteArray of(QByteArrayView bytes);
    static constexpr qsizetype HexLength = 32;

private:
    struct StateDeleter {
        void operator()(XXH3_state_s* state) const;
    };
    std::unique_ptr<XXH3_state_s, StateDeleter> state_;
};
