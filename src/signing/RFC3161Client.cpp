#include "signing/RFC3161Client.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/rand.h>
#include <openssl/ts.h>
#include <openssl/x509.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

#include "base/LogFormat.h"
#include "base/TextConversions.h"
#include "crypto/ParseURL.h"
#include "crypto/RFC3161.h"
#include "crypto/URLStream.h"
#include "signing/Base64.h"
#include "signing/BrevantaLib.h"
#include "signing/ResultCodes.h"
#include "signing/TrustLists.h"

namespace {

template <typename T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, std::integral_constant<decltype(Free), Free>>;

constexpr int tsaError = -204;
constexpr int readLimitMs = 10000;
constexpr int nonceBits = 64;

const char* digestNameOfHashType(int hashType)
{
    switch (hashType) {
        case 0:
            return "none";
        case 1:
            return "sha1";
        case 2:
            return "md5";
        case 3:
            return "sha224";
        case 4:
            return "sha256";
        case 5:
            return "sha384";
        case 6:
            return "sha512";
        default:
            return "unknown";
    }
}

const char* digestNameOfNid(int nid)
{
    switch (nid) {
        case NID_md5:
            return "md5";
        case NID_sha1:
            return "sha1";
        case NID_sha224:
            return "sha224";
        case NID_sha256:
            return "sha256";
        case NID_sha384:
            return "sha384";
        case NID_sha512:
            return "sha512";
        default:
            return "unknown";
    }
}

// (bits - 1) / 8 + 1 random bytes, leading zero bytes dropped: the magnitude of a positive
// INTEGER. Empty when the generator fails.
std::vector<unsigned char> createNonce(int bits)
{
    std::vector<unsigned char> bytes(static_cast<std::size_t>((bits - 1) / 8 + 1));
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        std::printf("could not create nonce\n");
        return {};
    }
    std::size_t zeros = 0;
    while (zeros < bytes.size() && bytes[zeros] == 0)
        ++zeros;
    bytes.erase(bytes.begin(), bytes.begin() + static_cast<long>(zeros));
    return bytes;
}

// The content octets of an INTEGER's DER encoding as lowercase pairs separated by blanks.
std::string asn1IntegerToHex(const ASN1_INTEGER* value)
{
    if (!value)
        return {};
    unsigned char* der = nullptr;
    const int length = i2d_ASN1_INTEGER(value, &der);
    if (length <= 0)
        return {};
    const unsigned char* p = der;
    long contentLength = 0;
    int tag = 0, cls = 0;
    ASN1_get_object(&p, &contentLength, &tag, &cls, length);
    const std::string text = toHex(p, static_cast<std::size_t>(contentLength), false);
    OPENSSL_free(der);
    return text;
}

std::string describeTsaStatus(TS_STATUS_INFO* info)
{
    static const char* const statusTexts[] = {"Granted.", "Granted with modifications.", "Rejected.",
                                              "Waiting.", "Revocation warning.",         "Revoked."};
    const long status = ASN1_INTEGER_get(TS_STATUS_INFO_get0_status(info));
    std::string text = "Status: ";
    text += status >= 0 && status < 6 ? statusTexts[status] : "[out of bounds]";
    text += "  Status description: ";
    const STACK_OF(ASN1_UTF8STRING)* strings = TS_STATUS_INFO_get0_text(info);
    if (!strings || sk_ASN1_UTF8STRING_num(strings) == 0) {
        text += "unspecified";
    } else {
        for (int i = 0; i < sk_ASN1_UTF8STRING_num(strings); ++i) {
            const ASN1_UTF8STRING* s = sk_ASN1_UTF8STRING_value(strings, i);
            text.append(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                        static_cast<std::size_t>(ASN1_STRING_length(s)));
            text += " ";
        }
    }
    text += "  Failure info: ";
    static const std::pair<int, const char*> failures[] = {
        {TS_INFO_BAD_ALG, "unrecognized or unsupported algorithm identifier"},
        {TS_INFO_BAD_REQUEST, "transaction not permitted or supported"},
        {TS_INFO_BAD_DATA_FORMAT, "the data submitted has the wrong format"},
        {TS_INFO_TIME_NOT_AVAILABLE, "the TSA's time source is not available"},
        {TS_INFO_UNACCEPTED_POLICY, "the requested TSA policy is not supported by the TSA"},
        {TS_INFO_UNACCEPTED_EXTENSION, "the requested extension is not supported by the TSA"},
        {TS_INFO_ADD_INFO_NOT_AVAILABLE,
         "the additional information requested could not be understood or is not available"},
        {TS_INFO_SYSTEM_FAILURE, "the request cannot be handled due to system failure"},
    };
    const ASN1_BIT_STRING* failInfo = TS_STATUS_INFO_get0_failure_info(info);
    std::string names;
    for (const auto& [bit, name] : failures)
        if (failInfo && ASN1_BIT_STRING_get_bit(failInfo, bit))
            names += (names.empty() ? "" : ", ") + std::string(name);
    text += names.empty() ? "unspecified" : names;
    return text;
}

std::string generalizedTimeText(const ASN1_GENERALIZEDTIME* time)
{
    Owned<BIO, BIO_free_all> bio(BIO_new(BIO_s_mem()));
    ASN1_GENERALIZEDTIME_print(bio.get(), time);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(length));
}

}  // namespace

bool RFC3161Client::CreateQuery(const std::vector<unsigned char>& digest, int hashType)
{
    const EVP_MD* md = EVP_get_digestbyname(digestNameOfHashType(hashType));
    if (!md) {
        BrevantaLib::SetError(result, ResultCode::Error, "error retrieving hash method from openssl");
        return false;
    }
    bool built = false;
    Owned<TS_REQ, TS_REQ_free> request(TS_REQ_new());
    if (request && TS_REQ_set_version(request.get(), 1) &&
        digest.size() == static_cast<std::size_t>(EVP_MD_get_size(md))) {
        Owned<TS_MSG_IMPRINT, TS_MSG_IMPRINT_free> messageImprint(TS_MSG_IMPRINT_new());
        Owned<X509_ALGOR, X509_ALGOR_free> algorithm(X509_ALGOR_new());
        const std::vector<unsigned char> nonceBytes = createNonce(nonceBits);
        Owned<BIGNUM, BN_free> nonceNumber(
            nonceBytes.empty() ? nullptr : BN_bin2bn(nonceBytes.data(), int(nonceBytes.size()), nullptr));
        Owned<ASN1_INTEGER, ASN1_INTEGER_free> nonceInteger(nonceNumber ? BN_to_ASN1_INTEGER(nonceNumber.get(), nullptr)
                                                                        : nullptr);
        if (messageImprint && algorithm && nonceInteger &&
            X509_ALGOR_set0(algorithm.get(), OBJ_nid2obj(EVP_MD_get_type(md)), V_ASN1_NULL, nullptr) &&
            TS_MSG_IMPRINT_set_algo(messageImprint.get(), algorithm.get()) &&
            TS_MSG_IMPRINT_set_msg(messageImprint.get(), const_cast<unsigned char*>(digest.data()),
                                   int(digest.size())) &&
            TS_REQ_set_msg_imprint(request.get(), messageImprint.get()) &&
            TS_REQ_set_nonce(request.get(), nonceInteger.get()) && TS_REQ_set_cert_req(request.get(), 1)) {
            built = true;
            nonce = nonceBytes;
            imprint = digest;
        }
    }
    if (!built) {
        BrevantaLib::SetError(result, ResultCode::Error, "error creating tsa query");
        return false;
    }
    unsigned char* der = nullptr;
    const int length = i2d_TS_REQ(request.get(), &der);
    if (length <= 0) {
        BrevantaLib::SetError(result, ResultCode::Error, "error encoding tsa request");
        return false;
    }
    query.assign(der, der + length);
    OPENSSL_free(der);
    return !query.empty();
}

bool RFC3161Client::Send(std::string url)
{
    if (query.empty()) {
        BrevantaLib::SetError(result, tsaError, "Error : empty TSA request");
        return false;
    }
    if (url.empty()) {
        BrevantaLib::SetError(result, tsaError, "Missing or empty TSAServer parameter.");
        return false;
    }
    std::string scheme, host, path, queryText;
    int port = 0;
    if (!ParseURL(url, scheme, host, port, path, queryText, true)) {
        BrevantaLib::SetError(result, tsaError, "Failed to parse tsa url " + url);
        return false;
    }
    if (!isAllowedTsaHost(host)) {
        BrevantaLib::SetError(result, tsaError, "Error : unauthorized TSA " + host);
        return false;
    }
    try {
        std::unique_ptr<URLStream> stream(
            CreatePostURLStream(url.c_str(), "Content-Type: application/timestamp-query", query));
        response = ReadURLStream(stream.get(), readLimitMs);
        if (response.empty()) {
            BrevantaLib::SetError(result, ResultCode::Error, "Error executing TSA request : empty response");
            return false;
        }
        ParseResponse();
    } catch (const std::exception& e) {
        const std::string what = e.what() && *e.what() ? e.what() : "Unknown exception";
        BrevantaLib::SetError(result, ResultCode::Error, "Error executing TSA request : " + what);
        return false;
    }
    return !token.empty();
}

bool RFC3161Client::ParseResponse()
{
    const unsigned char* p = response.data();
    Owned<TS_RESP, TS_RESP_free> reply(d2i_TS_RESP(nullptr, &p, long(response.size())));
    if (!reply) {
        BrevantaLib::SetError(result, ResultCode::Error, "Error parsing TSA response");
        return false;
    }
    TS_STATUS_INFO* status = TS_RESP_get_status_info(reply.get());
    const long statusValue = ASN1_INTEGER_get(TS_STATUS_INFO_get0_status(status));
    if (statusValue != 0) {
        BrevantaLib::SetError(result, ResultCode::Error,
                              "TSA response is error : " + std::to_string(statusValue) +
                                  "  TSA error info : " + describeTsaStatus(status));
        return false;
    }
    TS_TST_INFO* info = TS_RESP_get_tst_info(reply.get());
    if (info) {
        char policy[128] = {};
        const int policyLength = OBJ_obj2txt(policy, sizeof policy, TS_TST_INFO_get_policy_id(info), 0);
        record.policy.assign(policy, static_cast<std::size_t>(policyLength > 0 ? policyLength : 0));
        TS_MSG_IMPRINT* messageImprint = TS_TST_INFO_get_msg_imprint(info);
        record.digestAlg = digestNameOfNid(OBJ_obj2nid(TS_MSG_IMPRINT_get_algo(messageImprint)->algorithm));
        const ASN1_OCTET_STRING* hashed = TS_MSG_IMPRINT_get_msg(messageImprint);
        record.digest = base64Encode(std::vector<unsigned char>(
            ASN1_STRING_get0_data(hashed), ASN1_STRING_get0_data(hashed) + ASN1_STRING_length(hashed)));
        record.creationTime = generalizedTimeText(TS_TST_INFO_get_time(info));
        record.serialNumber = asn1IntegerToHex(TS_TST_INFO_get_serial(info));
        record.nonce = asn1IntegerToHex(TS_TST_INFO_get_nonce(info));
    }
    // Only an answer to this query, signed by a time-stamping authority a root vouches for.
    std::string error;
    if (!verifyTimeStampResponse(response, imprint, nonce, &error)) {
        logDebugFormat("RFC 3161 reply refused: %s", error.c_str());
        BrevantaLib::SetError(result, ResultCode::Error, "Error verifying TSA response : " + error);
        return false;
    }
    PKCS7* tokenObject = TS_RESP_get_token(reply.get());
    unsigned char* der = nullptr;
    const int length = tokenObject ? i2d_PKCS7(tokenObject, &der) : 0;
    if (length > 0) {
        token.assign(der, der + length);
        OPENSSL_free(der);
    }
    return !token.empty();
}
