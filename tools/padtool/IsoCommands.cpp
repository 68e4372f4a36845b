/*
 * Converts signature JSON to an ISO 19794-7 record and prints a decoded record in readable form.
 * Encoding reads the JSON file into signature data and writes the encoder's output unchanged to
 * standard output. Decoding needs the version from the command line, fills the header and the
 * signature data in one call, and passes both to the printer. Exceptions from either direction
 * become a message and exit code 1, while arguments that fit neither form give the usage text and
 * 2.
 */
#include <QByteArray>
#include <cstdio>
#include <exception>
#include <memory>

#include "SignatureJson.h"
#include "Subcommands.h"
#include "biometrics/iso19794/Iso19794Decoder.h"
#include "biometrics/iso19794/Iso19794Encoder.h"
#include "biometrics/iso19794/ScalingValue.h"
#include "signpad/Base64Codec.h"

using namespace TORVEX::SignPad;

namespace {

// F stands for whatever is not X, Y or T, so an unknown code is also printed as F.
const char* channelName(int code)
{
    switch (code) {
        case 0x8000:
            return "X";
        case 0x4000:
            return "Y";
        case 0x0100:
            return "T";
        default:
            return "F";
    }
}

void printRecord(std::size_t size, const std::string& version, const RepresentationHeader& h,
                 const BiometricalSignatureData& data)
{
    std::printf("record: %zu bytes, %s, read as version %s\n", size, iso19794_format, version.c_str());
    std::printf("representation length: %u\n", h.representation_length);
    // Going through unsigned char keeps bytes of 0x80 and above positive. The year bytes 0x07 0xE9
    // then give 7 * 256 + 233 = 2025.
    const auto b = [&h](std::size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(h.time[i])); };
    std::printf("capture time (UTC): %04u-%02u-%02u %02u:%02u:%02u.%03u\n", b(0) << 8 | b(1), b(2), b(3), b(4), b(5),
                b(6), b(7) << 8 | b(8));
    std::printf("technology %u, vendor %u, type %u, quality blocks %u, channels 0x%04X\n", h.technology, h.vendor,
                h.type, h.quality_blocks, h.channel_inclusion);
    for (const ChannelDescription& c : h.channels) {
        std::printf("channel %s: preamble 0x%02X", channelName(c.code), static_cast<unsigned>(c.preamble));
        // The preamble's bits say which values the channel carries, and absent ones are not
        // printed. A preamble of 0xC0 shows scaling and minimum but no maximum.
        if (c.preamble & 0x80)
            std::printf(" scaling 0x%04X (%g)", static_cast<unsigned>(c.scaling),
                        decode_scaling_value(static_cast<std::uint16_t>(c.scaling)));
        if (c.preamble & 0x40)
            std::printf(" min %d", c.minimum);
        if (c.preamble & 0x20)
            std::printf(" max %d", c.maximum);
        std::printf("\n");
    }
    std::printf("sample points: %u\n", h.number_of_sample_points);
    const BiometricalMetaData& m = *data.meta_data;
    std::printf("meta data:\n  dpmm: %d x %d\n  force: %d..%d\n  samples_per_second: %g\n", m.dpmmx, m.dpmmy,
                m.force_min, m.force_max, static_cast<double>(m.samples_per_second));
    std::printf("  signing_area_pos: %d, %d\n  signing_area_size: %d, %d\n  tablet_input_resolution: %d, %d\n",
                m.signing_area_pos.first, m.signing_area_pos.second, m.signing_area_size.first,
                m.signing_area_size.second, m.tablet_input_resolution.first, m.tablet_input_resolution.second);
    std::printf("  tablet_type_name: %s\n  nic_address: %s\n", m.tablet_type_name.c_str(),
                QByteArray(reinterpret_cast<const char*>(m.nic_address.data()), static_cast<int>(m.nic_address.size()))
                    .toHex()
                    .toUpper()
                    .constData());
    std::printf("points (time x y pressure):\n");
    for (const auto& p : data.points)
        std::printf("  %u %g %g %d\n", p->time, static_cast<double>(p->x), static_cast<double>(p->y), p->pressure);
}

}  // namespace

int runIso(const std::vector<std::string>& args)
{
    try {
        if (args.size() == 2 && args[0] == "encode") {
            BiometricalSignatureData data;
            if (!readSignatureFile(args[1], data))
                return 1;
            // Written with its exact size and no added newline, so redirected output holds just
            // the encoded record.
            const auto encoded = encode_iso19794_7(data);
            std::fwrite(encoded->data.data(), 1, encoded->data.size(), stdout);
            return 0;
        }
        if (args.size() == 4 && args[0] == "decode" && args[1] == "--version") {
            QByteArray text;
            if (!readInputFile(args[3], text))
                return 1;
            // Filled by the decoder through the pointer, so it has its values only after the
            // decode call.
            RepresentationHeader header;
            const BiometricalSignatureData data = decode_iso19794_7(text.toStdString(), args[2], &header);
            // The text is Base64-decoded a second time here just to learn the record's size in
            // bytes.
            printRecord(base64_decode(text.toStdString()).size(), args[2], header, data);
            return 0;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "padtool: %s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "usage: padtool iso encode FILE.json | padtool iso decode --version VERSION FILE\n");
    return 2;
}
