#include "download/PageFingerprint.h"

#include "download/Xxh128Avx2.h"

#include <QtEndian>

#include <xxhash.h>
// The library's plain functions stay with the instructions every x86-64 has; its dispatching
// ones take AVX2 where the processor has it, three times fewer instructions per page.
#if (defined(__x86_64__) || defined(_M_X64)) && __has_include(<xxh_x86dispatch.h>)
#include <xxh_x86dispatch.h>
#endif

#include <cstring>
#include <new>

namespace {

// The canonical (big-endian) spelling, high half first.
PageFingerprint::Text digitsOf(XXH128_hash_t hash) {
    PageFingerprint::Text text;
    PageFingerprint::putHex(PageFingerprint::putHex(text.data(), hash.high64), hash.low64);
    return text;
}

// Eight digits at once: each nibble of value spread into a byte of its own, least significant
// first, then made a digit without a branch. Spelt for every page stored, twice.
quint64 digitBytes(quint32 value) {
    quint64 nibbles = value;
    nibbles = (nibbles | nibbles << 16) & 0x0000ffff0000ffffULL;
    nibbles = (nibbles | nibbles << 8) & 0x00ff00ff00ff00ffULL;
    nibbles = (nibbles | nibbles << 4) & 0x0f0f0f0f0f0f0f0fULL;
    // 1 in each byte whose nibble is 10 or more: adding 6 carries it into the byte's bit 4.
    const quint64 letters = ((nibbles + 0x0606060606060606ULL) >> 4) & 0x0101010101010101ULL;
    return nibbles + 0x3030303030303030ULL + letters * quint64('a' - '0' - 10);
}

QByteArray hexOf(const PageFingerprint::Text& text) {
    return QByteArray(text.data(), qsizetype(text.size()));
}

} // namespace

void PageFingerprint::StateDeleter::operator()(XXH3_state_s* state) const {
    XXH3_freeState(state);
}

PageFingerprint::PageFingerprint()
    : state_(XXH3_createState()) {
    if (!state_)
        throw std::bad_alloc();
    reset();
}

PageFingerprint::~PageFingerprint() = default;

void PageFingerprint::reset() {
    XXH3_128bits_reset(state_.get());
}

void PageFingerprint::add(QByteArrayView bytes) {
    XXH3_128bits_update(state_.get(), bytes.data(), std::size_t(bytes.size()));
}

QByteArray PageFingerprint::hex() const {
    return hexOf(text());
}

PageFingerprint::Text PageFingerprint::text() const {
    return digitsOf(XXH3_128bits_digest(state_.get()));
}

QByteArray PageFingerprint::of(QByteArrayView bytes) {
    return hexOf(textOf(bytes));
}

char* PageFingerprint::putHex(char* to, quint64 value) {
    // The least significant digit was spread into the first byte: the bytes go big-endian.
    const quint64 high = qToBigEndian(digitBytes(quint32(value >> 32)));
    const quint64 low = qToBigEndian(digitBytes(quint32(value)));
    std::memcpy(to, &high, 8);
    std::memcpy(to + 8, &low, 8);
    return to + 16;
}

PageFingerprint::Text PageFingerprint::textOfReceived(QByteArrayView bytes) {
#if defined(QVT_XXH128_AVX2)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) {
        const xxh128avx2::Hash hash = xxh128avx2::hash(bytes.data(), std::size_t(bytes.size()));
        return digitsOf(XXH128_hash_t{hash.low, hash.high});
    }
#endif
    return textOf(bytes);
}

PageFingerprint::Text PageFingerprint::textOf(QByteArrayView bytes) {
    return digitsOf(XXH3_128bits(bytes.data(), std::size_t(bytes.size())));
}
