// zentrel-pdf-worker: loads and verifies the PDF documents that the service and zentrel-sign
// hand it, one after the other, each answered with its verification's result. It is started by
// them under an address-space limit and killed when a document takes longer than its time: what
// a document makes the PDF library allocate or compute stays in this process, bounded by the
// system. A verification that fails after the process came near its limit is reported as such.
//
// Once started it holds itself to what every verification reads (WorkerFileRules: its libraries,
// the certificates and CRLs of the certificate stores, never a private key file nor the settings
// file, whose values it reads are handed to it with each request: WorkerSettings) and, by a
// system-call filter, to the socket it was started with: it makes no socket and runs no program.
// The CRLs a revocation check needs are downloaded by its parent (ParentDownloads), which keeps
// them in the user's CA store.
//
//   zentrel-pdf-worker --address-space BYTES --seconds N
//   (requests and answers on the socket that is its standard input and output)
//   zentrel-pdf-worker --confined-read PATH-OR-URL
//   (starts as for work, then tries to read PATH or download URL itself and says what happened:
//   the rules it works under, shown)
//   zentrel-pdf-worker --confined-call CALL [TARGET]
//   (the same for a system call its filter closes, or the passwords of its settings; see
//   WorkerFileRules::tryCall)
#include <QCoreApplication>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "crypto/PlatformCAPI.h"
#include "crypto/PlatformRegistry.h"
#include "platform/confine/Confine.h"
#include "platform/worker/Worker.h"
#include "signing/ParentDownloads.h"
#include "signing/PdfWorkerMessages.h"
#include "signing/ResultCodes.h"
#include "signing/SignContext.h"
#include "signing/VaxelPdf.h"
#include "signing/WorkerFileRules.h"
#include "signing/WorkerSettings.h"

namespace {

constexpr int usageError = 2;
constexpr int notConfined = 3;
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

// Starts what every document's work needs, then holds the process to its rules (where the kernel
// has none, it works without them: its documents and downloads still come from its parent).
bool prepare(std::string& error)
{
    // The application's names give the data folder, where the user's certificate stores lie.
    QCoreApplication::setApplicationName("Zentrel");
    QCoreApplication::setOrganizationName("TORVEX");
    Crypto::registerPlatform(systemStores, new Crypto::PlatformCAPI());
    // Its own status (the memory it came to) is opened now: the rules leave /proc closed.
    (void)Platform::Worker::peakBoundedMemory();
    ParentDownloads::install();
    if (Platform::Confine::execRulesAvailable()) {
        Platform::Confine::ExecRules rules;
        rules.allowRead(QCoreApplication::applicationFilePath().toStdString());
        WorkerFileRules::allowStores(rules);
        if (!Platform::Confine::holdToRules(rules, error))
            return false;
    } else {
        std::fputs("zentrel-pdf-worker: the kernel holds no program to file rules: working without them\n", stderr);
    }
    return Platform::Confine::closeSocketsAndPrograms(error);
}

}  // namespace

int main(int argc, char* argv[])
{
    // Its settings come with each request: from the first read on, it never opens the file.
    WorkerSettings::hold({});
    const bool confinedRead = argc == 3 && std::strcmp(argv[1], "--confined-read") == 0;
    const bool confinedCall = (argc == 3 || argc == 4) && std::strcmp(argv[1], "--confined-call") == 0;
    if (confinedRead || confinedCall) {
        QCoreApplication app(argc, argv);
        std::string error;
        if (!prepare(error)) {
            std::fprintf(stderr, "not confined: %s\n", error.c_str());
            return notConfined;
        }
        return confinedRead ? WorkerFileRules::tryRead(argv[2])
                            : WorkerFileRules::tryCall(argv[2], argc == 4 ? argv[3] : std::string());
    }
    long long addressSpace = 0;
    unsigned seconds = 0;
    if (argc != 5 || std::strcmp(argv[1], "--address-space") != 0 || std::sscanf(argv[2], "%lld", &addressSpace) != 1 ||
        std::strcmp(argv[3], "--seconds") != 0 || std::sscanf(argv[4], "%u", &seconds) != 1 ||
        !Platform::Worker::takeChannel()) {
        std::fputs(usage, stderr);
        return usageError;
    }
    QCoreApplication app(argc, argv);
    std::string confinement;
    if (!prepare(confinement)) {
        std::fprintf(stderr, "zentrel-pdf-worker: no document is verified unconfined: %s\n", confinement.c_str());
        return notConfined;
    }

    std::string message;
    int document = -1;
    while (Platform::Worker::readRequest(message, document)) {
        PdfWorkerRequest request;
        PdfVerification verification;
        SigningResult& result = verification.outcome;
        const std::int64_t peakBefore = Platform::Worker::peakBoundedMemory();
        if (PdfWorkerMessages::readRequest(message, request)) {
            WorkerSettings::hold(request.settings);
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
