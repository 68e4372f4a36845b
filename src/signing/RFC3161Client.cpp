/*
 * Obtains a timestamp token for a digest: builds a query, posts it to a timestamp server and
 * accepts the reply only once it is verified against that query. CreateQuery has to come before
 * Send, which refuses to run on an empty query. The digest and nonce kept from the query are what
 * ParseResponse later checks the reply with. Failures are reported through result, with false as
 * the return value.
 */
#include "signing/RFC3161Client.h"

#include <exception>
#include <memory>

#include "base/LogFormat.h"
#include "crypto/ParseURL.h"
#include "crypto/RFC3161.h"
#include "crypto/URLStream.h"
#include "signing/Base64.h"
#include "signing/ResultCodes.h"
#include "signing/TrustLists.h"

namespace {

const char* const queryHeaders = "Content-Type: application/timestamp-query";

}  // namespace

RFC3161Client::RFC3161Client() = default;

bool RFC3161Client::CreateQuery(const std::vector<unsigned char>& digest, int hashType)
{
    switch (makeTimeStampQuery(hashType, digest, query, nonce_)) {
        case TimeStampQueryResult::Built:
            // Kept because the reply is verified against this digest after the query has been
            // sent.
            digest_ = digest;
            break;
        case TimeStampQueryResult::UnknownDigest:
            result.setError(ResultCode::Error, "error retrieving hash method from openssl");
            break;
        case TimeStampQueryResult::NotBuilt:
            result.setError(ResultCode::Error, "error creating tsa query");
            break;
        case TimeStampQueryResult::NotEncoded:
            result.setError(ResultCode::Error, "error encoding tsa request");
            break;
    }
    return !query.empty();
}

bool RFC3161Client::Send(std::string url)
{
    // The refusals from here to the host check happen before any connection and carry TsaError;
    // failures of the exchange itself carry Error.
    if (query.empty()) {
        result.setError(ResultCode::TsaError, "Error : empty TSA request");
        return false;
    }
    if (url.empty()) {
        result.setError(ResultCode::TsaError, "Missing or empty TSAServer parameter.");
        return false;
    }
    std::string scheme, host, path, queryText;
    int port = 0;
    if (!ParseURL(url, scheme, host, port, path, queryText, true)) {
        result.setError(ResultCode::TsaError, "Failed to parse tsa url " + url);
        return false;
    }
    // Nothing leaves the machine for a host that is not listed.
    if (!isAllowedTsaHost(host)) {
        result.setError(ResultCode::TsaError, "Error : unauthorized TSA " + host);
        return false;
    }

    try {
        // The unique_ptr frees the stream even when reading throws.
        std::unique_ptr<URLStream> stream(CreatePostURLStream(url.c_str(), queryHeaders, query));
        // The read is bounded in time and in length, as the server decides how much it sends and
        // how fast.
        response = ReadURLStream(stream.get(), responseTimeLimitMs, longestResponse);
        if (response.empty()) {
            result.setError(ResultCode::Error, "Error executing TSA request : empty response");
            return false;
        }
        ParseResponse();
    } catch (const std::exception& e) {
        // A null or empty what() is replaced, since building a string from a null pointer is
        // undefined and an empty text would explain nothing.
        const std::string text = e.what() && *e.what() ? e.what() : "Unknown exception";
        result.setError(ResultCode::Error, "Error executing TSA request : " + text);
        token.clear();
    }
    // ParseResponse returns nothing, so success is judged by the token it leaves.
    return !token.empty();
}

void RFC3161Client::ParseResponse()
{
    const TimeStampReply reply = readTimeStampReply(response);
    if (!reply.decoded) {
        result.setError(ResultCode::Error, "Error parsing TSA response");
        return;
    }
    // Only "granted" counts; "granted with modifications" too is refused.
    if (reply.status != 0) {
        // A status of 2 described as "bad request" reads "TSA response is error : 2  TSA error
        // info : bad request".
        result.setError(ResultCode::Error, "TSA response is error : " + std::to_string(reply.status) +
                                               "  TSA error info : " + reply.statusDescription);
        return;
    }
    std::string why;
    // Takes the raw response rather than the decoded reply. The digest ties it to the data asked
    // about and the nonce to this very query, so an earlier reply for the same digest does not
    // pass.
    if (!verifyTimeStampResponse(response, digest_, nonce_, &why)) {
        logDebugFormat("RFC 3161 reply refused: %s", why.c_str());
        result.setError(ResultCode::Error, "Error verifying TSA response : " + why);
        return;
    }
    // The decoded fields are copied only after verification, so a refused reply changes neither
    // record nor token.
    record.policy = reply.policy;
    record.digestAlg = reply.digestAlgorithm;
    record.digest = base64Encode(reply.digest, false);
    record.creationTime = reply.creationTime;
    record.serialNumber = reply.serialNumber;
    record.nonce = reply.nonce;
    token = reply.token;
}
