#pragma once

#include <cstdint>

namespace florentis {

// Visited once per stream id of a store (stream_store::enumerate).
class stream_enumerator {
public:
    virtual ~stream_enumerator() = default;
    virtual void visit(std::uint32_t id) = 0;
};

}  // namespace florentis
