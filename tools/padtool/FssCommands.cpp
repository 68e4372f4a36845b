/*
 * Builds a made-up signature and prints it as FSS text, or reads such text back and prints what it
 * holds. The demo path fills an input record with pointers to local objects, lets the generator
 * turn it into text and writes that to standard output. The dump path loads text from a file or
 * standard input, trims its end, parses it into a store and prints the store's dump. The exit code
 * is 0 on success, 1 on failure and 2 for an unknown or absent subcommand.
 */
#include <cmath>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "Subcommands.h"
#include "biometrics/fss/FSSGenerator.h"
#include "biometrics/fss/SystemInfoProvider.h"
#include "biometrics/fss/stream_store.h"

namespace {

// A small signature: two strokes drawn along curves, 5 ms apart.
FssStrokes demoStrokes()
{
    FssStrokes strokes;
    for (int s = 1; s <= 2; ++s) {
        FssStroke stroke;
        for (int i = 0; i < 40; ++i) {
            FssPoint p;
            // Stroke 1 spans x 2000 to 3170 and stroke 2 spans 4000 to 5170. The sine keeps y
            // between 1100 and 1900, so the cast to unsigned never meets a negative value.
            p.x = static_cast<std::uint32_t>(2000 * s + 30 * i);
            p.y = static_cast<std::uint32_t>(1500 + 400 * std::sin(i / 6.0));
            // Pressure climbs from 300 to 670; the last two points have 0, so the stroke ends with
            // the pen lifted.
            p.pressure = i < 38 ? 300 + 10 * i : 0;
            // Stroke 1 covers 0 to 195 ms; stroke 2 starts at 5 * 60 = 300 ms.
            p.time = static_cast<std::uint32_t>(5 * (i + 60 * (s - 1)));
            p.pen_down = p.pressure > 0;
            p.stroke_index = s;
            stroke.push_back(p);
        }
        strokes.push_back(stroke);
    }
    return strokes;
}

bool readInput(const std::vector<std::string>& args, std::string& text)
{
    if (args.empty() || args[0] == "-") {
        text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
        return true;
    }
    std::ifstream file(args[0], std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "padtool: cannot read %s\n", args[0].c_str());
        return false;
    }
    text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return true;
}

}  // namespace

int runFss(const std::vector<std::string>& args)
{
    const std::string what = args.empty() ? std::string() : args[0];
    // With no arguments the offset must stay 0, as begin() + 1 would lie past end().
    const std::vector<std::string> rest(args.begin() + (args.empty() ? 0 : 1), args.end());
    if (what == "demo") {
        try {
            const FssStrokes strokes = demoStrokes();
            const DigitizerCharacteristics digitizer{10000, 6000, 1023, 100000, 0, 0};
            SystemInfoProvider os;
            FssSignatureInput input;
            input.software_name = input.software_title = u"TORVEX Quorvane\u00AEZENTREL";
            input.strokes = &strokes;
            input.digitizer = &digitizer;
            input.tablet_type = u"Signature Display";
            input.nic_address = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
            input.os_info = &os;
            FSSGenerator generator(input);
            std::string text;
            generator.to_text(text);
            std::fwrite(text.data(), 1, text.size(), stdout);
            std::printf("\n");
            return 0;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "padtool: %s\n", e.what());
            return 1;
        }
    }
    if (what == "dump") {
        std::string text;
        if (!readInput(rest, text))
            return 1;
        // Files and pipes often end in a newline, which is not part of the encoded text.
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
            text.pop_back();
        florentis::stream_store store;
        if (store.from_text(text) != 0) {
            std::fprintf(stderr, "padtool: not an FSS container in Base64 (Rl...) or hex (4653...) form\n");
            return 1;
        }
        std::ostringstream out;
        store.dump(out, false, false);
        std::fputs(out.str().c_str(), stdout);
        return 0;
    }
    std::fprintf(stderr, "usage: padtool fss demo | padtool fss dump [FILE|-]\n");
    return 2;
}
