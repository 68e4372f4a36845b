/*
 * Gives SHA256 a different start state and a digest length of 28 bytes; the block processing is
 * inherited unchanged.
 */
#include "biometrics/fss/SHA224.h"

namespace florentis {

namespace {
constexpr std::uint32_t k_initial[8] = {0xc1059ed8, 0x367cd507, 0x3070dd17, 0xf70e5939,
                                        0xffc00b31, 0x68581511, 0x64f98fa7, 0xbefa4fa4};
}  // namespace

SHA224::SHA224() : SHA256(28)
{
    init();
}

void SHA224::init()
{
    reset(k_initial, 8);
}

}  // namespace florentis
