/*
 * Creates and checks detached CMS SignedData with OpenSSL, handling one signer per message. To
 * sign, SetSigner and AddCertificate come first, then InitSign builds an unsigned message,
 * FeedContent hashes the content piece by piece, and Sign adds the last attributes, signs them and
 * writes the DER. To check, Load parses a message and starts the digest its signer names,
 * FeedContent hashes the same content, and Verify compares and checks the signature. Both paths
 * share message and contentDigest, so Load or InitSign must come before FeedContent and starts the
 * state anew. AddTimeStampToken works on a finished message and returns a new encoding.
 */
#include "crypto/CMSignatureCAPI.h"

#include <algorithm>
#include <cstring>

#include "base/LogFormat.h"
#include "base/Settings.h"
#include "crypto/BigIntegerUtils.h"
#include "crypto/CMSDebugDump.h"
#include "crypto/CertificateCAPI.h"
#include "crypto/CryptoCodes.h"
#include "crypto/CryptoException.h"
#include "crypto/DNAttributeMap.h"
#include "crypto/HashCAPI.h"
#include "crypto/X509NameText.h"
#include "platform/keys/PrivateKey.h"
#include "platform/openssl/OpenSsl.h"

namespace Crypto {

namespace {

namespace OpenSsl = ::Platform::OpenSsl;

const char* const byteRangeFile = "byte_range_capi.bin";
const char* const cmsFile = "cms_capi.bin";
const char* const oidSigningCertificateV2 = "1.2.840.113549.1.9.16.2.47";
const char* const oidTimeStampToken = "1.2.840.113549.1.9.16.2.14";

// The digest of the hash type, as the hash of that type computes it; MD5 is not offered.
const EVP_MD* digestForCms(int hashType)
{
    // The type is compared after the lookup in hashAlgorithm, so each value that maps to MD5 is
    // refused, and InitSign then fails on the null result.
    if (hashAlgorithm(hashType).type == HashMD5)
        return nullptr;
    return HashCAPI::digestOf(hashType);
}

// Reading the text also empties OpenSSL's error queue, so that a later message does not report
// errors of an earlier call.
std::string errorText()
{
    const std::string text = lastErrorText();
    OpenSsl::clearErrors();
    return text;
}

// Writes a DER length in its shortest form: 20 gives 14, 200 gives 81 C8, and 300 gives 82 01 2C.
// DER allows only the shortest form, hence the three branches. The last one has two length bytes
// and so holds for content of up to 65535 bytes.
void appendLength(std::vector<unsigned char>& out, std::size_t length)
{
    if (length < 128) {
        out.push_back(static_cast<unsigned char>(length));
    } else if (length < 256) {
        out.push_back(0x81);
        out.push_back(static_cast<unsigned char>(length));
    } else {
        out.push_back(0x82);
        out.push_back(static_cast<unsigned char>(length >> 8));
        out.push_back(static_cast<unsigned char>(length));
    }
}

std::vector<unsigned char> tagged(unsigned char tag, const std::vector<unsigned char>& content)
{
    std::vector<unsigned char> out{tag};
    appendLength(out, content.size());
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

// DER of the signed attributes as the SET that the signature covers.
std::vector<unsigned char> signedAttributesDer(CMS_SignerInfo* si)
{
    // Inside the SignerInfo the attributes carry an implicit context tag, but CMS defines the
    // signature over them with the SET tag 0x31. That is why they are encoded anew here instead of
    // being cut out of the message.
    std::vector<std::vector<unsigned char>> attributes;
    for (int i = 0; i < CMS_signed_get_attr_count(si); i++) {
        std::vector<unsigned char> der = OpenSsl::toDer(CMS_signed_get_attr(si, i), i2d_X509_ATTRIBUTE);
        if (!der.empty())
            attributes.push_back(std::move(der));
    }
    // DER orders the elements of a SET OF by their encoded bytes. A verifier hashes that order, so
    // without the sort the signature could fail to match.
    std::sort(attributes.begin(), attributes.end());
    std::vector<unsigned char> content;
    for (const auto& a : attributes)
        content.insert(content.end(), a.begin(), a.end());
    return tagged(0x31, content);
}

// The result belongs to cms and must not be used after cms is reset. A null message and a message
// without signers both give null, so callers need just one test.
CMS_SignerInfo* firstSigner(const OpenSsl::CmsPtr& cms)
{
    STACK_OF(CMS_SignerInfo)* signers = cms ? CMS_get0_SignerInfos(cms.get()) : nullptr;
    return signers && sk_CMS_SignerInfo_num(signers) > 0 ? sk_CMS_SignerInfo_value(signers, 0) : nullptr;
}

std::vector<unsigned char> encode(const OpenSsl::CmsPtr& cms)
{
    return OpenSsl::toDer(cms.get(), i2d_CMS_ContentInfo);
}

OpenSsl::CmsPtr decode(const unsigned char* der, std::size_t size)
{
    // d2i moves the pointer it is given past the parsed bytes, so it gets a copy. Null or empty
    // input gives a null message.
    const unsigned char* p = der;
    return OpenSsl::CmsPtr(der != nullptr && size > 0 ? d2i_CMS_ContentInfo(nullptr, &p, long(size)) : nullptr);
}

}  // namespace

CMSignatureCAPI::CMSignatureCAPI(Platform* platform, int hashType, bool signingCertificateAttribute)
    : platform(platform),
      signingCertificateAttribute(signingCertificateAttribute),
      hashType(hashType),
      dump(CMSDebugDump::enabled())
{
}

CMSignatureCAPI::~CMSignatureCAPI()
{
    clear();
}

// Drops everything tied to one message, including the added certificates, but keeps signer and
// key. Load releases the key itself.
void CMSignatureCAPI::clear()
{
    message.reset();
    contentDigest.reset();
    signed_ = false;
    added.clear();
    verifiedSigner.reset();
}

// Each nested call wraps the one inside it with a tag and a length. A 32-byte hash becomes 34
// bytes as OCTET STRING (04 20), then 36, 38 and 40 bytes in the three SEQUENCEs (30 22, 30 24, 30
// 26).
std::vector<unsigned char> CMSignatureCAPI::signingCertificateV2(const std::vector<unsigned char>& hash)
{
    // SigningCertificateV2 { certs { ESSCertIDv2 { certHash } } }: SHA-256 (the default
    // hash algorithm) is left out, and so is issuerSerial.
    return tagged(0x30, tagged(0x30, tagged(0x30, tagged(0x04, hash))));
}

bool CMSignatureCAPI::Load(const unsigned char* data, int length, bool)
{
    clear();
    key.reset();
    message = decode(data, length > 0 ? std::size_t(length) : 0);
    CMS_SignerInfo* si = firstSigner(message);
    // Accepts only SignedData with at least one signer. The null test of message stands first
    // because CMS_get0_type needs a message.
    if (!message || OBJ_obj2nid(CMS_get0_type(message.get())) != NID_pkcs7_signed || si == nullptr) {
        logDebugFormat("ERROR Loading CMsignature : %s", errorText().c_str());
        clear();
        return false;
    }
    // The content must be hashed with the algorithm named by the loaded signer, not with the
    // constructor's hashType, or Verify could not match the digest. An algorithm OpenSSL does not
    // know makes the load fail.
    X509_ALGOR* digestAlgorithm = nullptr;
    CMS_SignerInfo_get0_algs(si, nullptr, nullptr, &digestAlgorithm, nullptr);
    const EVP_MD* md = digestAlgorithm ? EVP_get_digestbyobj(digestAlgorithm->algorithm) : nullptr;
    contentDigest.reset(EVP_MD_CTX_new());
    if (md == nullptr || !contentDigest || EVP_DigestInit_ex(contentDigest.get(), md, nullptr) != 1) {
        logDebugFormat("ERROR Loading CMsignature : %s", "unknown digest algorithm");
        clear();
        return false;
    }
    return true;
}

void CMSignatureCAPI::SetSigner(Certificate* certificate)
{
    // A certificate of another class, like a null one, leaves signer null; GetSignatureSize then
    // returns 0 and InitSign returns false.
    signer = dynamic_cast<CertificateCAPI*>(certificate);
    if (dump)
        CMSDebugDump::reset(byteRangeFile);
}

void CMSignatureCAPI::AddCertificate(Certificate* certificate)
{
    // Stores the bare pointer, so the certificate must outlive its use in GetSignatureSize and
    // InitSign.
    if (certificate != nullptr)
        added.push_back(certificate);
}

// Fetches the private key once and keeps it for later calls, so GetSignatureSize followed by
// InitSign acquires it a single time. No signer is not an error here and is left to the callers,
// while a key that cannot be had throws.
void CMSignatureCAPI::prepareSigner()
{
    if (signer == nullptr)
        return;
    if (!key) {
        bool mustFree = false;
        if (!acquireCertificateKey(signer, key, keySpec, mustFree))
            throw Exception(-4, "could not get private key from certificate");
    }
}

// Estimates an upper size for the buffer given to Sign, without signing. For a 2048-bit key and a
// 1500-byte certificate with none added, it is 1500 + 256 * 2 + 1024 + 400 = 3436. A token added
// later by AddTimeStampToken is not counted.
int CMSignatureCAPI::GetSignatureSize(int, int)
{
    prepareSigner();
    if (signer == nullptr || !key)
        return 0;
    std::size_t size = signer->derBytes().size();
    for (Certificate* certificate : added) {
        std::vector<unsigned char> der;
        if (certificate->GetEncoded(der))
            size += der.size();
    }
    // Signature value, the signer's issuer name and serial, algorithms and attributes.
    size += std::size_t(key->bits() / 8) * 2 + 1024;
    return int(size) + 400;
}

bool CMSignatureCAPI::InitSign()
{
    message.reset();
    signed_ = false;
    prepareSigner();
    if (signer == nullptr || signer->getContext() == nullptr || !key) {
        logDebugFormat("ERROR CryptMsgOpenToEncode : %s", "no signer");
        return false;
    }
    const EVP_MD* md = digestForCms(hashType);
    if (md == nullptr) {
        logDebugFormat("ERROR CryptMsgOpenToEncode : %s", "hash algorithm not offered");
        return false;
    }
    // CMS_PARTIAL keeps the message open so that attributes can still be added, CMS_DETACHED
    // leaves the content out of it, and CMS_BINARY prevents any line-end translation. The signer
    // is added with CMS_PARTIAL too, because its signature cannot be made before the content
    // digest is known.
    message.reset(CMS_sign(nullptr, nullptr, nullptr, nullptr, CMS_PARTIAL | CMS_DETACHED | CMS_BINARY));
    CMS_SignerInfo* si = message ? CMS_add1_signer(message.get(), signer->getContext(), key->evp(), md,
                                                   CMS_PARTIAL | CMS_BINARY | CMS_NOSMIMECAP)
                                 : nullptr;
    bool ok = si != nullptr;
    for (Certificate* certificate : added) {
        auto* capi = dynamic_cast<CertificateCAPI*>(certificate);
        if (ok && capi != nullptr && capi->getContext() != nullptr)
            ok = CMS_add1_cert(message.get(), capi->getContext()) == 1;
    }
    if (ok && signingCertificateAttribute) {
        const std::vector<unsigned char> value = signingCertificateV2(signer->GetSHA256Hash());
        const OpenSsl::Asn1ObjectPtr oid(OBJ_txt2obj(oidSigningCertificateV2, 1));
        // For V_ASN1_SEQUENCE OpenSSL takes the value as a complete encoding with its own tag and
        // length, which is what signingCertificateV2 returns. The attribute must be in place
        // before Sign, since the signature covers it.
        ok = CMS_signed_add1_attr_by_OBJ(si, oid.get(), V_ASN1_SEQUENCE, value.data(), int(value.size())) == 1;
    }
    // A new context for each signature, so nothing fed for an earlier one gets into this digest.
    contentDigest.reset(EVP_MD_CTX_new());
    ok = ok && contentDigest && EVP_DigestInit_ex(contentDigest.get(), md, nullptr) == 1;
    if (!ok) {
        logDebugFormat("ERROR CryptMsgOpenToEncode : %s", errorText().c_str());
        message.reset();
        return false;
    }
    return true;
}

bool CMSignatureCAPI::FeedContent(const unsigned char* data, int length, bool)
{
    if (dump && length > 0)
        CMSDebugDump::append(byteRangeFile, data, std::size_t(length));
    if (!message || !contentDigest)
        return false;
    // An empty piece counts as success and leaves the digest as it was. The flag for the last
    // piece is not needed, because Sign and Verify end the digest themselves.
    return length <= 0 || EVP_DigestUpdate(contentDigest.get(), data, std::size_t(length)) == 1;
}

// On entry size holds the capacity of buffer, on success the number of bytes written. The
// signature is made by key over a digest computed here and then placed into the SignerInfo,
// instead of letting OpenSSL's CMS code sign.
bool CMSignatureCAPI::Sign(unsigned char* buffer, unsigned int* size)
{
    CMS_SignerInfo* si = firstSigner(message);
    if (si == nullptr || signed_ || !contentDigest || buffer == nullptr || size == nullptr)
        return false;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    // The same algorithm hashes the content and then the signed attributes, so it is read back
    // from the context that InitSign set up.
    const EVP_MD* md = EVP_MD_CTX_get0_md(contentDigest.get());
    bool ok = EVP_DigestFinal_ex(contentDigest.get(), digest, &digestLength) == 1;
    // Content type and message digest: the signed attributes that every SignedData has.
    ok = ok &&
         CMS_signed_add1_attr_by_NID(si, NID_pkcs9_contentType, V_ASN1_OBJECT, OBJ_nid2obj(NID_pkcs7_data), -1) == 1;
    ok = ok &&
         CMS_signed_add1_attr_by_NID(si, NID_pkcs9_messageDigest, V_ASN1_OCTET_STRING, digest, int(digestLength)) == 1;
    std::vector<unsigned char> signature;
    if (ok) {
        // Taken only after content type and message digest were added: the signature covers this
        // encoding, so an attribute added later would break it.
        const std::vector<unsigned char> attributes = signedAttributesDer(si);
        unsigned char attributesDigest[EVP_MAX_MD_SIZE];
        unsigned int attributesDigestLength = 0;
        ok = EVP_Digest(attributes.data(), attributes.size(), attributesDigest, &attributesDigestLength, md, nullptr) ==
             1;
        std::string error;
        if (ok && !key->signDigest(EVP_MD_get_type(md), attributesDigest, attributesDigestLength, signature, &error)) {
            logDebugFormat("ERROR signing CMS : %s", error.c_str());
            ok = false;
        }
        // CMS carries an ECDSA signature as a DER SEQUENCE of r and s, so the result for an EC key
        // is converted; other key types are embedded as they come.
        if (ok && key->baseId() == EVP_PKEY_EC)
            signature = OpenSsl::ecdsaRawToDer(signature);
        // An empty signature value is a failed signature, never one to embed.
        ok = ok && !signature.empty();
    }
    ok = ok && ASN1_STRING_set(CMS_SignerInfo_get0_signature(si), signature.data(), int(signature.size())) == 1;
    if (!ok) {
        logDebugFormat("ERROR CryptMsgGetParam : %s", errorText().c_str());
        return false;
    }
    // From here on the SignerInfo has its attributes and signature and the digest is finished, so
    // another Sign is refused until InitSign. This also holds when the buffer turns out too small
    // below.
    signed_ = true;
    const std::vector<unsigned char> der = encode(message);
    if (der.empty() || der.size() > *size) {
        logDebugFormat("ERROR CryptMsgGetParam : %s", der.empty() ? "encoding failed" : "buffer too small");
        return false;
    }
    std::memcpy(buffer, der.data(), der.size());
    *size = static_cast<unsigned int>(der.size());
    if (dump)
        CMSDebugDump::write(cmsFile, buffer, *size);
    return true;
}

// Finds the signer's certificate among those in the message, then checks content digest and
// signature. It ends the content digest, so all content must be fed before, and another check
// needs a new Load.
int CMSignatureCAPI::Verify()
{
    CMS_SignerInfo* si = firstSigner(message);
    ASN1_OCTET_STRING* keyId = nullptr;
    X509_NAME* issuer = nullptr;
    ASN1_INTEGER* serial = nullptr;
    // The signer has to be named by issuer and serial number. One named by a key identifier has no
    // issuer here and is reported as having no certificate.
    if (si == nullptr || CMS_SignerInfo_get0_signer_id(si, &keyId, &issuer, &serial) != 1 || issuer == nullptr ||
        serial == nullptr)
        return CMSVerifyNoSignerCertificate;
    const std::string issuerText = x500NameText(issuer);
    std::vector<unsigned char> serialBytes(ASN1_STRING_get0_data(serial),
                                           ASN1_STRING_get0_data(serial) + ASN1_STRING_length(serial));
    // ASN.1 stores the serial number with the highest byte first; the bytes are turned round for
    // bigIntegerFromBytes, so 01 02 03 is passed as 03 02 01.
    std::reverse(serialBytes.begin(), serialBytes.end());
    const BigInteger serialNumber =
        bigIntegerFromBytes(serialBytes.data(), unsigned(serialBytes.size()), BigInteger::positive);

    std::unique_ptr<Certificate> match;
    for (int i = 0; i < GetCertificateCount() && !match; i++) {
        std::unique_ptr<Certificate> candidate(GetCertificate(i));
        // Both serial number and issuer must match, because a serial number is unique only within
        // one issuer.
        if (candidate && candidate->GetSerialNumber() == serialNumber &&
            CompareDN(candidate->GetIssuerDN(), issuerText, false))
            match = std::move(candidate);
    }
    if (!match)
        return CMSVerifyNoSignerCertificate;
    // Kept even if the checks below fail, so GetSignerCertificate can name the signer of an
    // invalid signature as well.
    verifiedSigner = std::move(match);
    X509* signerX509 = static_cast<CertificateCAPI*>(verifiedSigner.get())->getContext();

    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    if (!contentDigest || EVP_DigestFinal_ex(contentDigest.get(), digest, &digestLength) != 1) {
        logDebugFormat("ERROR verifying CMsignature : %s", "no content digest");
        return CMSVerifyInvalid;
    }
    int result = CMSVerifyInvalid;
    // With signed attributes the signature covers the content only indirectly. Two checks are
    // therefore needed: the message digest attribute must equal the digest of the fed content, and
    // the signature must match the attributes.
    if (CMS_signed_get_attr_count(si) > 0) {
        ASN1_OBJECT* mdOid = OBJ_nid2obj(NID_pkcs9_messageDigest);
        // The position -3 makes OpenSSL return the attribute only if it occurs once and has
        // exactly one value; otherwise the result is null and the signature is invalid.
        auto* messageDigest =
            static_cast<ASN1_OCTET_STRING*>(CMS_signed_get0_data_by_OBJ(si, mdOid, -3, V_ASN1_OCTET_STRING));
        if (messageDigest == nullptr || ASN1_STRING_length(messageDigest) != int(digestLength) ||
            std::memcmp(ASN1_STRING_get0_data(messageDigest), digest, digestLength) != 0) {
            logDebugFormat("ERROR verifying CMsignature : %s", "message digest mismatch");
            return CMSVerifyInvalid;
        }
        // CMS_SignerInfo_verify takes the public key from the certificate set here and fails
        // without one.
        CMS_SignerInfo_set1_signer_cert(si, signerX509);
        result = CMS_SignerInfo_verify(si) == 1 ? CMSVerifyValid : CMSVerifyInvalid;
    } else {
        // Without signed attributes the signature covers the content digest itself.
        X509_ALGOR* digestAlgorithm = nullptr;
        CMS_SignerInfo_get0_algs(si, nullptr, nullptr, &digestAlgorithm, nullptr);
        const EVP_MD* md = EVP_get_digestbyobj(digestAlgorithm->algorithm);
        ASN1_OCTET_STRING* signature = CMS_SignerInfo_get0_signature(si);
        const OpenSsl::EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(X509_get0_pubkey(signerX509), nullptr));
        if (ctx && EVP_PKEY_verify_init(ctx.get()) > 0 && EVP_PKEY_CTX_set_signature_md(ctx.get(), md) > 0 &&
            EVP_PKEY_verify(ctx.get(), ASN1_STRING_get0_data(signature), std::size_t(ASN1_STRING_length(signature)),
                            digest, digestLength) == 1)
            result = CMSVerifyValid;
    }
    if (result != CMSVerifyValid)
        logDebugFormat("ERROR verifying CMsignature : %s", errorText().c_str());
    // Drops errors that OpenSSL may have queued even on success, so they do not show up in a later
    // message.
    OpenSsl::clearErrors();
    return result;
}

int CMSignatureCAPI::GetCertificateCount()
{
    if (!message)
        return 0;
    const OpenSsl::X509StackPtr certs(CMS_get1_certs(message.get()));
    return certs ? sk_X509_num(certs.get()) : 0;
}

// Null until Verify has found a matching certificate. The object stays owned here and goes away
// with the next Load.
Certificate* CMSignatureCAPI::GetSignerCertificate()
{
    return verifiedSigner.get();
}

// Each call creates a new object that the caller must delete; Verify holds it in a unique_ptr for
// that reason. A negative or too large index gives null.
Certificate* CMSignatureCAPI::GetCertificate(int index)
{
    if (!message || index < 0)
        return nullptr;
    const OpenSsl::X509StackPtr certs(CMS_get1_certs(message.get()));
    if (!certs || index >= sk_X509_num(certs.get()))
        return nullptr;
    return new CertificateCAPI(sk_X509_value(certs.get(), index), platform);
}

std::vector<unsigned char> CMSignatureCAPI::GetSignatureValue()
{
    CMS_SignerInfo* si = firstSigner(message);
    if (si == nullptr)
        return {};
    ASN1_OCTET_STRING* signature = CMS_SignerInfo_get0_signature(si);
    return std::vector<unsigned char>(ASN1_STRING_get0_data(signature),
                                      ASN1_STRING_get0_data(signature) + ASN1_STRING_length(signature));
}

// Adds the token to a decoded copy, so message stays as it was signed and a second call does not
// pile up tokens. As an unsigned attribute it lies outside the signed bytes and leaves the
// signature valid. An empty token or a failure gives an empty result.
std::vector<unsigned char> CMSignatureCAPI::AddTimeStampToken(const std::vector<unsigned char>& token)
{
    const std::vector<unsigned char> der = encode(message);
    if (der.empty())
        return {};
    const OpenSsl::CmsPtr fresh = decode(der.data(), der.size());
    if (!fresh)
        return {};
    std::vector<unsigned char> result;
    CMS_SignerInfo* si = firstSigner(fresh);
    const OpenSsl::Asn1ObjectPtr oid(OBJ_txt2obj(oidTimeStampToken, 1));
    if (si != nullptr && !token.empty() &&
        CMS_unsigned_add1_attr_by_OBJ(si, oid.get(), V_ASN1_SEQUENCE, token.data(), int(token.size())) == 1)
        result = encode(fresh);
    else
        logDebugFormat("ERROR adding time stamp token : %s", errorText().c_str());
    if (dump)
        CMSDebugDump::write(cmsFile, result.data(), result.size());
    return result;
}

}  // namespace Crypto
