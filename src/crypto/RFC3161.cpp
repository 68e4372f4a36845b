#include "crypto/RFC3161.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <ctime>
#include <memory>

#include "platform/certstore/SystemStore.h"

namespace {

using Platform::Certstore::Location;
using Platform::Certstore::SystemStore;

template <typename T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, std::integral_constant<decltype(Free), Free>>;

void setError(std::string* error, const std::string& text)
{
    if (!error)
        return;
    *error = text;
    const unsigned long code = ERR_peek_last_error();
    if (code != 0) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        *error += std::string(": ") + buffer;
    }
}

X509* decodeCertificate(const QByteArray& der)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.constData());
    return d2i_X509(nullptr, &p, der.size());
}

// Trust anchors: the ROOT stores of the user and the machine.
X509_STORE* rootStore()
{
    X509_STORE* store = X509_STORE_new();
    for (const Location location : {Location::CurrentUser, Location::LocalMachine}) {
        const auto roots = SystemStore::open(location, "ROOT", true);
        if (!roots)
            continue;
        for (const auto& entry : roots->certificates()) {
            if (X509* certificate = decodeCertificate(entry.der)) {
                X509_STORE_add_cert(store, certificate);
                X509_free(certificate);
            }
        }
    }
    return store;
}

// Intermediate CAs from the CA stores.
STACK_OF(X509) * intermediates()
{
    STACK_OF(X509)* certificates = sk_X509_new_null();
    for (const Location location : {Location::CurrentUser, Location::LocalMachine}) {
        const auto cas = SystemStore::open(location, "CA", true);
        if (!cas)
            continue;
        for (const auto& entry : cas->certificates()) {
            if (X509* certificate = decodeCertificate(entry.der))
                sk_X509_push(certificates, certificate);
        }
    }
    return certificates;
}

void freeCertificates(STACK_OF(X509) * certificates)
{
    sk_X509_pop_free(certificates, X509_free);
}

int hashTypeOfNid(int nid)
{
    switch (nid) {
        case NID_sha1:
            return 1;
        case NID_sha224:
            return 3;
        case NID_sha256:
            return 4;
        case NID_sha384:
            return 5;
        case NID_sha512:
            return 6;
        default:
            return 0;
    }
}

PKCS7* decodeToken(const std::vector<unsigned char>& token)
{
    const unsigned char* p = token.data();
    return token.empty() ? nullptr : d2i_PKCS7(nullptr, &p, long(token.size()));
}

// The context of one check; chains are built at genTime.
TS_VERIFY_CTX* verifyContext(TS_TST_INFO* info, const std::vector<unsigned char>& imprint)
{
    TS_VERIFY_CTX* context = TS_VERIFY_CTX_new();
    X509_STORE* store = rootStore();
    std::tm generated{};
    if (info && ASN1_TIME_to_tm(TS_TST_INFO_get_time(info), &generated) == 1)
        X509_VERIFY_PARAM_set_time(X509_STORE_get0_param(store), timegm(&generated));
    TS_VERIFY_CTX_set_store(context, store);
    TS_VERIFY_CTX_set_certs(context, intermediates());
    auto* imprintCopy = static_cast<unsigned char*>(OPENSSL_malloc(imprint.empty() ? 1 : imprint.size()));
    if (!imprint.empty())
        std::copy(imprint.begin(), imprint.end(), imprintCopy);
    TS_VERIFY_CTX_set_imprint(context, imprintCopy, long(imprint.size()));
    TS_VERIFY_CTX_set_flags(context, TS_VFY_SIGNATURE | TS_VFY_IMPRINT);
    return context;
}

// The TSTInfo's nonce equals the big-endian magnitude bytes of ours.
bool sameNonce(TS_TST_INFO* info, const std::vector<unsigned char>& nonce)
{
    const ASN1_INTEGER* theirs = info ? TS_TST_INFO_get_nonce(info) : nullptr;
    if (!theirs)
        return false;
    Owned<BIGNUM, BN_free> theirNumber(ASN1_INTEGER_to_BN(theirs, nullptr));
    Owned<BIGNUM, BN_free> ourNumber(BN_bin2bn(nonce.data(), int(nonce.size()), nullptr));
    return theirNumber && ourNumber && BN_cmp(theirNumber.get(), ourNumber.get()) == 0;
}

// The TSTInfo of a token, or null when it does not decode.
TS_TST_INFO* tokenInfo(const std::vector<unsigned char>& token)
{
    Owned<PKCS7, PKCS7_free> pkcs7(decodeToken(token));
    return pkcs7 ? PKCS7_to_TS_TST_INFO(pkcs7.get()) : nullptr;
}

bool imprintOf(TS_TST_INFO* info, int& hashType, std::vector<unsigned char>& imprint)
{
    TS_MSG_IMPRINT* messageImprint = TS_TST_INFO_get_msg_imprint(info);
    const X509_ALGOR* algorithm = TS_MSG_IMPRINT_get_algo(messageImprint);
    hashType = hashTypeOfNid(OBJ_obj2nid(algorithm->algorithm));
    const ASN1_OCTET_STRING* digest = TS_MSG_IMPRINT_get_msg(messageImprint);
    imprint.assign(ASN1_STRING_get0_data(digest), ASN1_STRING_get0_data(digest) + ASN1_STRING_length(digest));
    return hashType != 0;
}

}  // namespace

bool readTimeStampImprint(const std::vector<unsigned char>& token, int& hashType, std::vector<unsigned char>& imprint)
{
    Owned<TS_TST_INFO, TS_TST_INFO_free> info(tokenInfo(token));
    return info && imprintOf(info.get(), hashType, imprint);
}

bool verifyTimeStampToken(const std::vector<unsigned char>& token, const std::vector<unsigned char>& imprint,
                          std::string* error)
{
    ERR_clear_error();
    Owned<PKCS7, PKCS7_free> pkcs7(decodeToken(token));
    if (!pkcs7) {
        setError(error, "time-stamp token does not decode");
        return false;
    }
    Owned<TS_TST_INFO, TS_TST_INFO_free> info(PKCS7_to_TS_TST_INFO(pkcs7.get()));
    Owned<TS_VERIFY_CTX, TS_VERIFY_CTX_free> context(verifyContext(info.get(), imprint));
    if (TS_RESP_verify_token(context.get(), pkcs7.get()) != 1) {
        setError(error, "time-stamp token check failed");
        return false;
    }
    return true;
}

bool verifyTimeStampResponse(const std::vector<unsigned char>& response, const std::vector<unsigned char>& imprint,
                             const std::vector<unsigned char>& nonce, std::string* error)
{
    ERR_clear_error();
    const unsigned char* p = response.data();
    Owned<TS_RESP, TS_RESP_free> reply(response.empty() ? nullptr : d2i_TS_RESP(nullptr, &p, long(response.size())));
    if (!reply) {
        setError(error, "time-stamp reply does not decode");
        return false;
    }
    TS_TST_INFO* info = TS_RESP_get_tst_info(reply.get());
    Owned<TS_VERIFY_CTX, TS_VERIFY_CTX_free> context(verifyContext(info, imprint));
    if (TS_RESP_verify_response(context.get(), reply.get()) != 1) {
        setError(error, "time-stamp reply check failed");
        return false;
    }
    if (!nonce.empty() && !sameNonce(info, nonce)) {
        setError(error, "time-stamp reply answers another query (nonce)");
        return false;
    }
    return true;
}

namespace {

std::string integerHex(const ASN1_INTEGER* value)
{
    if (!value)
        return {};
    Owned<BIGNUM, BN_free> number(ASN1_INTEGER_to_BN(value, nullptr));
    std::vector<unsigned char> bytes(static_cast<std::size_t>(BN_num_bytes(number.get())));
    BN_bn2bin(number.get(), bytes.data());
    if (bytes.empty())
        bytes.push_back(0);
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (const unsigned char b : bytes) {
        if (!text.empty())
            text += ' ';
        text += digits[b >> 4];
        text += digits[b & 0xf];
    }
    return text;
}

}  // namespace

bool readTimeStampToken(const std::vector<unsigned char>& token, TimeStampTokenFields& fields)
{
    Owned<PKCS7, PKCS7_free> pkcs7(decodeToken(token));
    if (!pkcs7)
        return false;
    Owned<TS_TST_INFO, TS_TST_INFO_free> info(PKCS7_to_TS_TST_INFO(pkcs7.get()));
    if (!info)
        return false;
    imprintOf(info.get(), fields.hashType, fields.imprint);
    char policy[128] = {};
    const int length = OBJ_obj2txt(policy, sizeof policy, TS_TST_INFO_get_policy_id(info.get()), 1);
    fields.policy.assign(policy, static_cast<std::size_t>(length > 0 ? length : 0));
    std::tm generated{};
    if (ASN1_TIME_to_tm(TS_TST_INFO_get_time(info.get()), &generated) == 1)
        fields.genTime = timegm(&generated);
    fields.serialNumber = integerHex(TS_TST_INFO_get_serial(info.get()));
    fields.nonce = integerHex(TS_TST_INFO_get_nonce(info.get()));
    fields.signerCertificate.clear();
    if (PKCS7_type_is_signed(pkcs7.get())) {
        STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(pkcs7.get());
        STACK_OF(X509)* certificates = pkcs7->d.sign->cert;
        if (signers && sk_PKCS7_SIGNER_INFO_num(signers) > 0 && certificates) {
            PKCS7_ISSUER_AND_SERIAL* id = sk_PKCS7_SIGNER_INFO_value(signers, 0)->issuer_and_serial;
            for (int i = 0; i < sk_X509_num(certificates); ++i) {
                X509* candidate = sk_X509_value(certificates, i);
                if (X509_NAME_cmp(X509_get_issuer_name(candidate), id->issuer) == 0 &&
                    ASN1_INTEGER_cmp(X509_get0_serialNumber(candidate), id->serial) == 0) {
                    unsigned char* der = nullptr;
                    const int size = i2d_X509(candidate, &der);
                    if (size > 0)
                        fields.signerCertificate.assign(der, der + size);
                    OPENSSL_free(der);
                    break;
                }
            }
        }
    }
    return true;
}
