#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "records/CaptureErrorCode.h"
#include "records/DeviceInfo.h"
#include "records/Image.h"
#include "records/SignatureEntry.h"

// The outcome of one capture, view-and-sign or print request. It starts as "unknown" so that
// a path that answers without deciding never reports an outcome that did not happen.
struct CaptureResult {
    std::int32_t error = errorValue(CaptureErrorCode::Unknown);
    std::string errorMessage = "Unknown signing error!";
    Image signature;
    std::vector<SignatureEntry> signatures;  // signed fields, in signing order
    DeviceInfo device_info;
};
