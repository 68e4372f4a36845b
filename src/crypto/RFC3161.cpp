/*
 * Builds RFC 3161 time-stamp queries and reads and checks the replies and tokens with OpenSSL.
 * makeTimeStampQuery gives the encoded query and its nonce; verifyTimeStampResponse takes that
 * nonce back to match the reply to the query. readTimeStampReply takes a reply apart and yields
 * the token, which verifyTimeStampToken and readTimeStampToken accept later on its own. Both
 * checks go through verifyContext, which trusts the system's ROOT stores and builds chains at the
 * token's own time. The reading functions verify nothing, so their fields prove nothing until a
 * check has succeeded.
 */
#include "crypto/RFC3161.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/rand.h>
#include <openssl/ts.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>

#include "base/TextConversions.h"
#include "platform/certstore/SystemStore.h"

namespace {

using Platform::Certstore::Location;
using Platform::Certstore::SystemStore;

// The free function is part of the deleter's type, so an Owned is made from the bare pointer
// alone. Null is allowed and is not passed to Free.
template <typename T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, std::integral_constant<decltype(Free), Free>>;

// Writes text and, if OpenSSL has queued an error, appends its latest one after a colon. The queue
// is only peeked at, so callers clear it before they start; otherwise an older failure could be
// reported. A null error means the caller wants no text.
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

// Null when the bytes are no certificate; otherwise the caller owns the result. d2i_X509 advances
// the pointer it is given, hence the local p.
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
        // A store that does not open is skipped, so the other location still counts.
        if (!roots)
            continue;
        for (const auto& entry : roots->certificates()) {
            if (X509* certificate = decodeCertificate(entry.der)) {
                // The store takes a reference of its own, so ours is released right after.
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
            // Unlike X509_STORE_add_cert, the push takes no reference: the stack now holds ours,
            // and whoever frees the stack must free its certificates too.
            if (X509* certificate = decodeCertificate(entry.der))
                sk_X509_push(certificates, certificate);
        }
    }
    return certificates;
}

// The inverse of digestNameOfHashType for the SHA types. MD5 is not mapped, so a token over MD5
// gives 0 like an unknown digest, and imprintOf then returns false.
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

// Null for an empty or undecodable token; otherwise the caller frees the result.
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
    // The TSA's certificate may have expired since the token was issued, so validity is judged at
    // genTime. Without a readable time the store keeps OpenSSL's default, the current time.
    // ASN1_TIME_to_tm gives UTC, which is why timegm and not mktime converts it.
    if (info && ASN1_TIME_to_tm(TS_TST_INFO_get_time(info), &generated) == 1)
        X509_VERIFY_PARAM_set_time(X509_STORE_get0_param(store), timegm(&generated));
    // The context takes over the store, the certificates and the imprint, and TS_VERIFY_CTX_free
    // releases all three; none may be freed here.
    TS_VERIFY_CTX_set_store(context, store);
    TS_VERIFY_CTX_set_certs(context, intermediates());
    // OpenSSL releases the imprint with OPENSSL_free, so it needs a copy from OPENSSL_malloc and
    // cannot point into the vector. One byte is asked for when the imprint is empty, to get a real
    // pointer.
    auto* imprintCopy = static_cast<unsigned char*>(OPENSSL_malloc(imprint.empty() ? 1 : imprint.size()));
    if (!imprint.empty())
        std::copy(imprint.begin(), imprint.end(), imprintCopy);
    TS_VERIFY_CTX_set_imprint(context, imprintCopy, long(imprint.size()));
    // OpenSSL checks the signature with its chain and the imprint. The nonce is not among the
    // flags; verifyTimeStampResponse compares it through sameNonce.
    TS_VERIFY_CTX_set_flags(context, TS_VFY_SIGNATURE | TS_VFY_IMPRINT);
    return context;
}

// The TSTInfo's nonce equals the big-endian magnitude bytes of ours.
bool sameNonce(TS_TST_INFO* info, const std::vector<unsigned char>& nonce)
{
    const ASN1_INTEGER* theirs = info ? TS_TST_INFO_get_nonce(info) : nullptr;
    // A token that carries no nonce does not match.
    if (!theirs)
        return false;
    // Compared as numbers, so padding makes no difference: content octets 00 9f equal our single
    // byte 9f.
    Owned<BIGNUM, BN_free> theirNumber(ASN1_INTEGER_to_BN(theirs, nullptr));
    Owned<BIGNUM, BN_free> ourNumber(BN_bin2bn(nonce.data(), int(nonce.size()), nullptr));
    return theirNumber && ourNumber && BN_cmp(theirNumber.get(), ourNumber.get()) == 0;
}

// The TSTInfo of a token, or null when it does not decode.
TS_TST_INFO* tokenInfo(const std::vector<unsigned char>& token)
{
    // The TSTInfo is decoded into an object of its own, so the PKCS7 can go at the end of this
    // function; the caller frees the result.
    Owned<PKCS7, PKCS7_free> pkcs7(decodeToken(token));
    return pkcs7 ? PKCS7_to_TS_TST_INFO(pkcs7.get()) : nullptr;
}

// Needs a non-null info. Both outputs are written even when the result is false: an unknown digest
// gives hashType 0 together with the imprint bytes.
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

// Reads the imprint without checking the signature. If the token does not decode, the outputs keep
// what the caller had in them; if just the digest is unknown, they are written and the result is
// still false.
bool readTimeStampImprint(const std::vector<unsigned char>& token, int& hashType, std::vector<unsigned char>& imprint)
{
    Owned<TS_TST_INFO, TS_TST_INFO_free> info(tokenInfo(token));
    return info && imprintOf(info.get(), hashType, imprint);
}

// Checks a token on its own, without the reply around it: signature, certificate chain at genTime,
// and that it stamps this imprint. No nonce is compared here.
bool verifyTimeStampToken(const std::vector<unsigned char>& token, const std::vector<unsigned char>& imprint,
                          std::string* error)
{
    // setError appends the latest queued error, so leftovers of earlier OpenSSL calls must go
    // first.
    ERR_clear_error();
    Owned<PKCS7, PKCS7_free> pkcs7(decodeToken(token));
    if (!pkcs7) {
        setError(error, "time-stamp token does not decode");
        return false;
    }
    // May be null; verifyContext copes with that, and TS_RESP_verify_token decodes the TSTInfo
    // again and fails by itself.
    Owned<TS_TST_INFO, TS_TST_INFO_free> info(PKCS7_to_TS_TST_INFO(pkcs7.get()));
    Owned<TS_VERIFY_CTX, TS_VERIFY_CTX_free> context(verifyContext(info.get(), imprint));
    if (TS_RESP_verify_token(context.get(), pkcs7.get()) != 1) {
        setError(error, "time-stamp token check failed");
        return false;
    }
    return true;
}

// Checks a complete reply to a query: the status must be a granting one, the token must verify as
// in verifyTimeStampToken, and the nonce must be ours. An empty nonce skips that last comparison.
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
    // Belongs to the reply, so it is neither wrapped nor freed; it is null when the reply carries
    // no token.
    TS_TST_INFO* info = TS_RESP_get_tst_info(reply.get());
    Owned<TS_VERIFY_CTX, TS_VERIFY_CTX_free> context(verifyContext(info, imprint));
    if (TS_RESP_verify_response(context.get(), reply.get()) != 1) {
        setError(error, "time-stamp reply check failed");
        return false;
    }
    // Reached after a successful check, so the nonce comes from a TSTInfo whose signature has been
    // verified.
    if (!nonce.empty() && !sameNonce(info, nonce)) {
        setError(error, "time-stamp reply answers another query (nonce)");
        return false;
    }
    return true;
}

namespace {

// Lowercase hexadecimal pairs separated by blanks of an INTEGER: its content octets (two's
// complement, so a positive value whose top bit is set keeps its leading zero byte) or, with
// magnitude, the positive value's bytes without that padding.
std::string integerHex(const ASN1_INTEGER* value, bool magnitude = false)
{
    if (value == nullptr)
        return {};
    // With a null pointer, i2d allocates the buffer itself; it is released below.
    unsigned char* der = nullptr;
    const int length = i2d_ASN1_INTEGER(const_cast<ASN1_INTEGER*>(value), &der);
    std::string text;
    // Tag and length take two bytes, so a shorter result is a failed encoding and gives empty
    // text.
    if (length > 2) {
        // Skip the tag and the length octets.
        int start = 2;
        // Long form: the low seven bits count the length octets that follow. 200 content bytes are
        // encoded as 02 81 c8, so the content starts at 2 + 1 = 3.
        if (der[1] & 0x80)
            start += der[1] & 0x7F;
        // The value 128 is encoded as 02 02 00 80: "00 80" by default, "80" with magnitude. The
        // test for more than one byte keeps the value zero as "00".
        if (magnitude && length - start > 1 && der[start] == 0)
            ++start;
        if (start < length)
            text = toHex(der + start, std::size_t(length - start), false);
    }
    OPENSSL_free(der);
    return text;
}

// For display, apart from hashTypeOfNid: it knows MD5 and has a text for unknown digests.
std::string digestNameOfNid(int nid)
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

// "Status: ...  Status description: ...  Failure info: ..." of a PKIStatusInfo.
std::string describeTsaStatus(const TS_STATUS_INFO* info)
{
    // Indexed by the status number, so the order matters: 0 is "Granted.", 2 is "Rejected.", 5 is
    // "Revoked.".
    static const char* const statuses[] = {"Granted.", "Granted with modifications.", "Rejected.",
                                           "Waiting.", "Revocation warning.",         "Revoked."};
    static const struct {
        int bit;
        const char* text;
    } failures[] = {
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
    const long status = ASN1_INTEGER_get(TS_STATUS_INFO_get0_status(info));
    std::string text = "Status: ";
    // Status comes from the reply, so it is tested against the table's size before it is used as
    // an index; 6 or -1 gives "[out of bounds]".
    text += status >= 0 && status < long(sizeof statuses / sizeof *statuses) ? statuses[status] : "[out of bounds]";

    text += "  Status description: ";
    const STACK_OF(ASN1_UTF8STRING)* strings = TS_STATUS_INFO_get0_text(info);
    if (strings == nullptr || sk_ASN1_UTF8STRING_num(strings) == 0) {
        text += "unspecified";
    } else {
        for (int i = 0; i < sk_ASN1_UTF8STRING_num(strings); ++i) {
            const ASN1_UTF8STRING* entry = sk_ASN1_UTF8STRING_value(strings, i);
            // ASN.1 strings carry a length and need not end in a zero byte, so the length is
            // passed along.
            text.append(reinterpret_cast<const char*>(ASN1_STRING_get0_data(entry)),
                        std::size_t(ASN1_STRING_length(entry)));
            text += ' ';
        }
    }

    text += "  Failure info: ";
    const ASN1_BIT_STRING* failInfo = TS_STATUS_INFO_get0_failure_info(info);
    std::string names;
    for (const auto& failure : failures) {
        // Several bits may be set; their texts are joined by ", " in table order. Bits that the
        // table lacks are not shown, and if no listed bit is set the text is "unspecified".
        if (failInfo != nullptr && ASN1_BIT_STRING_get_bit(failInfo, failure.bit)) {
            if (!names.empty())
                names += ", ";
            names += failure.text;
        }
    }
    text += names.empty() ? "unspecified" : names;
    return text;
}

// Prints into a memory BIO, as OpenSSL offers the readable form through a BIO. Empty when printing
// fails.
std::string printedTime(const ASN1_GENERALIZEDTIME* time)
{
    Owned<BIO, BIO_free_all> bio(BIO_new(BIO_s_mem()));
    if (!bio || ASN1_GENERALIZEDTIME_print(bio.get(), time) != 1)
        return {};
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    // The data belongs to the BIO and has no terminating zero, so it is copied by length before
    // the BIO is freed.
    return std::string(data, std::size_t(length));
}

std::string objectText(const ASN1_OBJECT* object)
{
    if (object == nullptr)
        return {};
    char text[256];
    // Names where the crypto library knows the identifier (long, else short), dotted otherwise.
    const int length = OBJ_obj2txt(text, sizeof text, object, 0);
    // OBJ_obj2txt returns the length of the full text even if it had to cut it, so the count is
    // limited to the 255 characters the buffer can hold.
    return length > 0 ? std::string(text, std::size_t(std::min<int>(length, sizeof text - 1))) : std::string();
}

}  // namespace

// The names also serve makeTimeStampQuery to look up the digest in OpenSSL, so changing one
// changes which queries can be built. "none" and "unknown" find no digest there.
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

// Builds the DER query for a digest computed beforehand and hands out the nonce put into it, which
// the caller keeps for verifyTimeStampResponse. Both outputs are emptied first, so nothing from an
// earlier query remains when it fails.
TimeStampQueryResult makeTimeStampQuery(int hashType, const std::vector<unsigned char>& digest,
                                        std::vector<unsigned char>& query, std::vector<unsigned char>& nonce)
{
    query.clear();
    nonce.clear();
    const EVP_MD* md = EVP_get_digestbyname(digestNameOfHashType(hashType));
    if (md == nullptr)
        return TimeStampQueryResult::UnknownDigest;
    // The digest must have the length of its algorithm, such as 32 bytes for sha256.
    if (digest.size() != std::size_t(EVP_MD_get_size(md)))
        return TimeStampQueryResult::NotBuilt;

    // The TS setters below store copies, so these objects stay ours and are freed on each return.
    Owned<TS_REQ, TS_REQ_free> request(TS_REQ_new());
    Owned<TS_MSG_IMPRINT, TS_MSG_IMPRINT_free> imprint(TS_MSG_IMPRINT_new());
    Owned<X509_ALGOR, X509_ALGOR_free> algorithm(X509_ALGOR_new());
    Owned<ASN1_INTEGER, ASN1_INTEGER_free> number;
    // 64 bits from the random generator, leading zero bytes dropped: a positive INTEGER.
    unsigned char random[8];
    if (RAND_bytes(random, sizeof random) == 1) {
        std::size_t first = 0;
        // Stops before the last byte, so at least one remains: 00 00 9f and five more bytes become
        // six, and eight zero bytes become a single 00.
        while (first + 1 < sizeof random && random[first] == 0)
            ++first;
        nonce.assign(random + first, random + sizeof random);
        Owned<BIGNUM, BN_free> value(BN_bin2bn(nonce.data(), int(nonce.size()), nullptr));
        if (value)
            number.reset(BN_to_ASN1_INTEGER(value.get(), nullptr));
    } else {
        std::puts("could not create nonce");
    }
    // The chain stops at the first step that fails. A nonce is required: without random bytes
    // number is still null and no query is built. The last step asks the TSA to include its
    // certificate in the token, where readTimeStampToken looks for it.
    if (!request || !imprint || !algorithm || !number || TS_REQ_set_version(request.get(), 1) != 1 ||
        X509_ALGOR_set0(algorithm.get(), OBJ_nid2obj(EVP_MD_get_type(md)), V_ASN1_NULL, nullptr) != 1 ||
        TS_MSG_IMPRINT_set_algo(imprint.get(), algorithm.get()) != 1 ||
        TS_MSG_IMPRINT_set_msg(imprint.get(), const_cast<unsigned char*>(digest.data()), int(digest.size())) != 1 ||
        TS_REQ_set_msg_imprint(request.get(), imprint.get()) != 1 ||
        TS_REQ_set_nonce(request.get(), number.get()) != 1 || TS_REQ_set_cert_req(request.get(), 1) != 1) {
        nonce.clear();
        return TimeStampQueryResult::NotBuilt;
    }
    unsigned char* der = nullptr;
    const int length = i2d_TS_REQ(request.get(), &der);
    if (length <= 0) {
        OPENSSL_free(der);
        return TimeStampQueryResult::NotEncoded;
    }
    query.assign(der, der + length);
    OPENSSL_free(der);
    return TimeStampQueryResult::Built;
}

// Takes a reply apart for display and storage without verifying it. What was read up to an early
// return stays in the result: a refusal without a token has decoded, status and statusDescription
// set, and the token fields keep their defaults.
TimeStampReply readTimeStampReply(const std::vector<unsigned char>& response)
{
    TimeStampReply reply;
    const unsigned char* p = response.data();
    Owned<TS_RESP, TS_RESP_free> decoded(response.empty() ? nullptr : d2i_TS_RESP(nullptr, &p, long(response.size())));
    if (!decoded)
        return reply;
    reply.decoded = true;
    const TS_STATUS_INFO* status = TS_RESP_get_status_info(decoded.get());
    reply.status = ASN1_INTEGER_get(TS_STATUS_INFO_get0_status(status));
    reply.statusDescription = describeTsaStatus(status);

    // Both pointers belong to the decoded reply and are not freed.
    TS_TST_INFO* info = TS_RESP_get_tst_info(decoded.get());
    PKCS7* token = TS_RESP_get_token(decoded.get());
    if (info == nullptr || token == nullptr)
        return reply;
    reply.policy = objectText(TS_TST_INFO_get_policy_id(info));
    TS_MSG_IMPRINT* imprint = TS_TST_INFO_get_msg_imprint(info);
    reply.digestAlgorithm = digestNameOfNid(OBJ_obj2nid(TS_MSG_IMPRINT_get_algo(imprint)->algorithm));
    const ASN1_OCTET_STRING* hashed = TS_MSG_IMPRINT_get_msg(imprint);
    reply.digest.assign(ASN1_STRING_get0_data(hashed), ASN1_STRING_get0_data(hashed) + ASN1_STRING_length(hashed));
    reply.creationTime = printedTime(TS_TST_INFO_get_time(info));
    reply.serialNumber = integerHex(TS_TST_INFO_get_serial(info));
    // Content octets here, magnitude in readTimeStampToken: a nonce starting with 9f reads "00 9f
    // ..." here and "9f ..." there, so the two texts must not be compared directly.
    reply.nonce = integerHex(TS_TST_INFO_get_nonce(info));
    unsigned char* der = nullptr;
    // The token is encoded again on its own, in the form decodeToken accepts.
    const int length = i2d_PKCS7(token, &der);
    if (length > 0)
        reply.token.assign(der, der + length);
    OPENSSL_free(der);
    return reply;
}

// Fills fields from a stored token without verifying it. False means that the token or its TSTInfo
// did not decode, and fields is then unchanged.
bool readTimeStampToken(const std::vector<unsigned char>& token, TimeStampTokenFields& fields)
{
    Owned<PKCS7, PKCS7_free> pkcs7(decodeToken(token));
    if (!pkcs7)
        return false;
    Owned<TS_TST_INFO, TS_TST_INFO_free> info(PKCS7_to_TS_TST_INFO(pkcs7.get()));
    if (!info)
        return false;
    // The result is ignored on purpose of the flow: an unknown digest leaves hashType 0 and the
    // other fields are still read.
    imprintOf(info.get(), fields.hashType, fields.imprint);
    char policy[128] = {};
    const int length = OBJ_obj2txt(policy, sizeof policy, TS_TST_INFO_get_policy_id(info.get()), 1);
    fields.policy.assign(policy, static_cast<std::size_t>(length > 0 ? length : 0));
    std::tm generated{};
    // If the time does not convert, genTime keeps the value it had.
    if (ASN1_TIME_to_tm(TS_TST_INFO_get_time(info.get()), &generated) == 1)
        fields.genTime = timegm(&generated);
    fields.serialNumber = integerHex(TS_TST_INFO_get_serial(info.get()), true);
    fields.nonce = integerHex(TS_TST_INFO_get_nonce(info.get()), true);
    // Emptied first, so that a reused fields object cannot keep the certificate of another token
    // when no match is found below.
    fields.signerCertificate.clear();
    // d is a union, and its sign member is valid for signed data alone.
    if (PKCS7_type_is_signed(pkcs7.get())) {
        STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(pkcs7.get());
        STACK_OF(X509)* certificates = pkcs7->d.sign->cert;
        if (signers && sk_PKCS7_SIGNER_INFO_num(signers) > 0 && certificates) {
            // The first signer is the one looked up. It names its certificate by issuer and serial
            // number.
            PKCS7_ISSUER_AND_SERIAL* id = sk_PKCS7_SIGNER_INFO_value(signers, 0)->issuer_and_serial;
            for (int i = 0; i < sk_X509_num(certificates); ++i) {
                X509* candidate = sk_X509_value(certificates, i);
                // The token may also carry CA certificates, in no fixed order, so issuer and
                // serial number must both match; a serial number is unique just within its issuer.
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
