#pragma once

#include <cstdint>
#include <vector>

#include "biometrics/fss/stream.h"

namespace florentis {

// The process-wide table that turns stored payload bytes back into typed streams, sorted by
// id. The first store made in the process registers the dependency stream (id 1); nothing
// else is registered by the program, so every other payload read from input stays as bytes
// and is written back unchanged. Registration is not locked: register types before stores
// are used from several threads.
class stream_registry {
public:
    struct entry {
        std::uint32_t id;
        stream_factory factory;
        const char* name;
    };

    static stream_registry& instance();

    // An existing entry for the id gets the new factory and name; otherwise the entry is added.
    void register_stream_type(const entry& type);
    // The entry for an id, or null.
    const entry* find(std::uint32_t id) const;
    // The registered name of an id, or "?".
    const char* name_of(std::uint32_t id) const;

    // Registers the dependency stream once per process.
    static void register_defaults();

private:
    stream_registry();
    std::vector<entry> m_entries;
};

// Registers id with the blob-type stream factory ("stream_id (blob_type_stream)").
void register_blob_type_stream(std::uint32_t id);

}  // namespace florentis
