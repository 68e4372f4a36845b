/*
 * Creates digest objects from two separate numberings. Stored integrity kinds are first translated
 * through the table into algorithm codes, which create_hash turns into objects.
 */
#include "biometrics/fss/hash_alg.h"

#include "biometrics/fss/MD5.h"
#include "biometrics/fss/SHA1.h"
#include "biometrics/fss/SHA224.h"
#include "biometrics/fss/SHA256.h"
#include "biometrics/fss/SHA384.h"
#include "biometrics/fss/SHA512.h"

namespace florentis {

hash_alg::~hash_alg() = default;

// Kinds and codes must not be mixed: kind 5 maps to code 4, SHA-256, while passing 5 straight to
// create_hash gives SHA-384.
const integrity_kind integrity_kind_table[7] = {
    {0, 0}, {1, hash_md5}, {3, hash_sha1}, {4, hash_sha224}, {5, hash_sha256}, {6, hash_sha384}, {7, hash_sha512},
};

std::unique_ptr<hash_alg> create_hash(std::uint32_t code)
{
    switch (code) {
        case hash_md5:
            return std::make_unique<MD5>();
        case hash_sha1:
            return std::make_unique<SHA1>();
        case hash_sha224:
            return std::make_unique<SHA224>();
        case hash_sha256:
            return std::make_unique<SHA256>();
        case hash_sha384:
            return std::make_unique<SHA384>();
        case hash_sha512:
            return std::make_unique<SHA512>();
        default:
            return nullptr;
    }
}

std::unique_ptr<hash_alg> hash_for_kind(std::uint32_t kind)
{
    // Kind 0 is found but its code 0 reaches the default case, so it gives null just as an absent
    // kind does.
    for (const integrity_kind& entry : integrity_kind_table)
        if (entry.kind == kind)
            return create_hash(entry.code);
    return nullptr;
}

}  // namespace florentis
