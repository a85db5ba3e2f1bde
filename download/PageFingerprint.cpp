#include "download/PageFingerprint.h"

#include <xxhash.h>
// The library's plain functions stay with the instructions every x86-64 has; its dispatching
// ones take AVX2 where the processor has it, three times fewer instructions per page.
#if (defined(__x86_64__) || defined(_M_X64)) && __has_include(<xxh_x86dispatch.h>)
#include <xxh_x86dispatch.h>
#endif

#include <cstring>
#include <new>

namespace {

// The canonical (big-endian) spelling, high half first, two digits per byte from a table.
PageFingerprint::Text digitsOf(XXH128_hash_t hash) {
    static constexpr auto Pairs = [] {
        constexpr char Digits[] = "0123456789abcdef";
        std::array<char, 512> pairs{};
        for (int byte = 0; byte < 256; ++byte) {
            pairs[2 * byte] = Digits[byte >> 4];
            pairs[2 * byte + 1] = Digits[byte & 0xf];
        }
        return pairs;
    }();
    PageFingerprint::Text text;
    for (int i = 0; i < 8; ++i) {
        const auto high = unsigned(hash.high64 >> (56 - 8 * i)) & 0xff;
        const auto low = unsigned(hash.low64 >> (56 - 8 * i)) & 0xff;
        std::memcpy(&text[2 * i], &Pairs[2 * high], 2);
        std::memcpy(&text[16 + 2 * i], &Pairs[2 * low], 2);
    }
    return text;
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

PageFingerprint::Text PageFingerprint::textOf(QByteArrayView bytes) {
    return digitsOf(XXH3_128bits(bytes.data(), std::size_t(bytes.size())));
}
