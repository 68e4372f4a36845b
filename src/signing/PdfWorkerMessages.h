#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "signing/PdfVerification.h"

// What the service and the PDF verifying process say to each other: the request (the
// verification's options, the field asked for, the local path of the document, whether it is
// only to be loaded, how many widgets the answer lists, and the settings the process reads; a
// document given as bytes comes with the request as a file in memory) and the answer (the verification's result, or
// word that the process came to its memory limit). The answer describes each signature dictionary and each picture
// once; a widget names them by number, and only the first widgets are in it, with the count of all. Each is a string of
// length-prefixed fields; an answer is read with every length, count and number checked against what is left and what
// it names, as it comes from a process that parsed a document from outside.
struct PdfWorkerRequest {
    std::set<std::int32_t> options;
    std::string fieldName;
    std::string localFile;
    // Only load the document, as signing it loads it (no signature is verified): what loading
    // takes is found out here, under the process's limits, before the signing code loads it.
    bool loadOnly = false;
    // The widgets the answer lists at most; the others are only counted.
    std::int64_t listedWidgets = 0;
    // The values of the settings the process reads (WorkerSettings), which it reads no file for.
    std::vector<std::string> settings;
};

class PdfWorkerMessages {
public:
    static std::string request(const PdfWorkerRequest& request);
    static bool readRequest(const std::string& message, PdfWorkerRequest& request);

    // With the first listedWidgets widgets of verification.
    static std::string answer(const PdfVerification& verification, bool memoryLimitReached, std::int64_t listedWidgets);
    // False when the answer is not whole or well formed, or a widget names what it does not hold.
    static bool readAnswer(const std::string& message, PdfVerification& verification, bool& memoryLimitReached);

    // Whether a frame the process sent while it works is a download it asks for (an
    // XmlWorkerMessages Download or DownloadCrl question, answered with an XmlWorkerMessages
    // reply) rather than its answer, which begins with 0 or 1.
    static bool isQuestion(const std::string& message);
};
