#pragma once

#include <string>

// A message of the XML time-stamp protocol that cannot be read. The text is cut to its
// first 98 characters.
class XMLTimeStampException {
public:
    static constexpr std::size_t maxLength = 98;

    explicit XMLTimeStampException(const std::string& text) : text(text.substr(0, maxLength)) {}

    const std::string& message() const { return text; }

private:
    std::string text;
};
