/*
 * Runs the whole digest cycle for one kind on top of the steps inherited from the base class.
 * create covers the streams the store holds now and saves their list; verify replays the saved
 * list and compares the digests. hash_streams reaches the hash through hash_block.
 */
#include "biometrics/fss/store_integrity_type.h"

#include "biometrics/fss/blob_type_stream.h"
#include "biometrics/fss/stream_store.h"

namespace florentis {

store_integrity_type::store_integrity_type(stream_store& store, std::uint32_t kind, std::uint32_t stream_id)
    : store_integrity(store, stream_id), m_kind(kind), m_hash(hash_for_kind(kind))
{
}

void store_integrity_type::hash_block(const std::uint8_t* bytes, std::size_t length)
{
    if (m_hash)
        m_hash->update(bytes, length);
}

int store_integrity_type::create()
{
    if (!m_hash)
        return 1;
    collect(false);
    m_hash->init();
    hash_streams();
    std::vector<std::uint8_t> digest;
    m_hash->final(digest);
    return write_integrity(m_kind, digest);
}

int store_integrity_type::verify()
{
    const auto* integrity = dynamic_cast<const blob_type_stream*>(m_store.stream_for_read(m_stream_id));
    if (!integrity)
        return 2;
    // Tested before m_hash, so a stream of another kind gives 3 even when this kind has no hash.
    if (integrity->type() != m_kind)
        return 3;
    if (!m_hash)
        return 1;
    const std::vector<std::uint8_t> stored = integrity->bytes();
    // The saved order matters, because the same payloads hashed in another order give another
    // digest.
    collect(true);
    m_hash->init();
    hash_streams();
    std::vector<std::uint8_t> digest;
    m_hash->final(digest);
    return digest == stored ? 0 : 1;
}

}  // namespace florentis
