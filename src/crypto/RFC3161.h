#pragma once

#include <string>
#include <vector>

// RFC 3161 time stamps: the one check that every user of a time-stamp token or reply runs
// (the RFC 3161 client on the replies to its queries, the XML engine on stored tokens).
//
// A token (the DER CMS ContentInfo of a timeStampToken) passes when its signature verifies
// with the TSA certificate it carries (bound by the ESS signing-certificate attribute; the
// certificate must be fit for time stamping: extended key usage timeStamping), that
// certificate chains at the token's own time (genTime) to a certificate of the user's or
// the machine's ROOT store (intermediate CAs from the CA stores), and its message imprint
// equals the expected digest. CRLs are not consulted.

// The hash type (Crypto::HashType: 1 SHA-1, 3 SHA-224, 4 SHA-256, 5 SHA-384, 6 SHA-512) and
// the imprint of a token, without any check. False when the token does not decode or its
// imprint algorithm has no hash type here.
bool readTimeStampImprint(const std::vector<unsigned char>& token, int& hashType, std::vector<unsigned char>& imprint);

// The check above for a token. False with a reason in error (when given).
bool verifyTimeStampToken(const std::vector<unsigned char>& token, const std::vector<unsigned char>& imprint,
                          std::string* error = nullptr);

// The same for a whole TimeStampResp answering a query of ours: status granted (0), the
// token as above, and the TSTInfo's nonce equal to nonce (big-endian magnitude bytes of the
// query's positive nonce; not compared when empty).
bool verifyTimeStampResponse(const std::vector<unsigned char>& response, const std::vector<unsigned char>& imprint,
                             const std::vector<unsigned char>& nonce, std::string* error = nullptr);

// Building a TimeStampReq and reading a TimeStampResp, for the time-stamp client.

// How building a query failed.
enum class TimeStampQueryResult { Built, UnknownDigest, NotBuilt, NotEncoded };

// The digest name of a hash type in the crypto library: "sha1", "md5", "sha224", "sha256",
// "sha384", "sha512"; "none" for 0 and "unknown" for any other number (neither names a digest).
const char* digestNameOfHashType(int hashType);

// A DER TimeStampReq: version 1; the message imprint with the hash type's algorithm (NULL
// parameters) and digest, which must be as long as that algorithm's output; no policy; a fresh
// random 64-bit nonce (its big-endian magnitude bytes in nonce); certReq TRUE; no extensions.
TimeStampQueryResult makeTimeStampQuery(int hashType, const std::vector<unsigned char>& digest,
                                        std::vector<unsigned char>& query, std::vector<unsigned char>& nonce);

// What a TimeStampResp says, read without any check.
struct TimeStampReply {
    bool decoded = false;
    long status = -1;                   // PKIStatus: 0 granted, 1 grantedWithMods, 2 rejection, ...
    std::string statusDescription;      // "Status: ...  Status description: ...  Failure info: ..."
    std::vector<unsigned char> token;   // DER of the timeStampToken (the whole ContentInfo)
    std::string policy;                 // the policy's name where known, else dotted decimal
    std::string digestAlgorithm;        // "sha256", ...; "unknown" for another algorithm
    std::vector<unsigned char> digest;  // the imprint's hashed message
    std::string creationTime;           // genTime as the crypto library prints it ("Mar  4 09:05:01 2024 GMT")
    std::string serialNumber;           // content octets, lowercase hexadecimal pairs separated by blanks
    std::string nonce;                  // the same form; empty without a nonce
};
TimeStampReply readTimeStampReply(const std::vector<unsigned char>& response);

// What a token says, without any check: the imprint's hash type (0 when it has none here) and
// bytes, the policy (object identifier in dotted form), genTime (seconds since 1970, UTC), the
// serial number and nonce (lowercase hexadecimal pairs separated by blanks, the nonce empty
// when absent) and the signer's certificate (DER, empty when the token carries none).
struct TimeStampTokenFields {
    int hashType = 0;
    std::vector<unsigned char> imprint;
    std::string policy;
    long long genTime = 0;
    std::string serialNumber;
    std::string nonce;
    std::vector<unsigned char> signerCertificate;
};

// False when the token does not decode.
bool readTimeStampToken(const std::vector<unsigned char>& token, TimeStampTokenFields& fields);
