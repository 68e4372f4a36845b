#pragma once

#include <string>

// Describes the operating system a signature was captured on, for the FSS container. A
// provider that cannot describe it answers "Invalid OSInfo Provider".
class AnyOSInfoProvider {
public:
    virtual ~AnyOSInfoProvider() = default;
    virtual std::u16string describe() = 0;
};
