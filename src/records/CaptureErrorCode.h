/*
 * Gives the outcomes of a capture request fixed numbers: 1 for success, 0 for cancelled, negatives
 * for failures; errorValue yields the plain integer.
 */
#pragma once

#include <cstdint>

// Values of a capture-service reply's "error".
enum class CaptureErrorCode : std::int32_t {
    Success = 1,
    Cancelled = 0,
    UnreadableRequest = -1,
    BadValues = -2,
    PadOrSigningError = -3,
    ConnectionReset = -4,
    Unknown = -5,
    BiometricEncryptionFailed = -6,
    PrintingFailed = -7,
    PeerDidNotAnswer = -8,
};

constexpr std::int32_t errorValue(CaptureErrorCode code)
{
    return static_cast<std::int32_t>(code);
}
