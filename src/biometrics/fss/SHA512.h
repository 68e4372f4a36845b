/*
 * Plugs SHA-512 into sha64_base by overriding init and process_blocks; the protected constructor
 * lets SHA384 choose its own digest length.
 */
#pragma once

#include "biometrics/fss/sha64_base.h"

namespace florentis {

// SHA-512 (FIPS 180-4).
class SHA512 : public sha64_base {
public:
    SHA512();
    void init() override;

protected:
    explicit SHA512(std::size_t digest_bytes);
    void process_blocks(const std::uint8_t* blocks, std::size_t count) override;
};

}  // namespace florentis
