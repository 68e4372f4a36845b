/*
 * Packs a signature's meta data and samples into one big-endian record and returns it as Base64
 * text. The extended data is built first because its size goes into the record length, which fixes
 * the size of the writer's buffer before the first byte is written. Headers, channel ranges,
 * samples and extended data then follow in the order the decoder reads them. The ranges written
 * for X, Y and F are also the limits each sample is tested against. At the end the writer must
 * have filled its buffer exactly, or the record is refused.
 */
#include "biometrics/iso19794/Iso19794Encoder.h"

#include <cmath>
#include <sstream>
#include <stdexcept>

#include "base/LogFormat.h"
#include "biometrics/iso19794/IsoRecordLayout.h"
#include "biometrics/iso19794/ScalingValue.h"
#include "signpad/Base64Codec.h"
#include "signpad/BytePackers.h"
#include "signpad/ISOEncoderException.h"
#include "signpad/SignpadLog.h"

namespace TORVEX {
namespace SignPad {

const char* const iso19794_format = "ISO 19794-7, Full Format, v1";

namespace {

constexpr std::uint32_t k_byte_max = 255;
constexpr std::uint32_t k_two_byte_max = 32767;
constexpr std::uint32_t k_time_max = 65535;
constexpr std::uint32_t k_points_max = 16777215;
constexpr float k_time_scaling = 1000.0f;  // T counts milliseconds

// Kept out of line so that the tests made for each sample carry no message building with them.
[[noreturn]] __attribute__((noinline)) void range_failure(const char* name, std::uint32_t min, std::uint32_t value,
                                                          std::uint32_t max)
{
    std::ostringstream text;
    text << name << ": Value is outside of boundaries : " << min << " <= " << value << " <= " << max;
    throw std::runtime_error(text.str());
}

// All three numbers compare as unsigned 32-bit values.
inline void range_test(const char* name, std::uint32_t min, std::uint32_t value, std::uint32_t max)
{
    // A negative number cast to unsigned lands above every maximum used here, so it is refused as
    // well: -1 arrives as 4294967295.
    if (value < min || value > max)
        range_failure(name, min, value, max);
}

std::uint32_t fits_two_bytes(const char* name, std::int32_t value)
{
    const auto u = static_cast<std::uint32_t>(value);
    // Negative values fail too, since the cast makes them larger than 32767.
    if (u > k_two_byte_max) {
        std::ostringstream text;
        text << name << ": Value to big to store inside two bytes: " << u;
        throw ISOEncoderException(text.str());
    }
    return u;
}

// A sample coordinate plus the origin, rounded half away from zero and taken modulo 2^32; a
// value no integer can hold becomes one that every range test refuses.
std::uint32_t sample_value(float coordinate, std::int32_t origin)
{
    // 12.5 with origin 100 gives 112.5 and is stored as 113. -0.6 with origin 0 rounds to -1,
    // becomes 4294967295 and fails the range test.
    const float rounded = std::round(coordinate + static_cast<float>(origin));
    // Written as a negated less-than so that NaN, for which every such comparison is false, is
    // caught too. Converting NaN or an oversized float to an integer would be undefined behaviour.
    if (!(std::fabs(rounded) < 9.0e18f))
        return 0xFFFFFFFFu;
    return static_cast<std::uint32_t>(static_cast<std::int64_t>(rounded));
}

// Writes big-endian values into a buffer of the record's computed length. Writing past its
// end is not done but remembered, so a record whose parts do not add up is refused.
class RecordWriter {
public:
    // m_at and m_end point into m_bytes, which therefore must be declared before them and must not
    // change size. A copied writer would still point into the buffer of the first one.
    explicit RecordWriter(std::size_t size) : m_bytes(size), m_at(m_bytes.data()), m_end(m_at + size) {}
    void u8(std::uint32_t v)
    {
        if (room(1))
            *m_at++ = static_cast<char>(v);
    }
    void u16(std::uint32_t v)
    {
        if (room(2)) {
            m_at[0] = static_cast<char>(v >> 8);
            m_at[1] = static_cast<char>(v);
            m_at += 2;
        }
    }
    // One sample: four values of two bytes.
    void sample(std::uint32_t x, std::uint32_t y, std::uint32_t t, std::uint32_t f)
    {
        // One test for all eight bytes keeps a sample whole: it is written entirely or not at all.
        if (room(8)) {
            const std::uint32_t values[4] = {x, y, t, f};
            for (int i = 0; i < 4; ++i) {
                m_at[2 * i] = static_cast<char>(values[i] >> 8);
                m_at[2 * i + 1] = static_cast<char>(values[i]);
            }
            m_at += 8;
        }
    }
    void u24(std::uint32_t v)
    {
        u8(v >> 16);
        u16(v);
    }
    void u32(std::uint32_t v)
    {
        u16(v >> 16);
        u16(v);
    }
    template <typename Byte>
    void append(const Byte* bytes, std::size_t n)
    {
        if (room(n)) {
            for (std::size_t i = 0; i < n; ++i)
                m_at[i] = static_cast<char>(bytes[i]);
            m_at += n;
        }
    }
    template <typename Container>
    void append(const Container& bytes)
    {
        append(bytes.data(), bytes.size());
    }
    // True when exactly the computed length was written.
    bool complete() const { return !m_overflow && m_at == m_end; }
    std::vector<char>& bytes() { return m_bytes; }

private:
    bool room(std::size_t n)
    {
        // The flag set below is never cleared, so a refused write still counts when a later,
        // shorter one fits.
        if (static_cast<std::size_t>(m_end - m_at) >= n)
            return true;
        m_overflow = true;
        return false;
    }

    std::vector<char> m_bytes;
    char* m_at;
    char* m_end;
    bool m_overflow = false;
};

std::vector<char> extended_data(const BiometricalMetaData& meta)
{
    // Each of the two lengths is stored in a single byte, so a text of more than 255 characters is
    // refused before the block is built.
    range_test("tablet_type_name size", 0, static_cast<std::uint32_t>(meta.tablet_type_name.size()), k_byte_max);
    range_test("NIC address size to large to convert to byte", 0, static_cast<std::uint32_t>(meta.nic_address.size()),
               k_byte_max);
    std::vector<char> ext;
    ext.reserve(iso::extended_fixed_length + meta.tablet_type_name.size() + meta.nic_address.size());
    ext.push_back(0);  // signature number
    ext.push_back(static_cast<char>(meta.tablet_type_name.size()));
    ext.insert(ext.end(), meta.tablet_type_name.begin(), meta.tablet_type_name.end());
    // The decoder reads each resolution as two bytes, high byte first, so short_to_chars has to
    // deliver them that way.
    const std::vector<char> rx = short_to_chars(meta.tablet_input_resolution.first);
    const std::vector<char> ry = short_to_chars(meta.tablet_input_resolution.second);
    ext.insert(ext.end(), rx.begin(), rx.end());
    ext.insert(ext.end(), ry.begin(), ry.end());
    ext.push_back(static_cast<char>(meta.nic_address.size()));
    ext.insert(ext.end(), meta.nic_address.begin(), meta.nic_address.end());
    return ext;
}

}  // namespace

std::unique_ptr<EncodedBiometricalData> encode_iso19794_7(const BiometricalSignatureData& data)
{
    if (!data.meta_data)
        throw ISOEncoderException("Biometrical data has no meta data!");
    const BiometricalMetaData& meta = *data.meta_data;

    const std::vector<char> ext = extended_data(meta);
    const std::uint64_t n = data.points.size();
    // This length counts the two bytes of the extended-data length but not that data itself. 100
    // samples, a type name of 5 characters and an address of 12 give 48 + 800 = 848 here, extended
    // data of 7 + 5 + 12 = 24 and a record of 15 + 848 + 24 = 887 bytes.
    const std::uint64_t representation_length = iso::representation_fixed_length + iso::bytes_per_sample * n;
    const std::uint64_t record_length = iso::general_header_length + representation_length + ext.size();

    RecordWriter out(static_cast<std::size_t>(record_length));
    out.append(iso::format_identifier, sizeof iso::format_identifier);
    out.append(iso::version_number, sizeof iso::version_number);
    out.u32(static_cast<std::uint32_t>(record_length));
    out.u16(1);  // number of representations
    out.u8(0);   // certification flag

    out.u32(static_cast<std::uint32_t>(representation_length));
    // The size is not tested here: the computed length allows for 9 bytes, so a shorter or longer
    // time makes complete() fail at the end.
    out.append(meta.time_UTC_19794);
    out.u8(iso::technology_identifier);
    out.u16(0);  // vendor
    out.u16(0);  // type
    out.u8(0);   // quality blocks
    // The descriptions below must follow in the order X, Y, T, F, which is how the decoder walks
    // through these bits.
    out.u16(iso::channel_x | iso::channel_y | iso::channel_t | iso::channel_f);

    const std::int32_t x_max_signed = meta.signing_area_pos.first + meta.signing_area_size.first;
    const std::int32_t y_max_signed = meta.signing_area_pos.second + meta.signing_area_size.second;
    out.u8(iso::preamble_scale_min_max);
    out.u16(encode_scaling_value(static_cast<float>(meta.dpmmx)));
    const std::uint32_t x_min = fits_two_bytes("min value X", meta.signing_area_pos.first);
    const std::uint32_t x_max = fits_two_bytes("max value X", x_max_signed);
    out.u16(x_min);
    out.u16(x_max);
    out.u8(iso::preamble_scale_min_max);
    out.u16(encode_scaling_value(static_cast<float>(meta.dpmmy)));
    const std::uint32_t y_min = fits_two_bytes("min value Y", meta.signing_area_pos.second);
    const std::uint32_t y_max = fits_two_bytes("max value Y", y_max_signed);
    out.u16(y_min);
    out.u16(y_max);
    out.u8(iso::preamble_scale);
    out.u16(encode_scaling_value(k_time_scaling));
    out.u8(iso::preamble_min_max);
    const std::uint32_t f_min = fits_two_bytes("not specified", meta.force_min);
    const std::uint32_t f_max = fits_two_bytes("not specified", meta.force_max);
    out.u16(f_min);
    out.u16(f_max);
    // The count is capped before it is narrowed to 32 bits; without that, 2^32 + 5 samples would
    // pass the test as 5.
    range_test("Number of sample points", 0, static_cast<std::uint32_t>(std::min<std::uint64_t>(n, 0xFFFFFFFFu)),
               k_points_max);
    out.u24(static_cast<std::uint32_t>(n));

    for (const auto& point : data.points) {
        const std::uint32_t x = sample_value(point->x, meta.signing_area_pos.first);
        const std::uint32_t y = sample_value(point->y, meta.signing_area_pos.second);
        // A sample earlier than the start wraps around and is refused: 990 - 1000 gives
        // 4294967286. The limit of 65535 milliseconds allows a signature of about 65 seconds.
        const std::uint32_t t = point->time - meta.start_time;
        const auto f = static_cast<std::uint32_t>(point->pressure);
        // The limits of X, Y and F are at most 32767 and that of T is 65535, so a value that
        // passes loses nothing when stored in two bytes.
        range_test("Pen value X", x_min, x, x_max);
        range_test("Pen value Y", y_min, y, y_max);
        range_test("Pen value T", 0, t, k_time_max);
        range_test("Pen value F", f_min, f, f_max);
        out.sample(x, y, t, f);
    }
    // At most 7 + 255 + 255 = 517, which fits two bytes.
    out.u16(static_cast<std::uint32_t>(ext.size()));
    out.append(ext);

    if (!out.complete())
        throw ISOEncoderException("Calculated biometrical data length is not equal to real length!");

    auto encoded = std::make_unique<EncodedBiometricalData>();
    encoded->data = base64_encode(out.bytes());
    encoded->format = iso19794_format;
    // Logged once the encoding has succeeded, with the format, sample count and length but none of
    // the sample values.
    log_iso_encoder(0, makeString("Biometrical data encoded. Format: ", encoded->format, ", Number of samples: ", n,
                                  ", Whole length in bytes: ", record_length));
    return encoded;
}

}  // namespace SignPad
}  // namespace TORVEX
