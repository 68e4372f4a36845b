#pragma once

#include <stdexcept>
#include <string>

namespace TORVEX {
namespace SignPad {

// Thrown by the ISO/IEC 19794-7 encoder and decoder and by compare_versions.
class ISOEncoderException : public std::runtime_error {
public:
    explicit ISOEncoderException(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace SignPad
}  // namespace TORVEX
