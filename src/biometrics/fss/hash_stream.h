#pragma once

#include "biometrics/fss/blob_type_stream.h"

namespace florentis {
namespace signature {

// A typed digest kept at id 25.
class hash_stream : public blob_type_stream {
public:
    static constexpr std::uint32_t stream_id = 25;

    hash_stream() : blob_type_stream(stream_id) {}
    static std::unique_ptr<stream> create(std::uint32_t id);
};

}  // namespace signature
}  // namespace florentis
