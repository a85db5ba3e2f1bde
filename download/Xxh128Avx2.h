#pragma once

#include <cstddef>
#include <cstdint>

// XXH3 with 128 bits computed with AVX2, for a page just received. The library's own choice on a
// processor with AVX-512 takes the wide units, which slow the core's clock for the network and
// file work around each page: a download paid about a tenth more CPU time for it. Built only
// where QVT_XXH128_AVX2 is defined, and called only once the processor is known to have AVX2:
// its file is compiled for AVX2.
namespace xxh128avx2 {

struct Hash {
    std::uint64_t high;
    std::uint64_t low;
};
Hash hash(const void* data, std::size_t length);

} // namespace xxh128avx2
