#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "biometrics/fss/stream_enumerator.h"

namespace florentis {

class stream_store;

// The integrity stream of a store: a blob-type stream (by default id 2) whose type is the
// integrity kind and whose bytes are a digest over the payloads of the covered streams,
// concatenated in the order of the dependency entry stream 1 keeps for it. The digest thus
// survives the order reversal of a copy or of parsing and serialising again.
class store_integrity : public stream_enumerator {
public:
    static constexpr std::uint32_t default_stream_id = 2;

    store_integrity(stream_store& store, std::uint32_t stream_id);

    // Keeps every id except the integrity stream's and 1.
    void visit(std::uint32_t id) override;
    virtual void hash_block(const std::uint8_t* bytes, std::size_t length) = 0;

    // The covered ids: every id of the store, newest first (from_dependencies false), or
    // the stored dependency entry of the integrity stream (true; empty when there is none).
    void collect(bool from_dependencies);
    // Hashes each covered stream's payload in list order; absent ids are skipped.
    void hash_streams();
    // Stores kind and digest in the integrity stream (created when missing) and the covered
    // ids as its dependency entry. 0.
    int write_integrity(std::uint32_t kind, const std::vector<std::uint8_t>& digest);
    // The stored kind and digest; false when there is no readable integrity stream.
    bool read(std::uint32_t& kind, std::vector<std::uint8_t>& digest);

    const std::vector<std::uint32_t>& ids() const { return m_ids; }

protected:
    stream_store& m_store;
    std::uint32_t m_stream_id;
    std::vector<std::uint32_t> m_ids;
};

// The type of the blob-type stream with that id; false when there is none.
bool read_integrity_kind(stream_store& store, std::uint32_t& kind, std::uint32_t id);

}  // namespace florentis
