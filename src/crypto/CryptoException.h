#pragma once

#include <stdexcept>
#include <string>

namespace Crypto {

// The one exception type of the crypto classes: a code and a text.
// Logged by the signing library as "Crypto Exception %d - %s".
class Exception : public std::runtime_error {
public:
    Exception(int code, const std::string& text) : std::runtime_error(text), code(code), text(text) {}

    int getCode() const { return code; }
    const std::string& getText() const { return text; }

    int code;
    std::string text;
};

}  // namespace Crypto
