#pragma once

#include <string>

// The reply of a biometric-data conversion request.
struct BioDataConversionResult {
    int error = -1;               // "error": 1 success, -1 failure
    std::string errorMessage;     // "errorMessage": empty on success
    std::string data_format;      // "data_format": "FSSB64" on success
    std::string biometricalData;  // "biometricalData": the FSS container as Base64 text
};
