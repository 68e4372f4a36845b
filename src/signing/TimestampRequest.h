#pragma once

#include <string>

#include "signing/ApiRequest.h"

// A request of the time-stamp operations.
struct TimestampRequest : ApiRequest {
    std::string TSPFile;  // time-stamp file to verify instead of XML signatures
    std::string TSAServer;
    std::string prefix;

    // An empty request of this kind for contexts built from another request kind.
    static const TimestampRequest& empty();
};
