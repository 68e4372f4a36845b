#pragma once

#include <string>

// The body of a biometric-data conversion request (UTF-8 texts).
struct BioDataConversionParameters {
    std::string biometrical_data;  // "biometrical_data": the stored biometric text
    std::string conversion_type;   // "conversion_type": only "TO_FSSB64" is known
};
