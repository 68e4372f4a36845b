#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "signing/SigningResult.h"

// What the service and the PDF verifying process say to each other: the request (the
// verification's options, the field asked for, the local path of the document, and whether it is
// only to be loaded; a document
// given as bytes comes with the request as a file in memory) and the answer (the verification's
// result, or word that the process came to its memory limit). Each is a string of
// length-prefixed fields; an answer is read with every length checked against what is left, as
// it comes from a process that parsed a document from outside.
struct PdfWorkerRequest {
    std::set<std::int32_t> options;
    std::string fieldName;
    std::string localFile;
    // Only load the document, as signing it loads it (no signature is verified): what loading
    // takes is found out here, under the process's limits, before the signing code loads it.
    bool loadOnly = false;
};

class PdfWorkerMessages {
public:
    static std::string request(const PdfWorkerRequest& request);
    static bool readRequest(const std::string& message, PdfWorkerRequest& request);

    static std::string answer(const SigningResult& result, bool memoryLimitReached);
    // False when the answer is not whole or well formed.
    static bool readAnswer(const std::string& message, SigningResult& result, bool& memoryLimitReached);
};
