#pragma once

#include <string>

#include "biometrics/fss/blob_stream.h"

namespace florentis {

class byte_queue;

namespace signature {

// Network-card addresses at id 29: a blob whose bytes are records of a varint length and
// that many address bytes.
class nic_stream : public blob_stream {
public:
    static constexpr std::uint32_t stream_id = 29;

    nic_stream() : blob_stream(stream_id) {}
    static std::unique_ptr<stream> create(std::uint32_t id);

    void dump(std::ostream& out) const override;

    // Takes every unread byte of queue (which keeps them) as the bytes.
    void set_from_queue(const byte_queue& queue);
    // The records as uppercase hex joined by ';'; a record whose length cannot be read or
    // runs past the end ends the text.
    std::u16string nic_text() const;
};

}  // namespace signature
}  // namespace florentis
