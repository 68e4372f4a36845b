/*
 * Maps stream ids to factories in one sorted vector shared by the whole process. Registration
 * replaces or inserts an entry, and an insertion sorts the vector again; lookups rely on that
 * order to stop early. The pointers find returns lead into the vector, so a later registration can
 * move or overwrite what they refer to.
 */
#include "biometrics/fss/stream_registry.h"

#include <algorithm>

#include "biometrics/fss/blob_type_stream.h"
#include "biometrics/fss/dependency_stream.h"

namespace florentis {

namespace {
constexpr std::size_t k_growth = 16;
}  // namespace

stream_registry::stream_registry()
{
    m_entries.reserve(k_growth);
}

stream_registry& stream_registry::instance()
{
    static stream_registry registry;
    return registry;
}

void stream_registry::register_stream_type(const entry& type)
{
    for (entry& existing : m_entries) {
        if (existing.id == type.id) {
            existing.factory = type.factory;
            existing.name = type.name;
            return;
        }
    }
    if (m_entries.size() == m_entries.capacity())
        m_entries.reserve(m_entries.capacity() + k_growth);
    m_entries.push_back(type);
    if (m_entries.size() > 1) {
        const auto by_id = [](const entry& a, const entry& b) { return a.id < b.id; };
        std::make_heap(m_entries.begin(), m_entries.end(), by_id);
        std::sort_heap(m_entries.begin(), m_entries.end(), by_id);
    }
}

const stream_registry::entry* stream_registry::find(std::uint32_t id) const
{
    for (const entry& e : m_entries) {
        if (e.id == id)
            return &e;
        // Ids ascend, so a larger one proves the wanted id absent: with 1 and 9 stored, a search
        // for 4 ends at 9.
        if (e.id > id)
            break;
    }
    return nullptr;
}

const char* stream_registry::name_of(std::uint32_t id) const
{
    const entry* e = find(id);
    return e ? e->name : "?";
}

void stream_registry::register_defaults()
{
    // The initialiser of a function-local static runs once, even when several threads make their
    // first store together; later calls do nothing.
    static const bool registered = [] {
        instance().register_stream_type(
            {dependency_stream::stream_id, &dependency_stream::create, "ut_dependency_stream_id (dependency_stream)"});
        return true;
    }();
    (void)registered;
}

void register_blob_type_stream(std::uint32_t id)
{
    stream_registry::instance().register_stream_type({id, &blob_type_stream::create, "stream_id (blob_type_stream)"});
}

}  // namespace florentis
