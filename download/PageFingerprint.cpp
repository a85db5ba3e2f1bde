#include "download/PageFingerprint.h"

#include <xxhash.h>
// The library's plain functions stay with the instructions every x86-64 has; its dispatching
// ones take AVX2 where the processor has it, three times fewer instructions per page.
#if (defined(__x86_64__) || defined(_M_X64)) && __has_include(<xxh_x86dispatch.h>)
#include <xxh_x86dispatch.h>
#endif

#include <new>

namespace {

QByteArray hexOf(XXH128_hash_t hash) {
    XXH128_canonical_t canonical;
    XXH128_canonicalFromHash(&canonical, hash);
    return QByteArray(reinterpret_cast<const char*>(canonical.digest), sizeof canonical.digest)
        .toHex();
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
    return hexOf(XXH3_128bits_digest(state_.get()));
}

QByteArray PageFingerprint::of(QByteArrayView bytes) {
    return hexOf(XXH3_128bits(bytes.data(), std::size_t(bytes.size())));
}
