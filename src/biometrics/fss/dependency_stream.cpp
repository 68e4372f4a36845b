/*
 * Keeps a list of entries, each tying a stream id to the ids it depends on, and converts it to and
 * from varints: the number of entries, then for each its id, its count and the listed ids. When
 * there is an owning store, decode checks the input against it, so the listed streams must already
 * be in the store by then.
 */
#include "biometrics/fss/dependency_stream.h"

#include <algorithm>
#include <iomanip>
#include <limits>
#include <ostream>

#include "biometrics/fss/byte_queue.h"
#include "biometrics/fss/stream_store.h"
#include "biometrics/fss/varint.h"

namespace florentis {

std::unique_ptr<stream> dependency_stream::create(std::uint32_t)
{
    return std::make_unique<dependency_stream>();
}

int dependency_stream::set_entry(std::uint32_t id, const std::uint32_t* ids, std::uint32_t n)
{
    if (!ids || n == 0)
        return remove_entry(id);
    for (entry& e : m_entries) {
        if (e.id == id) {
            // A replaced entry keeps its place in the list; a new id goes to the front.
            e.ids.assign(ids, ids + n);
            return 0;
        }
    }
    m_entries.push_front({id, std::vector<std::uint32_t>(ids, ids + n)});
    return 0;
}

int dependency_stream::remove_entry(std::uint32_t id)
{
    const auto it = std::find_if(m_entries.begin(), m_entries.end(), [id](const entry& e) { return e.id == id; });
    if (it == m_entries.end())
        return 1;
    m_entries.erase(it);
    return 0;
}

bool dependency_stream::get_entry(std::uint32_t id, std::vector<std::uint32_t>& ids) const
{
    for (const entry& e : m_entries) {
        if (e.id == id) {
            ids = e.ids;
            return true;
        }
    }
    return false;
}

int dependency_stream::encode(byte_queue& out) const
{
    write_varint(out, m_entries.size());
    for (const entry& e : m_entries) {
        write_varint32(out, e.id);
        write_varint(out, e.ids.size());
        for (std::uint32_t id : e.ids)
            write_varint32(out, id);
    }
    return 0;
}

int dependency_stream::decode(byte_queue& in)
{
    m_entries.clear();
    // Without an owner the limit is the largest 32-bit value, so no count exceeds it and listed
    // ids are not looked up. With a store of 10 streams, a count of 11 returns 3 before any listed
    // id is read.
    const std::uint32_t limit = m_owner ? m_owner->count() : std::numeric_limits<std::uint32_t>::max();
    std::uint32_t entries = 0;
    if (!read_varint32(in, entries))
        return 1;
    for (std::uint32_t k = 0; k < entries; ++k) {
        entry e{};
        std::uint32_t count = 0;
        if (!read_varint32(in, e.id) || !read_varint32(in, count))
            return 2;
        if (count > limit)
            return 3;
        for (std::uint32_t i = 0; i < count; ++i) {
            std::uint32_t id = 0;
            if (!read_varint32(in, id))
                return 2;
            if (m_owner && !m_owner->has_stream(id))
                return 4;
            e.ids.push_back(id);
        }
        // Entries are added as they are completed, so after an error the ones read earlier stay in
        // the list.
        m_entries.push_front(std::move(e));
    }
    return 0;
}

void dependency_stream::dump(std::ostream& out) const
{
    const auto flags = out.flags();
    out << std::dec;
    for (const entry& e : m_entries) {
        out << std::setw(4) << e.id << ':';
        for (std::size_t k = 0; k < e.ids.size(); ++k) {
            // Starts a new line after every ten ids; its five blanks match the width of the padded
            // id and colon, which keeps the columns aligned.
            if (k > 0 && k % 10 == 0)
                out << "\n     ";
            out << ' ' << std::setw(4) << e.ids[k];
        }
        out << '\n';
    }
    out.flags(flags);
}

}  // namespace florentis
