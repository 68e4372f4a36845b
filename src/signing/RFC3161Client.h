#pragma once

#include <string>
#include <vector>

#include "signing/SigningResult.h"
#include "signing/TimestampRecord.h"

// One RFC 3161 time stamp from a time-stamping authority over HTTP, for a digest the caller
// computed: CreateQuery, then Send. Queries go only to the allowed time-stamping hosts (INI
// "signing/allowedTsaHosts"), and an answer counts only when it is granted, answers this query
// (imprint and nonce) and its token verifies with a time-stamping certificate that chains to a
// ROOT store. A failure is left in result (never thrown); token stays empty.
class RFC3161Client {
public:
    RFC3161Client();

    // Builds the DER TimeStampReq for digest (hash type: 1 SHA-1, 2 MD5, 3 SHA-224, 4 SHA-256,
    // 5 SHA-384, 6 SHA-512). True when query is not empty.
    bool CreateQuery(const std::vector<unsigned char>& digest, int hashType);
    // POSTs the query to url and takes the token and its record from the answer. True when
    // token is not empty.
    bool Send(std::string url);

    std::vector<unsigned char> query;
    std::vector<unsigned char> response;
    std::vector<unsigned char> token;  // DER of the timeStampToken
    TimestampRecord record;
    SigningResult result;  // error 1 until something fails

    // Longest answer read from an authority, and the time it may leave without delivering.
    static constexpr std::size_t longestResponse = 1 << 20;
    static constexpr int responseTimeLimitMs = 10000;

private:
    void ParseResponse();

    std::vector<unsigned char> digest_;  // of the query, for the answer's checks
    std::vector<unsigned char> nonce_;
};
