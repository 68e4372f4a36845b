#pragma once

#include <string>
#include <vector>

#include "signing/SigningResult.h"
#include "signing/TimestampRecord.h"

// Obtains one RFC 3161 time-stamp token over HTTP for a digest the caller computed: builds the
// TimeStampReq (version 1, imprint with NULL parameters, 64-bit random nonce, certReq), sends
// it only to an allowed time-stamping host (INI "signing/allowedTsaHosts") and accepts the
// reply only when it is granted, answers this query (imprint, nonce) and its token's signature
// verifies with a time-stamping certificate that chains to the ROOT stores. Calling order:
// construct, CreateQuery, Send (only after CreateQuery succeeded); then read token, record,
// result. Never throws; failures are in result (-1 or -204 with a text).
class RFC3161Client {
public:
    RFC3161Client() = default;

    // Digest of hashType (Crypto::HashType; 1 SHA-1, 2 MD5, 3 SHA-224, 4 SHA-256, 5 SHA-384,
    // 6 SHA-512). True when query holds the encoded request.
    bool CreateQuery(const std::vector<unsigned char>& digest, int hashType);
    // Sends query to url (POST, "application/timestamp-query", 10000 ms read limit). True when
    // token holds the DER timeStampToken.
    bool Send(std::string url);

    std::vector<unsigned char> query;
    std::vector<unsigned char> response;
    std::vector<unsigned char> token;
    TimestampRecord record;  // policy, digest (Base64), digestAlg (name), creationTime, serialNumber, nonce
    SigningResult result;

private:
    bool ParseResponse();

    std::vector<unsigned char> imprint;
    std::vector<unsigned char> nonce;  // big-endian magnitude of the query's nonce
};
