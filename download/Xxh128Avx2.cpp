// Compiled for AVX2 (see CMakeLists.txt): nothing here may run before the caller has checked
// that the processor has it.
#include "download/Xxh128Avx2.h"

#if defined(QVT_XXH128_AVX2)

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace xxh128avx2 {

Hash hash(const void* data, std::size_t length) {
    const XXH128_hash_t hash = XXH3_128bits(data, length);
    return {hash.high64, hash.low64};
}

} // namespace xxh128avx2

#endif
