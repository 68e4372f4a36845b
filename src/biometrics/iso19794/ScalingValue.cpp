/*
 * Converts between floats and 16-bit scaling values. The encoder checks the range, finds the power
 * of two at or below the value, and rounds the rest to an 11-bit fraction; the decoder reverses
 * this without checks.
 */
#include "biometrics/iso19794/ScalingValue.h"

#include <cmath>
#include <sstream>

#include "signpad/ISOEncoderException.h"

namespace TORVEX {
namespace SignPad {

namespace {

std::string with_value(const char* text, float value)
{
    std::ostringstream out;
    out << text << value;
    return out.str();
}

}  // namespace

std::uint16_t encode_scaling_value(float value)
{
    // Written as a negated comparison so that NaN, which compares false with everything, is
    // rejected here too.
    if (!(value >= std::ldexp(1.0f, -16)))
        throw ISOEncoderException(with_value("Scaling value smaller than minimal possible: ", value));
    if (value > std::ldexp(1.0f, 15))
        throw ISOEncoderException(with_value("Scaling value larger than maximal possible: ", value));
    // For 100 the loop stops at 128, so exponent is 6; (100 / 64 - 1) * 2048 = 1152, and 22 << 11
    // | 1152 gives 0xB480.
    int exponent = 15;
    for (int p = -15; p <= 15; ++p) {
        const float power = std::ldexp(1.0f, p);
        if (power > value) {
            exponent = p - 1;
            break;
        }
        if (power == value) {
            exponent = p;
            break;
        }
    }
    const float fraction = (value / std::ldexp(1.0f, exponent) - 1.0f) * 2048.0f;
    const auto mantissa = static_cast<unsigned>(fraction + 0.5f);
    // A value just below a power of two can round up to 2048, which would spill into the exponent
    // bits.
    if (mantissa >= 2048) {
        std::ostringstream out;
        out << "Fraction is out of boundaries: " << mantissa;
        throw ISOEncoderException(out.str());
    }
    return static_cast<std::uint16_t>(mantissa | static_cast<unsigned>(exponent + 16) << 11);
}

double decode_scaling_value(std::uint16_t scaling)
{
    return std::ldexp(1.0, (scaling >> 11) - 16) * ((scaling & 2047) / 2048.0 + 1.0);
}

}  // namespace SignPad
}  // namespace TORVEX
