/*
 * Reads the curve and the public point of an OpenSSL certificate's EC key. The two are read
 * independently, so a curve that cannot be named still leaves the point filled.
 */
#include "crypto/PublicKeyECDSACAPI.h"

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/objects.h>

#include "crypto/CertificateCAPI.h"

namespace Crypto {

PublicKeyECDSACAPI::PublicKeyECDSACAPI(Certificate* certificate)
{
    auto* cert = dynamic_cast<CertificateCAPI*>(certificate);
    if (cert == nullptr || cert->getContext() == nullptr || cert->publicKeyOid() != OidECDSA)
        return;
    EVP_PKEY* key = X509_get0_pubkey(cert->getContext());
    if (key == nullptr)
        return;
    char groupName[80] = {};
    size_t nameLength = 0;
    if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, groupName, sizeof groupName, &nameLength) ==
        1) {
        // The group name may be a short or a long object name, so both tables are tried:
        // "prime256v1" ends as "urn:oid:1.2.840.10045.3.1.7".
        const int nid = OBJ_sn2nid(groupName) != NID_undef ? OBJ_sn2nid(groupName) : OBJ_ln2nid(groupName);
        char oid[80];
        if (nid != NID_undef && OBJ_obj2txt(oid, sizeof oid, OBJ_nid2obj(nid), 1) > 0)
            curve = std::string("urn:oid:") + oid;
    }
    size_t pointLength = 0;
    // The call without a buffer gives the length; the second one fills the point, which is emptied
    // again if that fails.
    if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, nullptr, 0, &pointLength) == 1) {
        point.resize(pointLength);
        if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size(), &pointLength) !=
            1)
            point.clear();
        else
            point.resize(pointLength);
    }
}

}  // namespace Crypto
