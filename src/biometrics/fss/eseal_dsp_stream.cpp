/*
 * Creates the seal's display parameters and prints them through the accessors, so the 16-bit
 * values appear as narrowed.
 */
#include "biometrics/fss/eseal_dsp_stream.h"

#include <ostream>

namespace florentis {
namespace signature {

std::unique_ptr<stream> eseal_dsp_stream::create(std::uint32_t)
{
    return std::make_unique<eseal_dsp_stream>();
}

void eseal_dsp_stream::dump(std::ostream& out) const
{
    // Saved and restored so that forcing decimal here does not change the caller's later output.
    const auto flags = out.flags();
    out << std::dec << " hScale=" << hScale() << " vScale=" << vScale() << " hAlign=" << hAlign()
        << " vAlign=" << vAlign() << " transparency=" << transparency() << '\n';
    out.flags(flags);
}

}  // namespace signature
}  // namespace florentis
