#pragma once

#include "biometrics/fss/sha32_base.h"

namespace florentis {

// SHA-256 (FIPS 180-4). Blocks go through the processor's SHA instructions where it has
// them, else through portable code; both give the same digests.
class SHA256 : public sha32_base {
public:
    SHA256();
    void init() override;

    // Whether the SHA instructions are used (true by default where the processor has them).
    // Tests and benchmarks switch them off to run the portable code.
    static bool hardware_enabled();
    static void set_hardware_enabled(bool enabled);

protected:
    SHA256(std::size_t digest_bytes);
    void process_blocks(const std::uint8_t* blocks, std::size_t count) override;
};

}  // namespace florentis
