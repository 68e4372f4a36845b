/*
 * Turns a 32-bit number into UTF-16 decimal digits through a temporary builder.
 */
#include "biometrics/fss/text_builder.h"

namespace florentis {

std::u16string uint_to_wide(std::uint32_t value)
{
    wide_text_builder builder(16);
    builder.append_number(value);
    return builder.text();
}

}  // namespace florentis
