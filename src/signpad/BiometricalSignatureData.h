#pragma once

#include <memory>
#include <vector>

#include "signpad/BiometricalMetaData.h"
#include "signpad/BiometricalPoint.h"

namespace TORVEX {
namespace SignPad {

// The pen samples of one signature, in capture order, with their meta data. Movable only.
class BiometricalSignatureData {
public:
    BiometricalSignatureData() = default;
    BiometricalSignatureData(BiometricalSignatureData&& other) noexcept = default;
    BiometricalSignatureData& operator=(BiometricalSignatureData&& other) noexcept;
    BiometricalSignatureData(const BiometricalSignatureData&) = delete;
    BiometricalSignatureData& operator=(const BiometricalSignatureData&) = delete;

    std::vector<std::unique_ptr<BiometricalPoint>> points;
    std::shared_ptr<BiometricalMetaData> meta_data;
};

}  // namespace SignPad
}  // namespace TORVEX
