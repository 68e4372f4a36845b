#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <vector>

namespace florentis {

// A message digest of the container library (the published MD5 and SHA algorithms).
class hash_alg {
public:
    virtual ~hash_alg();
    // Back to the algorithm's initial state.
    virtual void init() = 0;
    virtual void update(const std::uint8_t* bytes, std::size_t length) = 0;
    // Pads, replaces digest with the result and starts over, so the object can hash the next
    // message at once.
    virtual void final(std::vector<std::uint8_t>& digest) = 0;
    // Debug text of the internal state.
    virtual void dump(std::ostream& out) const = 0;
};

// Algorithm codes of create_hash.
enum hash_code : std::uint32_t {
    hash_md5 = 1,
    hash_sha1 = 2,
    hash_sha224 = 3,
    hash_sha256 = 4,
    hash_sha384 = 5,
    hash_sha512 = 6,
};

// A new hash for an algorithm code; null for any other code.
std::unique_ptr<hash_alg> create_hash(std::uint32_t code);

// Integrity kinds as stored in an integrity stream, each naming an algorithm code. Kind 2
// has no entry; kind 0 stands for no hash.
struct integrity_kind {
    std::uint32_t kind;
    std::uint32_t code;
};
extern const integrity_kind integrity_kind_table[7];
constexpr std::uint32_t integrity_kind_sha256 = 5;

// The hash of an integrity kind; null for kind 0 and for kinds not in the table.
std::unique_ptr<hash_alg> hash_for_kind(std::uint32_t kind);

}  // namespace florentis
