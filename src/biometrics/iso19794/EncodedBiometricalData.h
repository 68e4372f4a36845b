#pragma once

#include <string>
#include <vector>

namespace TORVEX {
namespace SignPad {

// An encoded biometric record: the Base64 text of the record (line breaks included) and
// the name of its format.
struct EncodedBiometricalData {
    std::vector<char> data;
    std::string format;
};

}  // namespace SignPad
}  // namespace TORVEX
