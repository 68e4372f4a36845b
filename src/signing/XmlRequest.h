#pragma once

#include <string>
#include <vector>

#include "signing/ApiRequest.h"

// A request of the XML operations (signing, verification, encryption, decryption).
struct XmlRequest : ApiRequest {
    std::vector<std::string> URIId;
    std::vector<std::string> xmlNodePaths;
    std::vector<std::string> references;
    std::vector<std::string> sigPlacementPaths;
    std::string IdAttributeName;  // empty: the engine's default
    std::string hmacPassword;     // not empty: an HMAC signature without a certificate

    // An empty request of this kind for contexts built from another request kind.
    static const XmlRequest& empty();
};
