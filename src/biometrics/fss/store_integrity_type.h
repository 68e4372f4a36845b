#pragma once

#include <memory>

#include "biometrics/fss/hash_alg.h"
#include "biometrics/fss/store_integrity.h"

namespace florentis {

// Integrity of one kind (SHA-256 by default): creates and verifies the integrity stream.
class store_integrity_type : public store_integrity {
public:
    store_integrity_type(stream_store& store, std::uint32_t kind = integrity_kind_sha256,
                         std::uint32_t stream_id = default_stream_id);

    void hash_block(const std::uint8_t* bytes, std::size_t length) override;

    // Hashes every stream but 1 and the integrity stream, newest first, and stores the
    // digest with its dependency entry: 0; 1 (nothing written) for a kind without a hash.
    int create();
    // 0 the digest matches; 1 it does not (or the kind has no hash); 2 no readable
    // integrity stream; 3 its type is not this kind.
    int verify();

private:
    std::uint32_t m_kind;
    std::unique_ptr<hash_alg> m_hash;
};

}  // namespace florentis
