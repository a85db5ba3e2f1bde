// Any bytes through both converter directions: the result always has the input's length up
// to its first zero byte, or is empty beyond the longest text converted.
#include "convert/TZQGBBIG5.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const TZQGBBIG5* converter = new TZQGBBIG5();
    const QByteArray text(reinterpret_cast<const char*>(data), qsizetype(size));
    const qsizetype zero = text.indexOf('\0');
    const qsizetype length = zero < 0 ? text.size() : zero;
    const qsizetype expected = length > TZQGBBIG5::MaxTextLength ? 0 : length;
    if (converter->GB2BIG5(text).size() != expected)
        __builtin_trap();
    if (converter->BIG52GB(text).size() != expected)
        __builtin_trap();
    return 0;
}
