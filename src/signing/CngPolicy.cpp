#include "signing/CngPolicy.h"

#include "crypto/CAPIKeyAccess.h"
#include "crypto/PlatformCAPI.h"
#include "signing/BrevantaLib.h"

void applyCngPolicy(const QString& useCng)
{
    auto* platform = dynamic_cast<Crypto::PlatformCAPI*>(BrevantaLib::platform(1));
    if (!platform)
        return;
    const std::uint32_t flags = Crypto::acquireFlagsForSetting(useCng.toStdString());
    // "no" and unknown values keep the platform's own policy.
    if (flags != 0)
        platform->setAcquireFlags(flags);
}
