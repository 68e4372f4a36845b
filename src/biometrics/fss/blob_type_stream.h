#pragma once

#include "biometrics/fss/blob_stream.h"

namespace florentis {

// A typed byte block: a varint type and, when the type is not 0, the blob payload.
class blob_type_stream : public blob_stream {
public:
    explicit blob_type_stream(std::uint32_t id) : blob_stream(id) {}
    static std::unique_ptr<stream> create(std::uint32_t id);

    int decode(byte_queue& in) override;
    int encode(byte_queue& out) const override;
    void dump(std::ostream& out) const override;

    std::uint32_t type() const { return m_type; }
    void set_type(std::uint32_t type) { m_type = type; }

private:
    std::uint32_t m_type = 0;
};

}  // namespace florentis
