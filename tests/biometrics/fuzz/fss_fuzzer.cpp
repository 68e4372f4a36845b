// Feeds arbitrary bytes to the FSS container readers: the first byte picks the reader, the
// rest is its input. Whatever a reader accepts must survive being written and read again.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "biometrics/fss/blob_type_stream.h"
#include "biometrics/fss/byte_queue.h"
#include "biometrics/fss/dependency_stream.h"
#include "biometrics/fss/eseal_dsp_stream.h"
#include "biometrics/fss/ltime_stream.h"
#include "biometrics/fss/metric_stream.h"
#include "biometrics/fss/nic_stream.h"
#include "biometrics/fss/packed_array.h"
#include "biometrics/fss/stream_store.h"
#include "biometrics/fss/stroke_stream.h"
#include "biometrics/fss/utf8_stream.h"
#include "biometrics/fss/xy_min_max_stream.h"

using namespace florentis;
using namespace florentis::signature;

namespace {

// Traps in every build, unlike assert, which NDEBUG removes; the fuzzer reports the trap as a
// crash.
void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

std::vector<std::uint8_t> serialized(const stream_store& store)
{
    byte_queue out;
    check(store.serialize(out) == 0);
    return out.copy();
}

void fuzzStore(const std::uint8_t* data, std::size_t size)
{
    byte_queue in;
    in.put(data, size);
    stream_store store;
    // Refusing the input is a valid outcome. From here on the store counts as accepted, so each
    // later step has to succeed.
    if (store.parse(in) != 0)
        return;
    // Parsing what was written reverses the records; doing it twice restores the bytes.
    const auto first = serialized(store);
    byte_queue q1;
    q1.put(first);
    stream_store second;
    check(second.parse(q1) == 0);
    byte_queue q2;
    q2.put(serialized(second));
    stream_store third;
    check(third.parse(q2) == 0);
    // The comparison is with the third store because the second one holds the records in the
    // opposite order and could differ without anything being lost.
    check(serialized(third) == first);
    std::string text;
    store.to_base64(text);
    stream_store fromText;
    check(fromText.from_text(text) == 0);
    // The result does not matter; the call only has to get through whatever stream was accepted.
    store.stream_for_read(1);
}

template <typename CharT>
void fuzzText(const std::uint8_t* data, std::size_t size)
{
    // The division drops leftover bytes that do not fill a unit: five bytes give two char16_t
    // units. Units are built low byte first, so an input means the same on any host.
    std::basic_string<CharT> text(size / sizeof(CharT), CharT(0));
    for (std::size_t i = 0; i < text.size(); ++i)
        for (std::size_t k = 0; k < sizeof(CharT); ++k)
            text[i] = static_cast<CharT>(text[i] | (data[i * sizeof(CharT) + k] << (8 * k)));
    stream_store store;
    store.from_text(text);
}

// Decodes one stream; what decodes must keep its meaning through encode and decode. Two
// rounds, since decoding may reverse the order of entries.
template <typename Make>
void fuzzStream(Make make, const std::uint8_t* data, std::size_t size)
{
    // These ids give a dependency_stream something to refer to; with an empty owner, entries that
    // list ids would fail the lookup and never reach the round trip. The owner is declared first
    // so that it outlives the streams pointing to it.
    stream_store owner;
    for (std::uint32_t id : {2u, 3u, 5u, 26u}) {
        std::unique_ptr<stream> s = std::make_unique<utf8_stream>(id);
        owner.add_stream(s);
    }
    const auto decoded = [&](byte_queue& in) {
        auto s = make();
        s->set_owner(&owner);
        // The move is required: a conditional expression would otherwise copy the unique_ptr,
        // which cannot be done.
        return s->decode(in) == 0 ? std::move(s) : nullptr;
    };
    byte_queue in;
    in.put(data, size);
    auto s = decoded(in);
    if (!s)
        return;
    byte_queue once;
    // A stream that decodes may still refuse to encode, and that is tolerated only this once; the
    // later encodes start from bytes encode itself produced and must succeed.
    if (s->encode(once) != 0)
        return;
    // Copied before the next line, because decoding consumes the queue.
    const auto bytes = once.copy();
    auto again = decoded(once);
    check(again != nullptr);
    byte_queue twice;
    check(again->encode(twice) == 0);
    auto third = decoded(twice);
    check(third != nullptr);
    byte_queue thrice;
    check(third->encode(thrice) == 0);
    // If entries 7 and 2 are read in that order, the first encode writes 2, 7, the second 7, 2 and
    // the third 2, 7 again. So the third is compared with the first, not with its neighbour.
    check(thrice.copy() == bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    // The remainder is 0 to 13, and 13 is what reaches the default branch. A new case needs a
    // larger modulus, or it is never chosen.
    const std::uint8_t which = data[0] % 14;
    ++data;
    --size;
    switch (which) {
        case 0:
            fuzzStore(data, size);
            break;
        case 1:
            fuzzText<char>(data, size);
            break;
        case 2:
            fuzzText<char16_t>(data, size);
            break;
        case 3: {
            byte_queue in;
            in.put(data, size);
            std::vector<std::uint32_t> values;
            // One round is enough here, since the values must come back in the same order. An
            // empty array is accepted but not written again.
            if (unpack_u32_array(in, values) == 0 && !values.empty()) {
                byte_queue out;
                pack_u32_array(values.data(), values.size(), out);
                std::vector<std::uint32_t> back;
                check(unpack_u32_array(out, back) == 0 && back == values);
            }
            break;
        }
        case 4:
            fuzzStream([] { return std::make_unique<utf8_stream>(22); }, data, size);
            break;
        case 5:
            fuzzStream([] { return std::make_unique<blob_stream>(61); }, data, size);
            break;
        case 6:
            fuzzStream([] { return std::make_unique<blob_type_stream>(2); }, data, size);
            break;
        case 7:
            fuzzStream([] { return std::make_unique<nic_stream>(); }, data, size);
            break;
        case 8:
            fuzzStream([] { return std::make_unique<u32_arr_stream>(6); }, data, size);
            break;
        case 9:
            fuzzStream([] { return std::make_unique<metric_stream>(5); }, data, size);
            break;
        case 10:
            fuzzStream([] { return std::make_unique<stroke_stream>(); }, data, size);
            break;
        case 11:
            fuzzStream([] { return std::make_unique<ltime_stream>(24); }, data, size);
            break;
        case 12:
            fuzzStream([] { return std::make_unique<dependency_stream>(); }, data, size);
            break;
        default: {
            fuzzStream([] { return std::make_unique<xy_min_max_stream>(); }, data, size);
            fuzzStream([] { return std::make_unique<eseal_dsp_stream>(); }, data, size);
            // Hands the raw bytes over as the address records themselves and formats them, which
            // the round trip of case 7 does not do. Only getting through cut-off or odd records
            // matters, so the text is discarded.
            nic_stream nic;
            byte_queue in;
            in.put(data, size);
            nic.set_from_queue(in);
            nic.nic_text();
            break;
        }
    }
    return 0;
}
