/*
 * Stores an array of 32-bit values as a first value plus bit-packed differences grouped in runs,
 * and reads it back. Packing scans the differences twice, once to find the field widths and once
 * to write; both scans must open and close runs alike, or a header could outgrow its field.
 * Unpacking lets the current run decide whether the next value repeats a difference, reads another
 * one or starts a new run.
 */
#include "biometrics/fss/packed_array.h"

#include <algorithm>

#include "biometrics/fss/BitPacker.h"
#include "biometrics/fss/byte_queue.h"
#include "biometrics/fss/varint.h"

namespace florentis {

unsigned signed_bit_width(std::int32_t x)
{
    // ~x maps a negative number to a non-negative one that needs the same width, so one loop
    // serves both signs: -4 becomes 3, highest is 1 and the result is 3 bits, while 4 has highest
    // 2 and needs 4.
    std::uint32_t u = static_cast<std::uint32_t>(x < 0 ? ~x : x);
    if (u == 0)
        return 1;
    unsigned highest = 0;
    while (u >>= 1)
        ++highest;
    return highest + 2;
}

void pack_u32_array(const std::uint32_t* values, std::size_t count, byte_queue& out)
{
    write_varint(out, count);
    if (count == 0)
        return;
    write_varint32(out, values[0]);
    if (count == 1)
        return;

    const std::size_t nd = count - 1;
    std::vector<std::int32_t> d(nd);
    // The subtraction wraps in 32 bits, so a falling step becomes a negative difference, and the
    // wrapping addition in unpack_u32_array restores the value.
    for (std::size_t i = 0; i < nd; ++i)
        d[i] = static_cast<std::int32_t>(values[i + 1] - values[i]);

    // First pass: the widths that the run headers and the differences need.
    std::int64_t r = 0, rmax = 0, rmin = 0;
    for (std::size_t i = 1; i < nd; ++i) {
        if (d[i] == d[i - 1]) {
            // r > 0 counts repeats of the current difference; r < 0 counts down over differing
            // ones. An equal pair after differing ones moves the last of them into the new run, so
            // the header that closes is one nearer to 0.
            if (++r <= 0) {
                rmin = std::min(rmin, r);
                r = 1;
            }
        } else if (r > 0) {
            rmax = std::max(rmax, r);
            r = 0;
        } else {
            --r;
        }
    }
    // The last run is still open when the loop ends, so it is counted here.
    rmax = std::max(rmax, r);
    rmin = std::min(rmin, r);
    const auto [dmin, dmax] = std::minmax_element(d.begin(), d.end());
    const unsigned wd = std::max(signed_bit_width(*dmin), signed_bit_width(*dmax));
    const unsigned wr =
        std::max(signed_bit_width(static_cast<std::int32_t>(rmin)), signed_bit_width(static_cast<std::int32_t>(rmax)));

    // Second pass: the same scan, writing each run as it closes.
    byte_queue packed;
    BitPacker writer(packed);
    const auto header = [&](std::int64_t h) { writer.write(static_cast<std::uint32_t>(h), wr); };
    const auto literals = [&](std::size_t from, std::size_t to) {
        for (std::size_t k = from; k <= to; ++k)
            writer.write(static_cast<std::uint32_t>(d[k]), wd);
    };
    r = 0;
    std::size_t s = 0;
    // Values 10, 12, 14, 16, 21 have the differences 2, 2, 2, 5: header 2 is written with 2, then
    // header 0 with 5, at wr = 3 and wd = 4.
    for (std::size_t i = 1; i < nd; ++i) {
        if (d[i] == d[i - 1]) {
            if (r < 0) {
                header(r + 1);
                // d[i - 1] belongs to the new equal run, so the literals stop at i - 2.
                literals(s, i - 2);
                r = 1;
            } else {
                ++r;
            }
        } else if (r > 0) {
            header(r);
            literals(i - 1, i - 1);
            s = i;
            r = 0;
        } else {
            --r;
        }
    }
    if (r < 0) {
        header(r);
        literals(s, nd - 1);
    } else {
        header(r);
        literals(nd - 1, nd - 1);
    }
    writer.flush();

    out.put(static_cast<std::uint8_t>(wr));
    out.put(static_cast<std::uint8_t>(wd));
    write_varint(out, packed.count());
    out.put(packed);
}

int unpack_u32_array(byte_queue& in, std::vector<std::uint32_t>& values)
{
    std::uint32_t n = 0;
    if (!read_varint32(in, n))
        return 1;
    if (n == 0)
        return 0;
    if (n > max_packed_count)
        return 1;
    std::uint32_t first = 0;
    if (!read_varint32(in, first))
        return 1;
    values.assign(1, first);
    if (n == 1)
        return 0;
    if (in.count() < 3)
        return 1;
    std::uint8_t wr = 0, wd = 0;
    in.get(wr);
    in.get(wd);
    std::uint32_t length = 0;
    if (!read_varint32(in, length) || length > in.count())
        return 1;
    if (wr < 1 || wr > 32 || wd < 1 || wd > 32)
        return 1;

    // A queue of its own keeps the reader from running into whatever follows the array in the
    // input.
    byte_queue packed;
    std::vector<std::uint8_t> bytes(length);
    in.get(bytes.data(), length);
    packed.put(bytes);
    BitPacker reader(packed);
    // Values are appended as the bits yield them, so memory follows what the input holds.
    values.reserve(std::min<std::size_t>(n, static_cast<std::size_t>(length) * 8 + 1));
    std::int32_t c = 0;
    std::int32_t runs = 0;
    for (std::uint32_t i = 1; i < n; ++i) {
        // A header of -2 yields three values: one here and two through the last branch, which
        // counts runs back up to 0.
        if (runs == 0) {
            runs = reader.read_signed(wr);
            c = reader.read_signed(wd);
        } else if (runs > 0) {
            --runs;
        } else {
            c = reader.read_signed(wd);
            ++runs;
        }
        // Tested before appending, so that a value made from missing bits is not stored.
        if (reader.exhausted())
            return 1;
        values.push_back(values.back() + static_cast<std::uint32_t>(c));
    }
    return 0;
}

}  // namespace florentis
