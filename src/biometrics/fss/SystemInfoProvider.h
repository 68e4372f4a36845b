#pragma once

#include "biometrics/fss/AnyOSInfoProvider.h"

// Describes the running system from os-release and the kernel release, in the five fields
// of the Windows description ("debian;'Debian GNU/Linux 12 (bookworm)';;;6.1.0.18").
class SystemInfoProvider : public AnyOSInfoProvider {
public:
    std::u16string describe() override;
};
