#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/worker/MemoryFile.h"
#include "platform/worker/Worker.h"
#include "signing/DocumentTime.h"
#include "signing/PdfWorkerMessages.h"
#include "signing/SigningResult.h"

// Verifies PDF documents in a process of their own, where the operating system bounds what
// loading one may take: its address space (signing/pdfWorkerAddressSpace) and the processor time
// one document may take, which grows with its size (signing/pdfWorkerFloorSeconds, plus
// pdfWorkerMillisecondsPerMiB for every MiB, up to pdfWorkerSeconds; DocumentTime), with wall
// time an outer bound several times that. Its answer is read up to
// signing/pdfWorkerAnswerBytes; it describes each signature once, however many widgets name it,
// and lists the first signing/pdfWorkerListedWidgets widgets. The result has one signature entry
// per widget for those, as long as their texts stay within pdfWorkerAnswerBytes; the widgets past
// either bound are counted in signaturesNotListed. The PDF library has no bound of its own on what
// it allocates or how long it runs, and a document shapes both. The process (the program
// zentrel-pdf-worker beside the running one) stays started for the next document and is started
// again after any failure, so that no caller waits for its start. A document that passes a
// limit, or a process that ends without answering, is answered with error -1 and a message that
// names the limit; the caller is free as soon as that is known.
//
// The process holds itself to the files every verification reads (WorkerFileRules) and, by a
// system-call filter, to its channel: it makes no socket and runs no program. A document comes
// only as the descriptor handed with its request, with the values of the settings it reads
// (WorkerSettings: it reads no settings file); the CRLs a revocation check of a request that asks
// for one needs are downloaded here when it asks (WorkerDownloads, within what the request allows:
// WorkerQuestionScope), all of one document's within its time, and kept in the user's CA store.
// A process that asks for anything else has its document refused with that reason, and is not
// kept. Its rules name each file of the certificate stores it reads: when those change, or the
// settings it is handed, it is started anew for the next document.
class PdfVerifierWorker {
public:
    static constexpr const char* programName = "zentrel-pdf-worker";

    static PdfVerifierWorker& instance();

    // Starts the process unless it runs, so that the first document does not wait for it.
    void prestart();

    // The verification's result for request, with content (the document's Base64 text) or,
    // when content is empty, the request's local file.
    SigningResult verify(const PdfWorkerRequest& request, const std::string& content);

    // The verification's result for request with the document url names (a network URL),
    // downloaded here (its copy listed among the temporary files) into the document's time: the download may take the
    // wall time of a document of the size it has delivered so far, and the verification has what is left of the wall
    // time of the size it came to. A download that fails is answered with its reason; a stop of the program ends it at
    // once, as it ends a verification.
    SigningResult verifyUrl(const PdfWorkerRequest& request, const std::string& url);

    // Loads the document of size bytes at data in the process, as signing loads it, before the
    // signing code does: error 1 when it loaded within the limits, or -1 with the limit it passed
    // or the reason it could not be loaded.
    SigningResult load(const char* data, std::size_t size);

    // The helper program's path: beside the running program.
    static std::string programPath();

private:
    // Its process's standard error is logged as that process's (WorkerErrorLog).
    PdfVerifierWorker();

    struct Limits {
        std::int64_t addressSpace = 0;
        DocumentTime::Limits time;
        std::int64_t answerBytes = 0;
        std::int64_t listedWidgets = 0;
    };
    static Limits currentLimits();
    // Hands request (with document, of size bytes, when given) to the process and reads its
    // answer; done ("verified", "loaded") names the work in a failure's message. spentMs of the
    // document's wall time went already (its download).
    SigningResult run(const PdfWorkerRequest& request, Platform::Worker::MemoryFile* document, std::int64_t size,
                      const std::string& done, std::int64_t spentMs = 0);
    // Downloads url into document within the document's time (limits), counted from started;
    // false with why.
    static bool download(const std::string& url, const Limits& limits, std::chrono::steady_clock::time_point started,
                         Platform::Worker::MemoryFile& document, std::int64_t& size, std::string& why);
    // Starts the process with limits unless one runs with them and was handed no other settings
    // (WorkerSettings) than settings; false with the reason.
    bool ensureStarted(const Limits& limits, const std::vector<std::string>& settings, std::string& why);

    std::mutex lock;
    Platform::Worker::Process process;
    // The certificate stores' files the process started with, and the settings it was handed.
    std::string startedStores;
    std::vector<std::string> startedSettings;
};
