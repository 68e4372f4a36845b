/*
 * Decodes both times of a CRL, whether UTCTime or GeneralizedTime, and compares them strictly with
 * the current time, so a nextUpdate equal to now already counts as expired.
 */
#include "crypto/CRLTimeNSS.h"

#include <cert.h>
#include <certt.h>
#include <prtime.h>
#include <secder.h>

namespace Crypto {

bool IsCRLTimeValid(CERTSignedCrl* crl)
{
    if (!crl)
        return false;
    PRTime lastUpdate = 0;
    PRTime nextUpdate = 0;
    if (!crl->crl.lastUpdate.data || DER_DecodeTimeChoice(&lastUpdate, &crl->crl.lastUpdate) != SECSuccess)
        return false;
    if (!crl->crl.nextUpdate.data || DER_DecodeTimeChoice(&nextUpdate, &crl->crl.nextUpdate) != SECSuccess)
        return false;
    const PRTime now = PR_Now();
    return lastUpdate < now && nextUpdate > now;
}

}  // namespace Crypto
