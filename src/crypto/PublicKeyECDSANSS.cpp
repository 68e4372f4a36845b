#include "crypto/PublicKeyECDSANSS.h"

#include <cert.h>
#include <keyhi.h>
#include <prprf.h>
#include <secasn1t.h>

#include <string>

#include "crypto/CertificateNSS.h"

namespace Crypto {

namespace {

// The curve's OID as dotted text when the parameters name a curve (DER: an OBJECT
// IDENTIFIER with a one-byte length); empty otherwise.
std::string namedCurve(const SECItem& parameters)
{
    if (parameters.len < 2 || parameters.data[0] != SEC_ASN1_OBJECT_ID || parameters.data[1] != parameters.len - 2 ||
        parameters.data[1] >= 0x80)
        return std::string();
    SECItem oid{siBuffer, parameters.data + 2, parameters.len - 2};
    char* text = CERT_GetOidString(&oid);
    if (!text)
        return std::string();
    std::string dotted(text);
    PR_smprintf_free(text);
    const std::string prefix = "OID.";
    return dotted.compare(0, prefix.size(), prefix) == 0 ? dotted.substr(prefix.size()) : dotted;
}

}  // namespace

PublicKeyECDSANSS::PublicKeyECDSANSS(CertificateNSS* certificate)
{
    const CertificateNSS::OwnedPublicKey key = certificate ? certificate->ExtractPublicKey(ecKey) : nullptr;
    if (!key)
        return;
    const std::string oid = namedCurve(key->u.ec.DEREncodedParams);
    if (!oid.empty())
        curve = "urn:oid:" + oid;
    const SECItem& value = key->u.ec.publicValue;
    point.assign(value.data, value.data + value.len);
}

}  // namespace Crypto
