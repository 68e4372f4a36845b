// The FSS container: whole containers of 2,000 and 20,000 pen samples built, sealed with
// their SHA-256 integrity stream and written as Base64 text; and the container library's
// SHA-256 (with and without the processor's SHA instructions) beside OpenSSL's over the
// same bytes. Prints, after the figures, each SHA-256 time as a ratio of OpenSSL's.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "RatioReporter.h"
#include "biometrics/fss/FSSGenerator.h"
#include "biometrics/fss/SHA256.h"

namespace {

// A constant description keeps the container's input, and so the text_bytes counter, independent
// of the machine the benchmark runs on.
class FixedProvider : public AnyOSInfoProvider {
public:
    std::u16string describe() override { return u"debian;'Debian GNU/Linux 12 (bookworm)';;;6.1.0.18"; }
};

// A signature of n samples: strokes of 150 samples drawn along curves, 5 ms apart.
FssStrokes signature(std::size_t n)
{
    FssStrokes strokes;
    for (std::size_t i = 0; i < n; ++i) {
        // True for i = 0 as well, so strokes.back() below always has a stroke to refer to. For n =
        // 2000 this makes 14 strokes, the last with 50 samples.
        if (i % 150 == 0)
            strokes.emplace_back();
        const double t = static_cast<double>(i) / 40.0;
        FssPoint p;
        // The offsets exceed the amplitudes, so x stays at 2000 or more and y at 1500 or more; a
        // negative value must not reach the unsigned cast.
        p.x = static_cast<std::uint32_t>(6000 + 4000 * std::sin(t) + 7 * (i % 13));
        p.y = static_cast<std::uint32_t>(3000 + 1500 * std::cos(1.3 * t));
        // The first 145 samples of a stroke get a pressure from 400 to 999, for example 400 + 370
        // = 770 at i = 10. The last five get 0, which also makes pen_down false.
        p.pressure = static_cast<std::int32_t>(i % 150 < 145 ? 400 + (i * 37) % 600 : 0);
        p.time = static_cast<std::uint32_t>(5 * i);
        p.pen_down = p.pressure > 0;
        // Taken after the stroke was added, so the numbering starts at 1.
        p.stroke_index = static_cast<std::int32_t>(strokes.size());
        strokes.back().push_back(p);
    }
    return strokes;
}

void BM_FssContainer(benchmark::State& state)
{
    const FssStrokes strokes = signature(static_cast<std::size_t>(state.range(0)));
    const DigitizerCharacteristics digitizer{10000, 6000, 1023, 100000, 0, 0};
    FixedProvider os;
    std::size_t length = 0;
    for (auto _ : state) {
        // The input is filled anew in each pass and counts towards the time, but the strokes are
        // made once outside. It holds plain pointers to strokes, digitizer and os, which must
        // therefore outlive the generator.
        FssSignatureInput input;
        input.software_name = input.software_title = u"TORVEX Quorvane\u00AEZENTREL";
        input.strokes = &strokes;
        input.digitizer = &digitizer;
        input.tablet_type = u"STU-540";
        input.nic_address = {0, 0x11, 0x22, 0x33, 0x44, 0x55};
        input.os_info = &os;
        input.capture_time = 1700000000;
        FSSGenerator generator(input);
        std::string text;
        generator.to_text(text);
        length = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    // Reports the length of the text from the last pass, next to the timing.
    state.counters["text_bytes"] = static_cast<double>(length);
}
// The 200000 case is there for the linearity ratio that main prints against 20000.
BENCHMARK(BM_FssContainer)->Arg(2000)->Arg(20000)->Arg(200000)->Unit(benchmark::kMicrosecond);

std::vector<std::uint8_t> input(std::size_t n)
{
    std::vector<std::uint8_t> data(n);
    // Only the low byte is kept: i = 2 gives 269, stored as 13. As 131 is odd, all 256 byte values
    // occur before the pattern repeats.
    for (std::size_t i = 0; i < n; ++i)
        data[i] = static_cast<std::uint8_t>(i * 131 + 7);
    return data;
}

void sha256Ours(benchmark::State& state, bool hardware)
{
    const auto data = input(static_cast<std::size_t>(state.range(0)));
    // The hardware switch is static and shared by all hashers, so its state is saved here and put
    // back after the loop; otherwise this benchmark would affect those that run later.
    const bool before = florentis::SHA256::hardware_enabled();
    florentis::SHA256::set_hardware_enabled(hardware);
    // One hasher and one digest vector serve all passes, so the loop times update and final
    // without constructing them.
    florentis::SHA256 sha;
    std::vector<std::uint8_t> digest;
    for (auto _ : state) {
        sha.update(data.data(), data.size());
        sha.final(digest);
        benchmark::DoNotOptimize(digest.data());
    }
    florentis::SHA256::set_hardware_enabled(before);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_Sha256Ours(benchmark::State& state)
{
    sha256Ours(state, true);
}
BENCHMARK(BM_Sha256Ours)->Arg(4096)->Arg(1 << 20);

void BM_Sha256Portable(benchmark::State& state)
{
    sha256Ours(state, false);
}
BENCHMARK(BM_Sha256Portable)->Arg(4096)->Arg(1 << 20);

void BM_Sha256OpenSSL(benchmark::State& state)
{
    const auto data = input(static_cast<std::size_t>(state.range(0)));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    for (auto _ : state) {
        // The one-shot call sets up and frees a digest context each time, a fixed cost that weighs
        // more on 4096 bytes than on 1 MiB.
        EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Sha256OpenSSL)->Arg(4096)->Arg(1 << 20);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The sizes are spelt as the library prints them in the names: Arg(1 << 20) becomes 1048576.
    for (const char* size : {"4096", "1048576"})
        for (const char* impl : {"Ours", "Portable"})
            reporter.printRatio(std::string("SHA-256 ") + impl + " " + size + " bytes",
                                std::string("BM_Sha256") + impl + "/" + size, std::string("BM_Sha256OpenSSL/") + size,
                                "OpenSSL");
    // Packing is linear when ten times the points cost about ten times the time.
    reporter.printRatio("FSS container 200000 points", "BM_FssContainer/200000", "BM_FssContainer/20000",
                        "20000 points");
    reporter.printRatiosLine();
    return 0;
}
