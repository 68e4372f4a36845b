#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <iosfwd>
#include <memory>
#include <vector>

namespace florentis {

class hash_alg;

// A first-in first-out buffer of bytes kept in chunks, so that appending never copies what
// is already held. Readers take bytes from the front; a chunk is freed as soon as it has
// been read to its end. Every encoder of the container library writes into one of these.
class byte_queue {
public:
    static constexpr std::size_t default_growth = 1024;

    explicit byte_queue(std::size_t growth = default_growth);
    byte_queue(const byte_queue&) = delete;
    byte_queue& operator=(const byte_queue&) = delete;
    byte_queue(byte_queue&&) noexcept = default;
    byte_queue& operator=(byte_queue&&) noexcept = default;
    ~byte_queue();

    // Number of unread bytes.
    std::size_t count() const { return m_count; }
    bool empty() const { return m_count == 0; }

    void put(std::uint8_t byte);
    void put(const std::uint8_t* bytes, std::size_t length);
    void put(const std::vector<std::uint8_t>& bytes) { put(bytes.data(), bytes.size()); }
    // Appends every unread byte of other; other keeps them.
    void put(const byte_queue& other);
    void put_u16le(std::uint16_t value);
    void put_u32le(std::uint32_t value);

    // Each reader returns false, consuming nothing, when fewer bytes are left than it needs.
    bool get(std::uint8_t& byte);
    bool get(std::uint8_t* out, std::size_t length);
    bool get_u16le(std::uint16_t& value);
    bool get_u32le(std::uint32_t& value);

    // The unread bytes, left unread.
    std::vector<std::uint8_t> copy() const;
    // Feeds the unread bytes, chunk by chunk, to hash's update, leaving them unread.
    void hash_into(hash_alg& hash) const;

    void clear();

    // A record of a 32-bit little-endian byte count followed by the bytes.
    bool write_record(std::ostream& out) const;
    // Reads such a record and appends its bytes; false (with the bytes read so far appended)
    // when the input ends early.
    bool read_record(std::istream& in);

private:
    struct chunk {
        std::unique_ptr<std::uint8_t[]> data;
        std::size_t capacity = 0;
        std::size_t read = 0;
        std::size_t write = 0;
    };

    chunk& writable_chunk(std::size_t wanted);
    void drop_read_chunks();

    std::deque<chunk> m_chunks;
    std::size_t m_growth;
    std::size_t m_count = 0;
};

}  // namespace florentis
