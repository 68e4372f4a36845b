/*
 * Wraps another hash object, which it owns, and forwards each call to it; hash() first passes the
 * length to one meter shared by the process.
 */
#include "signing/MeteredCryptoHash.h"

#include <atomic>

namespace {

std::atomic<MeteredCryptoHash::Meter> installedMeter{nullptr};

}  // namespace

void MeteredCryptoHash::setMeter(Meter meter)
{
    installedMeter.store(meter);
}

MeteredCryptoHash::MeteredCryptoHash(XSECCryptoHash* hash) : inner(hash) {}

void MeteredCryptoHash::setKey(const XSECCryptoKey* key)
{
    inner->setKey(key);
}

void MeteredCryptoHash::reset()
{
    inner->reset();
}

void MeteredCryptoHash::hash(unsigned char* data, unsigned int length)
{
    // Loaded once, so the null test and the call use the same pointer.
    if (const Meter meter = installedMeter.load(std::memory_order_relaxed))
        meter(length);
    inner->hash(data, length);
}

unsigned int MeteredCryptoHash::finish(unsigned char* hash, unsigned int maxLength)
{
    return inner->finish(hash, maxLength);
}

XSECCryptoHash::HashType MeteredCryptoHash::getHashType() const
{
    return inner->getHashType();
}
