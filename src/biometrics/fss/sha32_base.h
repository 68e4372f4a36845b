#pragma once

#include "biometrics/fss/hash_alg.h"

namespace florentis {

// Buffering, padding and output shared by the SHA algorithms on 32-bit words (64-byte
// blocks, 64-bit big-endian message length).
class sha32_base : public hash_alg {
public:
    void update(const std::uint8_t* bytes, std::size_t length) override;
    void final(std::vector<std::uint8_t>& digest) override;
    void dump(std::ostream& out) const override;

protected:
    explicit sha32_base(std::size_t digest_bytes);
    // Processes whole 64-byte blocks into m_state.
    virtual void process_blocks(const std::uint8_t* blocks, std::size_t count) = 0;
    void reset(const std::uint32_t* initial, std::size_t words);

    std::uint32_t m_state[8] = {};
    std::size_t m_state_words = 8;

private:
    std::uint8_t m_block[64] = {};
    std::size_t m_fill = 0;
    std::uint64_t m_length = 0;  // bytes hashed so far
    std::size_t m_digest_bytes;
};

}  // namespace florentis
