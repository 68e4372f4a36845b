#pragma once

#include "crypto/PublicKey.h"

namespace Crypto {

class PublicKeyECDSA : public PublicKey {
public:
    PublicKeyECDSA() : PublicKey(2) {}
    PublicKeyECDSA(const std::string& curve, const std::vector<unsigned char>& point)
        : PublicKey(2), curve(curve), point(point)
    {
    }

    // Same type, same curve text and the same point bytes.
    bool IsEqual(PublicKey* other) override;

    const std::string& GetCurveName() const { return curve; }
    const std::vector<unsigned char>& GetPoint() const { return point; }

protected:
    std::string curve;
    std::vector<unsigned char> point;
};

}  // namespace Crypto
