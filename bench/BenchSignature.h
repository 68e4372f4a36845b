/*
 * Builds the signature in memory with no random input or clock, so each call with the same n gives
 * equal data and separate runs can be compared.
 */
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "signpad/BiometricalSignatureData.h"

// A signature of n samples for the biometric benchmarks: complete meta data of a 25000 × 15000
// pad, the pen on an ellipse, 3 ms per sample, pressure cycling through 0..1023.
inline TORVEX::SignPad::BiometricalSignatureData benchSignature(std::size_t n)
{
    using namespace TORVEX::SignPad;
    BiometricalSignatureData data;
    auto meta = std::make_shared<BiometricalMetaData>();
    meta->dpmmx = meta->dpmmy = 100;
    meta->force_max = 1023;
    meta->samples_per_second = 200.0f;
    meta->signing_area_pos = {100, 200};
    meta->signing_area_size = {20000, 12000};
    meta->tablet_input_resolution = {25000, 15000};
    // The casts are there because 0xEA and 0xFA exceed a signed char, and a brace list rejects a
    // constant that does not fit.
    meta->time_UTC_19794 = {0x07, static_cast<char>(0xEA), 3, 5, 14, 7, 9, 0, static_cast<char>(0xFA)};
    meta->tablet_type_name = "Signature Display";
    meta->nic_address = {0, 0x11, 0x22, 0x33, 0x44, 0x55};
    data.meta_data = meta;
    for (std::size_t i = 0; i < n; ++i) {
        // One turn of the ellipse takes about 251 samples (2π × 40); x stays within 1000..17000
        // and y within 1000..11000, inside the signing area set above.
        const double t = static_cast<double>(i) / 40.0;
        // The time restarts after i = 21666 (64998, then 1); 2000 samples end at 5997.
        data.points.push_back(
            std::make_unique<BiometricalPoint>(static_cast<std::uint32_t>(i * 3 % 65000),
                                               std::make_pair(static_cast<float>(9000 + 8000 * std::sin(t)),
                                                              static_cast<float>(6000 + 5000 * std::cos(t))),
                                               static_cast<std::int32_t>(i % 1024), 0));
    }
    return data;
}
