/*
 * Translates a certificate description into the key with which the stores are searched.
 */
#include "signing/CertificateInfoSearchKey.h"

#include "base/TextConversions.h"
#include "signing/BigIntegerText.h"

void toSearchKey(const CertificateInfo& info, CertificateSearchKey& key)
{
    // Starts from an empty key, so nothing from an earlier use remains where info has no value.
    key = CertificateSearchKey();
    key.subject = !info.subjectDN.empty() ? info.subjectDN : info.subject;
    key.issuer = !info.issuerDN.empty() ? info.issuerDN : info.issuer;
    if (!info.certHash.empty())
        hexToBytes(info.certHash, key.hash);
    if (!info.serialNumber.empty())
        key.serialNumber = hexToBigInteger(info.serialNumber);
}
