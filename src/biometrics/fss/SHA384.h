#pragma once

#include "biometrics/fss/SHA512.h"

namespace florentis {

// SHA-384: SHA-512 with its own initial values, the digest cut to 48 bytes.
class SHA384 : public SHA512 {
public:
    SHA384();
    void init() override;
};

}  // namespace florentis
