#pragma once

#include <cstdint>
#include <vector>

#include "biometrics/fss/stream.h"

namespace florentis {

// A byte block: a varint length and the bytes, which must fill the payload exactly.
class blob_stream : public stream {
public:
    static constexpr std::uint32_t factory_id = 61;

    explicit blob_stream(std::uint32_t id) : stream(id) {}
    // Makes a blob stream with id 61, whatever id is asked for.
    static std::unique_ptr<stream> create(std::uint32_t id);

    int decode(byte_queue& in) override;
    int encode(byte_queue& out) const override;
    void dump(std::ostream& out) const override;

    const std::vector<std::uint8_t>& bytes() const { return m_bytes; }
    void set_bytes(const std::uint8_t* bytes, std::size_t length) { m_bytes.assign(bytes, bytes + length); }
    void set_bytes(std::vector<std::uint8_t> bytes) { m_bytes = std::move(bytes); }

protected:
    std::vector<std::uint8_t> m_bytes;
};

}  // namespace florentis
