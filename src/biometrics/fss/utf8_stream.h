#pragma once

#include <optional>
#include <string>

#include "biometrics/fss/stream.h"

namespace florentis {

// A text stream: a varint byte count and the text in UTF-8, written one UTF-16 unit at a
// time (so a character beyond U+FFFF takes two 3-byte sequences). Null and empty texts
// encode as the single byte 00, which decodes as null.
class utf8_stream : public stream {
public:
    explicit utf8_stream(std::uint32_t id) : stream(id) {}
    static std::unique_ptr<stream> create(std::uint32_t id);

    int decode(byte_queue& in) override;
    int encode(byte_queue& out) const override;
    void dump(std::ostream& out) const override;

    const std::optional<std::u16string>& value() const { return m_value; }
    void set_value(std::optional<std::u16string> value) { m_value = std::move(value); }

private:
    std::optional<std::u16string> m_value;
};

}  // namespace florentis
