#pragma once

#include "biometrics/fss/hash_alg.h"

namespace florentis {

// MD5 (RFC 1321). A new object is ready to hash.
class MD5 : public hash_alg {
public:
    MD5();
    void init() override;
    void update(const std::uint8_t* bytes, std::size_t length) override;
    void final(std::vector<std::uint8_t>& digest) override;
    void dump(std::ostream& out) const override;

private:
    void transform(const std::uint8_t* block);

    std::uint32_t m_buf[4];
    std::uint32_t m_bits[2];  // message length in bits, low word first
    std::uint8_t m_in[64];
};

}  // namespace florentis
