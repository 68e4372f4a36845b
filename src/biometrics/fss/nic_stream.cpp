/*
 * Fills a blob with length-prefixed address records and turns such a blob into hex text, record by
 * record.
 */
#include "biometrics/fss/nic_stream.h"

#include <ostream>

#include "biometrics/fss/byte_queue.h"
#include "biometrics/fss/text_builder.h"
#include "biometrics/fss/text_codecs.h"
#include "biometrics/fss/varint.h"

namespace florentis {
namespace signature {

// The requested id is ignored: the result has id 29 whatever is passed.
std::unique_ptr<stream> nic_stream::create(std::uint32_t)
{
    return std::make_unique<nic_stream>();
}

void nic_stream::dump(std::ostream& out) const
{
    out << 0;
}

void nic_stream::set_from_queue(const byte_queue& queue)
{
    m_bytes = queue.copy();
}

std::u16string nic_stream::nic_text() const
{
    wide_text_builder text;
    byte_queue records;
    // Reading uses up a queue, so the records are parsed from a copy and m_bytes stays whole.
    records.put(m_bytes);
    for (bool first = true; !records.empty(); first = false) {
        std::uint32_t length = 0;
        // Checking the length before allocating keeps a damaged prefix from asking for gigabytes.
        if (!read_varint32(records, length) || length > records.count())
            break;
        std::vector<std::uint8_t> address(length);
        records.get(address.data(), length);
        // Bytes 02 AB CD 01 0F become "ABCD;0F".
        if (!first)
            text.append(u';');
        text.append(hex_to_text<char16_t>(address.data(), address.size()));
    }
    return text.text();
}

}  // namespace signature
}  // namespace florentis
