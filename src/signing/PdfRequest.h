/*
 * Adds signature texts, a list of visual representations and a TSAServer string to the common
 * request fields.
 */
#pragma once

#include <string>
#include <vector>

#include "signing/ApiRequest.h"
#include "signing/VisualRepresentation.h"

// A request of the PDF operations.
struct PdfRequest : ApiRequest {
    std::string reason;
    std::string location;
    std::string contact;
    std::vector<VisualRepresentation> visuals;
    std::string TSAServer;
};
