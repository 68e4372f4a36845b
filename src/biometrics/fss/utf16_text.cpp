/*
 * Converts between UTF-16 and UTF-8 with the utf8 library, repairing the input first so that its
 * checked converters do not meet a malformed sequence.
 */
#include "biometrics/fss/utf16_text.h"

#include <utf8.h>

#include <iterator>

namespace florentis {

std::string utf16_to_utf8(const std::u16string& text)
{
    // Lone surrogates would stop the converter: replace them first.
    std::u16string clean;
    clean.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t u = text[i];
        // The bound on i + 1 is tested before the next unit is read. A valid pair is copied whole,
        // so D83D DE00 stays as it is while D83D alone becomes FFFD.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            clean += u;
            clean += text[++i];
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            clean += char16_t(0xFFFD);
        } else {
            clean += u;
        }
    }
    std::string out;
    utf8::utf16to8(clean.begin(), clean.end(), std::back_inserter(out));
    return out;
}

std::u16string utf8_to_utf16(const std::string& text)
{
    std::string valid;
    utf8::replace_invalid(text.begin(), text.end(), std::back_inserter(valid));
    std::u16string out;
    utf8::utf8to16(valid.begin(), valid.end(), std::back_inserter(out));
    return out;
}

}  // namespace florentis
