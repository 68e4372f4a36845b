#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "platform/worker/Worker.h"
#include "signing/PdfWorkerMessages.h"
#include "signing/SigningResult.h"

// Verifies PDF documents in a process of their own, where the operating system bounds what
// loading one may take: its address space (signing/pdfWorkerAddressSpace) and the time one
// document may take (signing/pdfWorkerSeconds). The PDF library has no bound of its own on what
// it allocates or how long it runs, and a document shapes both. The process (the program
// zentrel-pdf-worker beside the running one) stays started for the next document and is started
// again after any failure, so that no caller waits for its start. A document that passes a
// limit, or a process that ends without answering, is answered with error -1 and a message that
// names the limit; the caller is free as soon as that is known.
class PdfVerifierWorker {
public:
    static constexpr const char* programName = "zentrel-pdf-worker";

    static PdfVerifierWorker& instance();

    // Starts the process unless it runs, so that the first document does not wait for it.
    void prestart();

    // The verification's result for request, with content (the document's Base64 text) or,
    // when content is empty, the request's local file.
    SigningResult verify(const PdfWorkerRequest& request, const std::string& content);

    // The helper program's path: beside the running program.
    static std::string programPath();

private:
    PdfVerifierWorker() = default;

    struct Limits {
        std::int64_t addressSpace = 0;
        std::int64_t seconds = 0;
    };
    static Limits currentLimits();
    // Starts the process with limits unless one runs with them; false with the reason.
    bool ensureStarted(const Limits& limits, std::string& why);

    std::mutex lock;
    Platform::Worker::Process process;
};
