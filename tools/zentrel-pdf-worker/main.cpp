// zentrel-pdf-worker: loads and verifies the PDF documents that the service and zentrel-sign
// hand it, one after the other, each answered with its verification's result. It is started by
// them under an address-space limit and killed when a document takes longer than its time: what
// a document makes the PDF library allocate or compute stays in this process, bounded by the
// system. A verification that fails after the process came near its limit is reported as such.
//
//   zentrel-pdf-worker --address-space BYTES --seconds N
//   (requests and answers on the socket that is its standard input and output)
#include <QCoreApplication>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "crypto/PlatformCAPI.h"
#include "crypto/PlatformRegistry.h"
#include "platform/worker/Worker.h"
#include "signing/PdfWorkerMessages.h"
#include "signing/ResultCodes.h"
#include "signing/SignContext.h"
#include "signing/VaxelPdf.h"

namespace {

constexpr int usageError = 2;
constexpr unsigned graceSeconds = 5;
const char* const usage =
    "Usage: zentrel-pdf-worker --address-space BYTES --seconds N\n"
    "Verifies the PDF documents zentrel and zentrel-sign hand it over the socket that is its standard\n"
    "input and output; they start it, it is not run by hand.\n";
// The store number the certificate checks run on: the certificate stores of the user and machine.
constexpr int systemStores = 1;
// A document that could not be read while this process grew past half of its limit came to the
// limit: the allocation that failed asked for more than the rest could hold.
constexpr std::int64_t nearLimitDivisor = 2;

// The messages of an allocation that failed: the C++ runtime's and the PDF library's.
bool outOfMemory(const std::string& message)
{
    return message == std::bad_alloc().what() || message == "ePdfError_OutOfMemory";
}

PdfVerification verify(const PdfWorkerRequest& request)
{
    SignContext context(Crypto::defaultPlatform());
    context.options = request.options;
    context.fieldName = request.fieldName;
    context.localFile = request.localFile;
    PdfVerification verification;
    VaxelPdf().VerifyPdf(verification, context, std::string());
    return verification;
}

}  // namespace

int main(int argc, char* argv[])
{
    long long addressSpace = 0;
    unsigned seconds = 0;
    if (argc != 5 || std::strcmp(argv[1], "--address-space") != 0 || std::sscanf(argv[2], "%lld", &addressSpace) != 1 ||
        std::strcmp(argv[3], "--seconds") != 0 || std::sscanf(argv[4], "%u", &seconds) != 1 ||
        !Platform::Worker::takeChannel()) {
        std::fputs(usage, stderr);
        return usageError;
    }
    // The application's names give the data folder, where the user's certificate stores lie.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("Zentrel");
    QCoreApplication::setOrganizationName("TORVEX");
    Crypto::registerPlatform(systemStores, new Crypto::PlatformCAPI());

    std::string message;
    int document = -1;
    while (Platform::Worker::readRequest(message, document)) {
        PdfWorkerRequest request;
        PdfVerification verification;
        SigningResult& result = verification.outcome;
        const std::int64_t peakBefore = Platform::Worker::peakBoundedMemory();
        if (PdfWorkerMessages::readRequest(message, request)) {
            // Bytes of a request come as a file in memory, read as any local file.
            if (document >= 0)
                request.localFile = "/proc/self/fd/" + std::to_string(document);
            // Its caller waits as long, then kills this process; should the caller have gone
            // meanwhile, the process ends itself a little later.
            Platform::Worker::endAfter(seconds + graceSeconds);
            if (request.loadOnly)
                VaxelPdf::LoadPdf(result, request.localFile);
            else
                verification = verify(request);
            Platform::Worker::endAfter(0);
        } else {
            result.setError(ResultCode::Error, "The verification request cannot be read");
        }
        const std::int64_t listedWidgets = request.listedWidgets;
        request = PdfWorkerRequest();
        Platform::Worker::closeDescriptor(document);
        const std::int64_t peak = Platform::Worker::peakBoundedMemory();
        const bool nearLimit =
            result.error == ResultCode::Error &&
            (outOfMemory(result.errorMessage) || (peak > peakBefore && peak > addressSpace / nearLimitDivisor));
        if (!Platform::Worker::writeAnswer(PdfWorkerMessages::answer(verification, nearLimit, listedWidgets)))
            break;
        // What the document took goes back to the system while the process waits for the next.
        Platform::Worker::returnFreeMemory();
    }
    return 0;
}
