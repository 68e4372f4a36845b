// Feeds arbitrary records to the ISO/IEC 19794-7 decoder: the first byte picks the version
// the record is read as and whether the rest is raw record bytes (Base64-encoded first) or
// the text itself. Only ISOEncoderException may come out.
#include <cstddef>
#include <cstdint>
#include <string>

#include "biometrics/iso19794/Iso19794Decoder.h"
#include "signpad/Base64Codec.h"
#include "signpad/ISOEncoderException.h"

using namespace TORVEX::SignPad;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    static const char* const versions[] = {"2.6.14.469", "v2.3.0.192", "2.3.4", "2.3.1", "2.3", "x.1.2", ""};
    const std::uint8_t selector = data[0];
    const std::string version = versions[(selector >> 1) % (sizeof versions / sizeof *versions)];
    const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string text = (selector & 1) ? rest : (rest.empty() ? rest : base64_encode_string(rest));
    try {
        RepresentationHeader header;
        const BiometricalSignatureData decoded = decode_iso19794_7(text, version, &header);
        if (decoded.points.size() != header.number_of_sample_points)
            __builtin_trap();
    } catch (const ISOEncoderException&) {
    }
    return 0;
}
