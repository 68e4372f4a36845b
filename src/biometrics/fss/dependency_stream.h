#pragma once

#include <list>
#include <vector>

#include "biometrics/fss/stream.h"

namespace florentis {

// Stream 1: for other streams, the ids of the streams their content was computed over.
// Entries are kept newest first.
class dependency_stream : public stream {
public:
    static constexpr std::uint32_t stream_id = 1;

    dependency_stream() : stream(stream_id) {}
    static std::unique_ptr<stream> create(std::uint32_t id);

    // 1 for a malformed count, 2 for an entry whose id, count or listed ids cannot be read,
    // 3 for a count above the owning store's number of streams, 4 for a listed id the owning
    // store does not hold.
    int decode(byte_queue& in) override;
    int encode(byte_queue& out) const override;
    void dump(std::ostream& out) const override;

    // With no ids (null or n = 0) this is remove_entry; else replaces or adds the entry (0).
    int set_entry(std::uint32_t id, const std::uint32_t* ids, std::uint32_t n);
    // 0, or 1 when there is no entry for the id.
    int remove_entry(std::uint32_t id);
    bool get_entry(std::uint32_t id, std::vector<std::uint32_t>& ids) const;

private:
    struct entry {
        std::uint32_t id;
        std::vector<std::uint32_t> ids;
    };
    std::list<entry> m_entries;
};

}  // namespace florentis
