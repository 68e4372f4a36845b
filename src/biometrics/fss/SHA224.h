#pragma once

#include "biometrics/fss/SHA256.h"

namespace florentis {

// SHA-224: SHA-256 with its own initial values, the digest cut to 28 bytes.
class SHA224 : public SHA256 {
public:
    SHA224();
    void init() override;
};

}  // namespace florentis
