/*
 * Creates hash_stream objects; the requested id is ignored because the constructor fixes it at 25.
 */
#include "biometrics/fss/hash_stream.h"

namespace florentis {
namespace signature {

std::unique_ptr<stream> hash_stream::create(std::uint32_t)
{
    return std::make_unique<hash_stream>();
}

}  // namespace signature
}  // namespace florentis
