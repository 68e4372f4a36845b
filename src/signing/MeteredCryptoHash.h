#pragma once

#include <cstddef>
#include <memory>
#include <xsec/enc/XSECCryptoHash.hpp>

// A hash of the XML signature library that reports the bytes it takes to a meter before it
// digests them: every digest the library computes (References, the SignedInfo, Manifests, our
// own canonical bytes handed to its hash) goes through its provider's hash objects, so the work
// of a request on a document can be summed there. The meter is set by the layer that keeps the
// count (once, for the process); it may throw to end the work, which then leaves the library's
// calls as any of its own exceptions would. Without a meter nothing is counted.
class MeteredCryptoHash : public XSECCryptoHash {
public:
    using Meter = void (*)(std::size_t bytes);
    static void setMeter(Meter meter);

    explicit MeteredCryptoHash(XSECCryptoHash* hash);

    void setKey(const XSECCryptoKey* key) override;
    void reset() override;
    void hash(unsigned char* data, unsigned int length) override;
    unsigned int finish(unsigned char* hash, unsigned int maxLength) override;
    HashType getHashType() const override;

private:
    std::unique_ptr<XSECCryptoHash> inner;
};
