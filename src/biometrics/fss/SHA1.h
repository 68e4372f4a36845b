/*
 * Adds the SHA-1 start state and block function to sha32_base, with 20-byte digests.
 */
#pragma once

#include "biometrics/fss/sha32_base.h"

namespace florentis {

// SHA-1 (FIPS 180-4).
class SHA1 : public sha32_base {
public:
    SHA1();
    void init() override;

protected:
    void process_blocks(const std::uint8_t* blocks, std::size_t count) override;
};

}  // namespace florentis
