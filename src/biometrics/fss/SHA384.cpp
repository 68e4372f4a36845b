/*
 * Supplies what sets SHA-384 apart from the SHA-512 code it inherits: eight starting words and a
 * digest length of 48 bytes.
 */
#include "biometrics/fss/SHA384.h"

namespace florentis {

namespace {
constexpr std::uint64_t k_initial[8] = {
    0xcbbb9d5dc1059ed8ULL, 0x629a292a367cd507ULL, 0x9159015a3070dd17ULL, 0x152fecd8f70e5939ULL,
    0x67332667ffc00b31ULL, 0x8eb44a8768581511ULL, 0xdb0c2e0d64f98fa7ULL, 0x47b5481dbefa4fa4ULL,
};
}  // namespace

SHA384::SHA384() : SHA512(48)
{
    // The SHA512 constructor cannot reach this class's init, since virtual calls there stop at the
    // base, so the starting words are loaded here.
    init();
}

void SHA384::init()
{
    reset(k_initial);
}

}  // namespace florentis
