// Compiled with AVX2 enabled (see CMakeLists.txt) where the compiler allows it: nothing here may
// run before available() has said yes.
#include "download/Xxh128Avx2.h"

#if defined(QVT_XXH128_AVX2)
#define XXH_INLINE_ALL
#include <xxhash.h>
#else
#include <xxhash.h>
#endif

namespace xxh128avx2 {

bool available() {
#if defined(QVT_XXH128_AVX2)
    static const bool supported = __builtin_cpu_supports("avx2");
    return supported;
#else
    return false;
#endif
}

Hash hash(const void* data, std::size_t length) {
    const XXH128_hash_t hash = XXH3_128bits(data, length);
    return {hash.high64, hash.low64};
}

} // namespace xxh128avx2
