#pragma once

#include <cstdint>
#include <iosfwd>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "biometrics/fss/stream.h"

namespace florentis {

class byte_queue;
class stream_enumerator;

// The FSS container: typed streams keyed by 32-bit ids, newest first. Serialised it is
// "FS", bytes 6 and 7 of the MD5 digest of the body, then the body: a varint record count
// and per record a varint id, a varint length and the payload. A stream's encoded payload
// is cached until the stream is fetched for writing, so payloads read by parse and never
// decoded are written back exactly as read. One thread at a time; nothing here locks or
// throws.
class stream_store {
public:
    stream_store();
    // A copy holds every stream as cached bytes, in the reverse order of the source.
    stream_store(const stream_store& other);
    stream_store& operator=(const stream_store& other);
    stream_store(stream_store&& other) noexcept;
    stream_store& operator=(stream_store&& other) noexcept;
    ~stream_store();

    void clear();
    std::uint32_t count() const { return static_cast<std::uint32_t>(m_entries.size()); }

    // 0 and the store owns s (s becomes empty); 1 when the id is present (s is left as it was).
    int add_stream(std::unique_ptr<stream>& s);
    // 0, or 1 when absent. The id's own entry in the dependency stream goes too.
    int remove_stream(std::uint32_t id);
    bool has_stream(std::uint32_t id) const;

    // The typed stream of an id, decoded from its cached bytes through the registry when
    // needed; null when absent, unregistered or undecodable. Without keep_cache the cached
    // bytes are dropped, so the next serialize encodes the stream again.
    stream* get_stream(std::uint32_t id, bool keep_cache);
    stream* stream_for_read(std::uint32_t id) { return get_stream(id, true); }
    // For a caller that changes the stream.
    stream* stream_for_write(std::uint32_t id) { return get_stream(id, false); }
    // The payload of an id (encoded and cached when needed; empty when encoding fails), or
    // null when absent.
    const std::vector<std::uint8_t>* encoded_bytes(std::uint32_t id);

    // Sets the dependency entry of id (creating stream 1 when needed). ids null: removes the
    // entry when stream 1 exists (0, or 1 when there was none) and returns 0 without it;
    // n = 0 removes the entry.
    int set_dependencies(std::uint32_t id, const std::uint32_t* ids, std::uint32_t n);
    bool get_dependencies(std::uint32_t id, std::vector<std::uint32_t>& ids);
    // Every id in list order, without except and without 1.
    std::vector<std::uint32_t> collect_ids(std::uint32_t except) const;
    // Calls visit once per id, in list order.
    void enumerate(stream_enumerator& visitor) const;

    // Appends the container to out: 0, or the first encoding error (out untouched).
    int serialize(byte_queue& out) const;
    // Replaces the content with the container read from in: 0; 1 short input or not "FS";
    // 2 check bytes differ; 3 no record count; 4 a record's id or length cut off; 5 a
    // record longer than the bytes left. Records read before a failure stay.
    int parse(byte_queue& in);

    // The text forms (Base64 in CR LF lines, or uppercase hex); always 0, empty text when
    // serialize fails.
    int to_base64(std::string& text) const;
    int to_base64(std::u16string& text) const;
    int to_hex(std::string& text) const;
    int to_hex(std::u16string& text) const;
    // Hex text beginning "4653" or Base64 text beginning "Rl": 0 when it decodes and parses.
    int from_text(std::string_view text);
    int from_text(std::u16string_view text);

    // Debug dumps. With decode set, streams are decoded (where registered) before dumping.
    // Without addresses, an entry's line leaves out where its stream object and bytes lie in
    // memory (output shown to users and compared across runs).
    void dump(std::ostream& out, bool decode, bool addresses = true);
    void dump_summary(std::ostream& out, bool decode);
    void dump_entries(std::ostream& out) const;

private:
    struct entry {
        std::uint32_t m_id;
        mutable std::vector<std::uint8_t> m_data;  // cached payload
        std::unique_ptr<stream> m_stream;
    };

    entry* find(std::uint32_t id);
    const entry* find(std::uint32_t id) const;
    int parse_bytes(const std::vector<std::uint8_t>& bytes);
    std::vector<std::uint8_t> serialized_bytes() const;

    std::list<entry> m_entries;
};

}  // namespace florentis
