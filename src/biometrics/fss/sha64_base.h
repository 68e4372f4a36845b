#pragma once

#include "biometrics/fss/hash_alg.h"

namespace florentis {

// Buffering, padding and output shared by the SHA algorithms on 64-bit words (128-byte
// blocks, 128-bit big-endian message length).
class sha64_base : public hash_alg {
public:
    void update(const std::uint8_t* bytes, std::size_t length) override;
    void final(std::vector<std::uint8_t>& digest) override;
    void dump(std::ostream& out) const override;

protected:
    explicit sha64_base(std::size_t digest_bytes);
    virtual void process_blocks(const std::uint8_t* blocks, std::size_t count) = 0;
    void reset(const std::uint64_t* initial);

    std::uint64_t m_state[8] = {};

private:
    std::uint8_t m_block[128] = {};
    std::size_t m_fill = 0;
    std::uint64_t m_length = 0;  // bytes hashed so far
    std::size_t m_digest_bytes;
};

}  // namespace florentis
