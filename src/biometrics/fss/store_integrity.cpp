/*
 * Gathers the ids a digest covers, feeds their payloads to hash_block, and stores or reads the
 * resulting kind and digest. m_ids links the steps: collect fills it, hash_streams walks it and
 * write_integrity saves it as the dependency entry, so that a later check can hash in the same
 * order. collect therefore has to run before the other two.
 */
#include "biometrics/fss/store_integrity.h"

#include "biometrics/fss/blob_type_stream.h"
#include "biometrics/fss/dependency_stream.h"
#include "biometrics/fss/stream_store.h"

namespace florentis {

store_integrity::store_integrity(stream_store& store, std::uint32_t stream_id) : m_store(store), m_stream_id(stream_id)
{
}

void store_integrity::visit(std::uint32_t id)
{
    // write_integrity changes both of these streams after the hashing, so a digest that covered
    // them would no longer match.
    if (id != m_stream_id && id != dependency_stream::stream_id)
        m_ids.push_back(id);
}

void store_integrity::collect(bool from_dependencies)
{
    m_ids.clear();
    // The saved list does not pass through visit; it is used in its stored order.
    if (from_dependencies)
        m_store.get_dependencies(m_stream_id, m_ids);
    else
        m_store.enumerate(*this);
}

void store_integrity::hash_streams()
{
    for (std::uint32_t id : m_ids)
        if (const std::vector<std::uint8_t>* payload = m_store.encoded_bytes(id))
            hash_block(payload->data(), payload->size());
}

int store_integrity::write_integrity(std::uint32_t kind, const std::vector<std::uint8_t>& digest)
{
    // The cast gives null for a missing stream and also for one of another type.
    auto* integrity = dynamic_cast<blob_type_stream*>(m_store.stream_for_write(m_stream_id));
    std::unique_ptr<stream> created;
    if (!integrity) {
        created = blob_type_stream::create(m_stream_id);
        integrity = static_cast<blob_type_stream*>(created.get());
    }
    integrity->set_type(kind);
    integrity->set_bytes(digest);
    if (created)
        m_store.add_stream(created);  // fails only when the id holds undecodable bytes
    m_store.set_dependencies(m_stream_id, m_ids.data(), static_cast<std::uint32_t>(m_ids.size()));
    return 0;
}

bool store_integrity::read(std::uint32_t& kind, std::vector<std::uint8_t>& digest)
{
    // kind and digest stay unchanged when this finds no blob-type stream.
    const auto* integrity = dynamic_cast<const blob_type_stream*>(m_store.stream_for_read(m_stream_id));
    if (!integrity)
        return false;
    kind = integrity->type();
    digest = integrity->bytes();
    return true;
}

bool read_integrity_kind(stream_store& store, std::uint32_t& kind, std::uint32_t id)
{
    const auto* s = dynamic_cast<const blob_type_stream*>(store.stream_for_read(id));
    if (!s)
        return false;
    kind = s->type();
    return true;
}

}  // namespace florentis
