// Feeds arbitrary bytes to the version-resource reader as a whole executable image. Whatever
// it accepts must carry the fixed file information's signature; nothing may be read outside
// the bytes given (AddressSanitizer watches).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "biometrics/fss/version_resource.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // A copy of exactly size bytes, so that a read past the end hits the redzone.
    std::unique_ptr<std::uint8_t[]> image(new std::uint8_t[size ? size : 1]);
    if (size)
        std::memcpy(image.get(), data, size);
    florentis::fixed_file_info info;
    if (florentis::parse_fixed_file_info(image.get(), size, info) == florentis::version_ok) {
        if (info.signature != 0xFEEF04BDu)
            __builtin_trap();
    } else if (info.signature != 0) {
        __builtin_trap();
    }
    return 0;
}
