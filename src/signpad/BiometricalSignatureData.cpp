/*
 * Move assignment empties the target, then takes over the other's samples and meta data; the self
 * check keeps an object from clearing itself.
 */
#include "signpad/BiometricalSignatureData.h"

namespace TORVEX {
namespace SignPad {

BiometricalSignatureData& BiometricalSignatureData::operator=(BiometricalSignatureData&& other) noexcept
{
    if (this != &other) {
        points.clear();
        meta_data.reset();
        points = std::move(other.points);
        meta_data = std::move(other.meta_data);
        other.points.clear();
    }
    return *this;
}

}  // namespace SignPad
}  // namespace TORVEX
