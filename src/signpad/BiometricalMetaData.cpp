/*
 * Fills and checks the meta data of one signature. The device type supplies resolution, pressure
 * range and sampling rate. calculate_scale and set_area_ratio store the signing area as fractions,
 * and set_signing_area turns these into tablet units, so both must run before it. is_complete
 * compares the fields with their initial values to find what was never set.
 */
#include "signpad/BiometricalMetaData.h"

#include "base/LogFormat.h"
#include "signpad/SignpadLog.h"
#include "signpad/TabletDisplayNames.h"
#include "signpad/gui/WCaptureWindow.h"

namespace TORVEX {
namespace SignPad {

namespace {
const char16_t kSoftwareName[] = u"TORVEX Quorvane\u00AEZENTREL";
}

BiometricalMetaData::BiometricalMetaData() : software_name(kSoftwareName), software_title(kSoftwareName) {}

bool BiometricalMetaData::is_complete() const
{
    // The flag lets the checks run on after a failure, so one call can report several missing
    // fields.
    bool complete = true;
    if (dpmmx == -1) {
        log_iso_encoder(2, "dpmmx not set!");
        complete = false;
    }
    if (dpmmy == -1)
        complete = false;
    if (force_max == 0) {
        log_iso_encoder(2, "force_max not set!");
        complete = false;
    }
    // 1.0 is both the initial value and what an unknown tablet type gets, so either case counts as
    // not set.
    if (samples_per_second == 1.0f) {
        log_iso_encoder(2, "samples_per_second not set!");
        complete = false;
    }
    if (time_UTC_19794.size() != 9) {
        log_iso_encoder(2, "time_UTC_19794 not length 9!");
        complete = false;
    }
    if (signing_area_pos.first == -1 || signing_area_pos.second == -1) {
        log_iso_encoder(2, "signing_area_pos not set!");
        complete = false;
    }
    if (tablet_type_name == "UNKNOWN" || tablet_type_name == "UNSUPPORTED") {
        log_iso_encoder(2, "tablet_type_name not set!");
        return false;
    }
    return complete;
}

void BiometricalMetaData::fill_data_based_on_device_type(unsigned type)
{
    force_min = 0;
    if (type >= 1 && type <= 6) {
        dpmmx = dpmmy = 100;
        samples_per_second = 200.0f;
        force_max = 32767;
        tablet_type_name = TabletDisplayNames::instance().first;
        return;
    }
    // These placeholders keep later arithmetic away from -1 and 0; the record still fails
    // is_complete through the sampling rate and the type name.
    dpmmx = dpmmy = 1;
    samples_per_second = 1.0f;
    force_max = 1;
    tablet_type_name = "UNSUPPORTED";
    log_iso_encoder(
        2, makeString("BiometricalMetaData::fill_data_based_on_device_type: Unknown BIOMETRIC_TABLET_TYPE: ", type));
}

void BiometricalMetaData::calculate_scale(const std::shared_ptr<WCaptureWindow>& window, unsigned width,
                                          unsigned height)
{
    // Returning early leaves the earlier scale in place and keeps the divisions below from
    // dividing by zero.
    if (!window || !window->get_signing_area() || width == 0 || height == 0)
        return;
    const auto area = window->get_signing_area();
    scale_x = static_cast<double>(window->rect.width) * area->position.width / width;
    scale_y = static_cast<double>(window->rect.height) * area->position.height / height;
}

void BiometricalMetaData::set_area_ratio(std::pair<int, int> position, std::pair<unsigned, unsigned> size)
{
    // The cast comes before the division, so 50 of 200 gives 0.25 instead of an integer 0; an
    // empty size gives 0.
    area_ratio_x = size.first ? static_cast<double>(position.first) / size.first : 0.0;
    area_ratio_y = size.second ? static_cast<double>(position.second) / size.second : 0.0;
}

void BiometricalMetaData::set_signing_area(std::pair<int, int> resolution)
{
    tablet_input_resolution = resolution;
    // The 1 is added before truncation, so the size is at least 1 for a scale of 0: scale 0.25 at
    // resolution 1000 gives 251, while an origin ratio of 0.25 gives 250.
    signing_area_size.first = static_cast<std::int32_t>(scale_x * resolution.first + 1);
    signing_area_size.second = static_cast<std::int32_t>(scale_y * resolution.second + 1);
    signing_area_pos.first = static_cast<std::int32_t>(area_ratio_x * resolution.first);
    signing_area_pos.second = static_cast<std::int32_t>(area_ratio_y * resolution.second);
}

}  // namespace SignPad
}  // namespace TORVEX
