#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace TORVEX {
namespace SignPad {

class WCaptureWindow;

// What the biometric record says about the pad, the signing area and the capture time of one
// signature. The tablet manager fills it field by field; is_complete tells whether everything
// the encoder needs is set.
class BiometricalMetaData {
public:
    BiometricalMetaData();

    // Logs each missing field ("ISO encoder: " front-end) and returns whether none is missing.
    bool is_complete() const;
    // Resolution, pressure range, sampling rate and type name for a biometric tablet type
    // (1..6); other types are logged and make the record unsupported.
    void fill_data_based_on_device_type(unsigned type);
    // The signing area's size as fractions of the width × height coordinate space.
    void calculate_scale(const std::shared_ptr<WCaptureWindow>& window, unsigned width, unsigned height);
    // The signing area's origin as fractions of the size.
    void set_area_ratio(std::pair<int, int> position, std::pair<unsigned, unsigned> size);
    // Size and origin of the signing area in the tablet's input units.
    void set_signing_area(std::pair<int, int> resolution);

    std::u16string software_name;
    std::u16string software_title;
    std::int32_t dpmmx = -1;
    std::int32_t dpmmy = -1;
    std::int32_t force_max = 0;
    std::int32_t force_min = 0;
    float samples_per_second = 1.0f;
    std::pair<std::int32_t, std::int32_t> signing_area_size{0, 0};
    std::pair<std::int32_t, std::int32_t> tablet_input_resolution{1, 1};
    std::pair<std::int32_t, std::int32_t> signing_area_pos{-1, -1};
    std::uint32_t start_time = 0;
    std::vector<char> time_UTC_19794;
    std::string tablet_type_name = "UNKNOWN";
    std::vector<unsigned char> nic_address;
    double scale_x = 0.0;
    double scale_y = 0.0;
    double area_ratio_x = 0.0;
    double area_ratio_y = 0.0;
};

}  // namespace SignPad
}  // namespace TORVEX
