#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>

namespace florentis {

class byte_queue;
class stream_store;

// A typed stream of a container, keyed by a 32-bit id. decode reads a queue that holds
// exactly the stream's payload; encode appends the payload. Both return 0 on success and a
// non-zero code on bad input or an unencodable state; neither throws.
class stream {
public:
    explicit stream(std::uint32_t id) : m_id(id) {}
    stream(const stream&) = delete;
    stream& operator=(const stream&) = delete;
    virtual ~stream();

    virtual int decode(byte_queue& in) = 0;
    virtual int encode(byte_queue& out) const = 0;
    virtual void dump(std::ostream& out) const = 0;

    std::uint32_t id() const { return m_id; }
    // The store that owns the stream; null until it is added to one.
    stream_store* owner() const { return m_owner; }
    void set_owner(stream_store* owner) { m_owner = owner; }

protected:
    std::uint32_t m_id;
    stream_store* m_owner = nullptr;
};

// Makes a stream of one type for an id.
using stream_factory = std::unique_ptr<stream> (*)(std::uint32_t id);

}  // namespace florentis
