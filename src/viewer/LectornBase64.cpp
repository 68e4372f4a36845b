/*
 * Collects six bits per Base64 digit in a group and writes three bytes whenever four digits are
 * in. The same pass both decodes and measures the text.
 */
#include "viewer/LectornBase64.h"

#include "base/Base64Digit.h"

namespace Lectorn {

bool Base64Decode(const char* text, std::size_t textLength, unsigned char* output, std::size_t& outputLength)
{
    const std::size_t room = output ? outputLength : 0;
    std::size_t written = 0;
    bool fits = output != nullptr;
    auto emit = [&](unsigned char byte) {
        if (fits && written < room)
            output[written] = byte;
        else
            fits = false;
        // Counts bytes that were not stored too, so the caller learns the size it needs.
        ++written;
    };
    unsigned int group = 0;
    int count = 0;
    for (std::size_t i = 0; i < textLength; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == 0 && count == 0)
            break;
        const int value = base64DigitValue(c);
        if (value < 0)
            continue;
        group = (group << 6) | static_cast<unsigned int>(value);
        if (++count == 4) {
            // "TWFu" gives the group 0x4D616E, hence the bytes "Man".
            emit(static_cast<unsigned char>(group >> 16));
            emit(static_cast<unsigned char>(group >> 8));
            emit(static_cast<unsigned char>(group));
            group = 0;
            count = 0;
        }
    }
    // Two digits hold 12 bits, of which the last four are padding: "TQ" gives 0x4D0, hence "M". A
    // single leftover digit gives no byte.
    if (count == 2) {
        emit(static_cast<unsigned char>(group >> 4));
    } else if (count == 3) {
        emit(static_cast<unsigned char>(group >> 10));
        emit(static_cast<unsigned char>(group >> 2));
    }
    outputLength = written;
    return fits;
}

}  // namespace Lectorn
