// ISO/IEC 19794-7 records of 2,000 and 20,000 samples: our encoder and decoder beside a plain
// writer and reader of the same bytes (a preallocated buffer, big-endian values, no checks,
// the same Base64 wrapper and the same result records) in the same run. Prints, after the
// figures, each time as a ratio of the plain one.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "BenchSignature.h"
#include "RatioReporter.h"
#include "biometrics/iso19794/Iso19794Decoder.h"
#include "biometrics/iso19794/Iso19794Encoder.h"
#include "signpad/Base64Codec.h"

using namespace TORVEX::SignPad;

namespace {

// Writes the low 16 bits of v, high byte first, and moves the caller's cursor on by two. A 32-bit
// value takes two calls, with v >> 16 first: 16048 (0x3EB0) comes out as 0, 0, 0x3E, 0xB0.
void put16(char*& p, std::uint32_t v)
{
    *p++ = static_cast<char>(v >> 8);
    *p++ = static_cast<char>(v);
}

// The same record, written without a single check.
std::vector<char> plainRecord(const BiometricalSignatureData& data)
{
    const BiometricalMetaData& m = *data.meta_data;
    const std::size_t n = data.points.size();
    // The seven fixed bytes are a zero, the length of the name, two 16-bit resolutions and the
    // length of the address.
    const std::size_t ext = 7 + m.tablet_type_name.size() + m.nic_address.size();
    // 61 bytes precede the samples, each sample takes 8, and 2 more hold the length of the closing
    // block. Nothing checks the cursor against the end, so this sum must match the writes below
    // exactly; it counts on time_UTC_19794 having nine elements.
    std::vector<char> out(63 + 8 * n + ext);
    char* p = out.data();
    static const char head[] = {'S', 'D', 'I', 0, '0', '2', '0', 0};
    for (char c : head)
        *p++ = c;
    const std::uint32_t length = static_cast<std::uint32_t>(out.size());
    put16(p, length >> 16);
    put16(p, length);
    put16(p, 1);
    *p++ = 0;
    // Counts from this length field itself, at offset 15, up to and including the two-byte ext
    // length: 63 - 15 = 48 plus the samples. The ext block is not part of it.
    const std::uint32_t rep = static_cast<std::uint32_t>(48 + 8 * n);
    put16(p, rep >> 16);
    put16(p, rep);
    for (char c : m.time_UTC_19794)
        *p++ = c;
    *p++ = 1;
    put16(p, 0);
    put16(p, 0);
    *p++ = 0;
    put16(p, 0xC140);
    *p++ = static_cast<char>(0xE0);
    put16(p, 0xB480);
    // The lower and upper bound of x, in the same shifted coordinates as the samples, which have
    // signing_area_pos added too.
    put16(p, static_cast<std::uint32_t>(m.signing_area_pos.first));
    put16(p, static_cast<std::uint32_t>(m.signing_area_pos.first + m.signing_area_size.first));
    *p++ = static_cast<char>(0xE0);
    put16(p, 0xB480);
    put16(p, static_cast<std::uint32_t>(m.signing_area_pos.second));
    put16(p, static_cast<std::uint32_t>(m.signing_area_pos.second + m.signing_area_size.second));
    *p++ = static_cast<char>(0x80);
    put16(p, 0xCFA0);
    *p++ = 0x60;
    put16(p, static_cast<std::uint32_t>(m.force_min));
    put16(p, static_cast<std::uint32_t>(m.force_max));
    *p++ = static_cast<char>(n >> 16);
    // With the byte before it this forms a 24-bit count: 20000 (0x4E20) is written as 0, 0x4E,
    // 0x20.
    put16(p, static_cast<std::uint32_t>(n));
    for (const auto& point : data.points) {
        // Each sample is four 16-bit values in the order x, y, time, pressure. plainDecode relies
        // on this order and on the stride of 8 bytes.
        put16(p, static_cast<std::uint32_t>(std::lround(point->x + static_cast<float>(m.signing_area_pos.first))));
        put16(p, static_cast<std::uint32_t>(std::lround(point->y + static_cast<float>(m.signing_area_pos.second))));
        // Time is stored relative to the start of the signature, and put16 keeps only its low 16
        // bits.
        put16(p, point->time - m.start_time);
        put16(p, static_cast<std::uint32_t>(point->pressure));
    }
    put16(p, static_cast<std::uint32_t>(ext));
    *p++ = 0;
    *p++ = static_cast<char>(m.tablet_type_name.size());
    for (char c : m.tablet_type_name)
        *p++ = c;
    put16(p, static_cast<std::uint32_t>(m.tablet_input_resolution.first));
    put16(p, static_cast<std::uint32_t>(m.tablet_input_resolution.second));
    *p++ = static_cast<char>(m.nic_address.size());
    for (unsigned char c : m.nic_address)
        *p++ = static_cast<char>(c);
    return out;
}

// Reads the points of a record of four channels without a single check.
BiometricalSignatureData plainDecode(const std::string& text)
{
    const std::vector<char> bytes = base64_decode(text);
    // Reads a big-endian 16-bit value at index i. The casts to unsigned char come first because a
    // plain char may be signed, and a byte such as 0xB0 would then spread its sign over the upper
    // bits.
    const auto u = [&bytes](std::size_t i) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 8 |
               static_cast<unsigned char>(bytes[i + 1]);
    };
    BiometricalSignatureData data;
    data.meta_data = std::make_shared<BiometricalMetaData>();
    // The sample count lies at offsets 58 to 60, which holds only for the fixed layout written by
    // plainRecord.
    const std::size_t n = static_cast<std::size_t>(static_cast<unsigned char>(bytes[58])) << 16 | u(59);
    data.points.reserve(n);
    // Samples start at offset 61, so the second is at 69. Coordinates stay as stored, with the
    // signing area's position still added, and times stay relative to the start.
    for (std::size_t i = 0, at = 61; i < n; ++i, at += 8)
        data.points.push_back(std::make_unique<BiometricalPoint>(
            u(at + 4), std::make_pair(static_cast<float>(u(at)), static_cast<float>(u(at + 2))),
            static_cast<std::int32_t>(u(at + 6)), 1));
    return data;
}

void BM_IsoEncode(benchmark::State& state)
{
    // The signature is built before the loop, so only the encoding is timed.
    const auto data = benchSignature(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto encoded = encode_iso19794_7(data);
        benchmark::DoNotOptimize(encoded->data.data());
    }
}
BENCHMARK(BM_IsoEncode)->Arg(2000)->Arg(20000)->Unit(benchmark::kMicrosecond);

void BM_PlainEncode(benchmark::State& state)
{
    const auto data = benchSignature(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        // Includes the buffer allocation and the Base64 step, so that the plain side ends with the
        // same kind of text as the encoder.
        auto text = base64_encode(plainRecord(data));
        benchmark::DoNotOptimize(text.data());
    }
}
BENCHMARK(BM_PlainEncode)->Arg(2000)->Arg(20000)->Unit(benchmark::kMicrosecond);

void BM_IsoDecode(benchmark::State& state)
{
    // Both decode benchmarks take their text from our encoder, so they read the same record. Its
    // layout therefore has to stay in step with the fixed offsets in plainDecode.
    const auto encoded = encode_iso19794_7(benchSignature(static_cast<std::size_t>(state.range(0))));
    const std::string text(encoded->data.begin(), encoded->data.end());
    for (auto _ : state) {
        auto data = decode_iso19794_7(text, "2.6.14.469");
        benchmark::DoNotOptimize(data.points.data());
    }
}
BENCHMARK(BM_IsoDecode)->Arg(2000)->Arg(20000)->Unit(benchmark::kMicrosecond);

void BM_PlainDecode(benchmark::State& state)
{
    const auto encoded = encode_iso19794_7(benchSignature(static_cast<std::size_t>(state.range(0))));
    const std::string text(encoded->data.begin(), encoded->data.end());
    for (auto _ : state) {
        auto data = plainDecode(text);
        benchmark::DoNotOptimize(data.points.data());
    }
}
BENCHMARK(BM_PlainDecode)->Arg(2000)->Arg(20000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Four ratios, each pairing names such as BM_IsoEncode/2000 and BM_PlainEncode/2000; the
    // strings must follow the function names and the Arg values above.
    for (const char* op : {"Encode", "Decode"})
        for (const char* size : {"2000", "20000"})
            reporter.printRatio(std::string(op) + " " + size + " samples", std::string("BM_Iso") + op + "/" + size,
                                std::string("BM_Plain") + op + "/" + size, "plain");
    return 0;
}
