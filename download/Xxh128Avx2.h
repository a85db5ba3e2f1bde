#pragma once

#include <cstddef>
#include <cstdint>

// XXH3 with 128 bits computed with AVX2, for a page just received. The library's own choice on a
// processor with AVX-512 takes the wide units, which slow the core's clock for the network and
// file work around each page: a download paid about a tenth more CPU time for it.
namespace xxh128avx2 {

// False where this build or the processor has no AVX2; hash must not be called then.
bool available();

struct Hash {
    std::uint64_t high;
    std::uint64_t low;
};
Hash hash(const void* data, std::size_t length);

} // namespace xxh128avx2
