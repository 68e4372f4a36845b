/*
 * Turns the Base64 text of a signature record back into samples and meta data. One reader walks
 * the decoded bytes from front to back, and the general header, representation header, body and
 * extended data are taken in that order, each starting where the one before stopped. The channel
 * descriptions found in the representation header decide how many values a sample has and in what
 * order they come. The caller's version text then chooses how the extended data at the end is
 * read. A check that fails throws and ends the decoding, so no partial result is returned.
 */
#include "biometrics/iso19794/Iso19794Decoder.h"

#include <algorithm>
#include <sstream>

#include "base/LogFormat.h"
#include "biometrics/iso19794/IsoRecordLayout.h"
#include "biometrics/iso19794/ScalingValue.h"
#include "signpad/Base64Codec.h"
#include "signpad/ISOEncoderException.h"
#include "signpad/VersionCompare.h"

namespace TORVEX {
namespace SignPad {

namespace {

// Reported as the sampling rate of a decoded record; no rate is read from the bytes.
constexpr float k_samples_per_second = 200.0f;
const char* const k_too_small = "Data is corrupted. ISO data array is to small! ";

// Joins text and numbers into one message. Being noreturn, it lets the code after a check rely on
// what was checked.
template <typename... Args>
[[noreturn]] void fail(const Args&... args)
{
    throw ISOEncoderException(makeString(args...));
}

// Big-endian reads at a moving position; callers test the size first.
class RecordReader {
public:
    // Keeps a reference, so the byte vector must outlive the reader.
    explicit RecordReader(const std::vector<char>& bytes) : m_bytes(bytes) {}
    std::size_t size() const { return m_bytes.size(); }
    std::size_t pos() const { return m_pos; }
    // Unsigned subtraction: the result would wrap to a huge count if the position ever passed the
    // end.
    std::size_t left() const { return m_bytes.size() - m_pos; }
    // The step through unsigned char keeps bytes from 0x80 up positive: 0xFF becomes 255 and not
    // 0xFFFFFFFF where char is signed.
    std::uint32_t u8() { return static_cast<unsigned char>(m_bytes[m_pos++]); }
    std::uint32_t u16()
    {
        // The high byte gets a statement of its own because C++ leaves open which of two calls
        // around | runs first. Bytes 0x13 0x88 give 5000.
        const std::uint32_t high = u8();
        return high << 8 | u8();
    }
    std::uint32_t u24()
    {
        const std::uint32_t high = u8();
        return high << 16 | u16();
    }
    std::uint32_t u32()
    {
        const std::uint32_t high = u16();
        return high << 16 | u16();
    }
    std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
    std::vector<char> take(std::size_t n)
    {
        std::vector<char> out(m_bytes.begin() + static_cast<std::ptrdiff_t>(m_pos),
                              m_bytes.begin() + static_cast<std::ptrdiff_t>(m_pos + n));
        m_pos += n;
        return out;
    }
    void skip(std::size_t n) { m_pos += n; }

private:
    const std::vector<char>& m_bytes;
    std::size_t m_pos = 0;
};

bool is_version(const std::string& version, const char* reference)
{
    return compare_versions(version, reference) == 0;
}

void read_general_header(RecordReader& in)
{
    // One test covers the 4 + 4 + 4 + 2 + 1 bytes taken below.
    if (in.size() < iso::general_header_length)
        fail(k_too_small, "(Decoding general header)");
    // The bytes 53 44 49 00 read big-endian give 0x53444900, which is 1396984064.
    const std::int32_t format = in.i32();
    if (format != iso::format_identifier_value)
        fail("Format identifier does not match: ", format, " != ", iso::format_identifier_value);
    const std::int32_t version = in.i32();
    if (version != iso::version_number_value)
        fail("Version number does not match: ", version, " != ", iso::version_number_value);
    const std::int32_t length = in.i32();
    // Both sides are widened to 64 bits with their sign, so a negative length can never equal a
    // size.
    if (static_cast<std::int64_t>(length) != static_cast<std::int64_t>(in.size()))
        fail("Whole length does not match! Should be ", in.size(), " and not ", length);
    const std::uint32_t representations = in.u16();
    if (representations != 1)
        fail("Number of representations is not 1 (only supported) but: ", representations);
    in.skip(1);  // certification flag
}

// Reads the fixed fields, then one description for each known channel bit that is set, then the
// sample count.
void read_representation_header(RecordReader& in, RepresentationHeader& header)
{
    // The reads down to the channel inclusion take 4 + 9 + 1 + 2 + 2 + 1 + 2 = 21 bytes.
    if (in.size() < in.pos() + 22)
        fail(k_too_small, "(representation header)");
    header.representation_length = in.u32();
    header.time = in.take(iso::time_length);
    header.technology = in.u8();
    if (header.technology != iso::technology_identifier)
        fail("Capture device tech id should be 1 but is:", header.technology);
    header.vendor = in.u16();
    if (header.vendor != 0)
        fail("Capture device vendor id should be 0 but is:", header.vendor);
    header.type = in.u16();
    if (header.type != 0)
        fail("Capture device type id should be 0 but is:", header.type);
    header.quality_blocks = in.u8();
    if (header.quality_blocks != 0)
        fail("Number of quality blocks should be 0 but is:", header.quality_blocks);
    header.channel_inclusion = in.u16();

    // The rows stand in the order in which the descriptions follow one another in the record, and
    // header.channels inherits that order for the body. A length is the preamble byte plus two
    // bytes per value: 1 + 3 * 2 = 7 for X and Y, 1 + 2 = 3 for T, 1 + 2 * 2 = 5 for F.
    const struct {
        std::uint16_t code;
        std::uint32_t preamble;
        std::size_t length;  // from the preamble byte on
    } channels[] = {{iso::channel_x, iso::preamble_scale_min_max, 7},
                    {iso::channel_y, iso::preamble_scale_min_max, 7},
                    {iso::channel_t, iso::preamble_scale, 3},
                    {iso::channel_f, iso::preamble_min_max, 5}};
    for (const auto& channel : channels) {
        if (!(header.channel_inclusion & channel.code))
            continue;
        const int code = channel.code;
        if (in.size() < in.pos() + 2)
            fail(k_too_small, "(channel inclusion code ", code, " preamble)");
        ChannelDescription description;
        description.code = code;
        const std::size_t start = in.pos();
        description.preamble = static_cast<std::int32_t>(in.u8());
        // The preamble must match exactly, because the length tested next belongs to it; the three
        // flag tests below then read just that many bytes.
        if (static_cast<std::uint32_t>(description.preamble) != channel.preamble)
            fail("For channel inclusion code ", code, " preamble ", description.preamble, " is not supported");
        if (in.size() < start + channel.length)
            fail(k_too_small, "(channel inclusion code ", code, " data)");
        if (description.preamble & iso::has_scaling)
            description.scaling = static_cast<std::int32_t>(in.u16());
        if (description.preamble & iso::has_minimum)
            description.minimum = static_cast<std::int32_t>(in.u16());
        if (description.preamble & iso::has_maximum)
            description.maximum = static_cast<std::int32_t>(in.u16());
        header.channels.push_back(description);
    }
    if (in.size() < in.pos() + 4)
        fail(k_too_small, "(representation_header.number_of_sample_points)");
    header.number_of_sample_points = in.u24();
}

// Rebuilds the meta data from the channel ranges, undoing the encoder's maximum = origin + size:
// minimum 100 and maximum 5100 give origin 100 and size 5000. T has no range and sets no field of
// its own.
void meta_from_header(const RepresentationHeader& header, const std::string& version, BiometricalMetaData& meta)
{
    // Decoded times already count from the first sample, so the start is 0.
    meta.start_time = 0;
    meta.time_UTC_19794 = header.time;
    for (const ChannelDescription& c : header.channels) {
        // The conversion to an integer cuts a fraction off instead of rounding it.
        const auto resolution =
            static_cast<std::int32_t>(static_cast<float>(decode_scaling_value(static_cast<std::uint16_t>(c.scaling))));
        if (c.code == iso::channel_x) {
            meta.dpmmx = resolution;
            meta.signing_area_size.first = c.maximum - c.minimum;
            meta.signing_area_pos.first = c.minimum;
            // The 2.3.0 extended data carries no input resolution, so the extent of the signing
            // area is used for it.
            if (is_version(version, "2.3.0"))
                meta.tablet_input_resolution.first = c.maximum - c.minimum;
        } else if (c.code == iso::channel_y) {
            meta.dpmmy = resolution;
            meta.signing_area_size.second = c.maximum - c.minimum;
            meta.signing_area_pos.second = c.minimum;
            if (is_version(version, "2.3.0"))
                meta.tablet_input_resolution.second = c.maximum - c.minimum;
        } else if (c.code == iso::channel_f) {
            meta.force_min = c.minimum;
            meta.force_max = c.maximum;
        }
        meta.samples_per_second = k_samples_per_second;
    }
}

void read_body(RecordReader& in, const RepresentationHeader& header, BiometricalSignatureData& data)
{
    const std::uint64_t n = header.number_of_sample_points;
    // A record without channels would give points without bytes: count every point as two
    // bytes at least, so the points are bounded by the bytes there.
    const std::uint64_t per_point = 2 * std::max<std::uint64_t>(header.channels.size(), 1);
    // With all four channels the body starts at byte 61, so 10 samples need 61 + 8 * 10 + 1 = 142
    // bytes. The 64-bit product cannot overflow, as the count comes from three bytes.
    const std::uint64_t needed = in.pos() + per_point * n + 1;
    if (in.size() < needed)
        fail(k_too_small, "(representation body), size correct: ", needed, ", size real: ", in.size());
    data.points.reserve(static_cast<std::size_t>(n));
    for (std::uint64_t i = 0; i < n; ++i) {
        // A channel the record does not have stays 0 in every point.
        std::uint32_t x = 0, y = 0, t = 0, f = 0;
        for (const ChannelDescription& c : header.channels) {
            // Values come in the order of header.channels; another order there would mix up
            // coordinates, time and force.
            const std::uint32_t v = in.u16();
            switch (c.code) {
                case iso::channel_x:
                    x = v;
                    break;
                case iso::channel_y:
                    y = v;
                    break;
                case iso::channel_t:
                    t = v;
                    break;
                // Only F is left here, since the header reader stores no codes but the four of its
                // table.
                default:
                    f = v;
                    break;
            }
        }
        data.points.push_back(std::make_unique<BiometricalPoint>(
            t, std::make_pair(static_cast<float>(x), static_cast<float>(y)), static_cast<std::int32_t>(f), 1));
    }
}

// Reads the block after the samples. For a counted field the count byte is tested for first, then
// the bytes it announces, so a short record ends in an exception and not in a read past the end.
void read_extended_data(RecordReader& in, const std::string& version, BiometricalMetaData& meta)
{
    if (in.size() < in.pos() + 2)
        fail(k_too_small, "(decode_extended_data)");
    const std::uint32_t length = in.u16();
    if (in.size() < in.pos() + length)
        fail(k_too_small, "(decode_extended_data), additional size: ", length, ", data left:", in.left());

    // A result of 2 stands for a version older than 2.3.4. 2.3.0 has to give 2 here to reach its
    // own branch below; other older versions end in the refusal.
    if (compare_versions(version, "2.3.4") != 2) {
        if (in.left() < 1)
            fail("data_iso size to small to decode signature_number!");
        const std::uint32_t signature_number = in.u8();
        if (signature_number != 0)
            fail("Signature number is not zero! Signature number: ", signature_number);
        if (in.left() < 1)
            fail("data_iso size to small to decode tablet_type_size!");
        const std::uint32_t type_length = in.u8();
        if (in.left() < type_length)
            fail("data_iso size to small to decode tablet_type: available size/needed size: ", in.left(), "/",
                 type_length);
        const std::vector<char> type = in.take(type_length);
        if (in.left() < 4)
            fail("data_iso size to small to decode tablet input resolution: available size/needed size:", in.left(),
                 "/", 4);
        const auto rx = static_cast<std::int32_t>(in.u16());
        const auto ry = static_cast<std::int32_t>(in.u16());
        if (in.left() < 1)
            fail("data_iso size to small to decode nic_size!");
        const std::uint32_t nic_length = in.u8();
        if (in.left() < nic_length)
            fail("data_iso size to small to decode nic: available size/needed size: ", in.left(), "/", nic_length);
        const std::vector<char> nic = in.take(nic_length);
        meta.tablet_type_name.assign(type.begin(), type.end());
        meta.tablet_input_resolution = {rx, ry};
        meta.nic_address.assign(nic.begin(), nic.end());
    } else if (is_version(version, "2.3.0")) {
        // The older layout: the writer's version as a counted text, read and dropped. Its
        // length byte may be missing too.
        if (in.left() < 1)
            fail(k_too_small, "(decode_extended_data), version size: ", 0, ", data left:", 0);
        const std::uint32_t text_length = in.u8();
        if (in.left() < text_length)
            fail(k_too_small, "(decode_extended_data), version size: ", text_length, ", data left:", in.left());
        in.skip(text_length);
    } else {
        fail("Can not decode! Version ", version, " is not supported");
    }
}

}  // namespace

BiometricalSignatureData decode_iso19794_7(const std::string& base64_text, const std::string& version,
                                           RepresentationHeader* header)
{
    BiometricalSignatureData data;
    data.meta_data = std::make_shared<BiometricalMetaData>();
    const std::vector<char> bytes = base64_decode(base64_text);
    RecordReader in(bytes);
    RepresentationHeader representation;
    // The four read calls share the reader's position and must keep the record's order.
    // meta_from_header reads no bytes but needs the finished header, and has to run before that
    // header is moved away.
    read_general_header(in);
    read_representation_header(in, representation);
    meta_from_header(representation, version, *data.meta_data);
    read_body(in, representation, data);
    read_extended_data(in, version, *data.meta_data);
    // Filled last, after everything has been decoded, so a failure leaves the caller's header
    // unchanged.
    if (header)
        *header = std::move(representation);
    return data;
}

}  // namespace SignPad
}  // namespace TORVEX
