// zentrel-xml-worker: verifies and decrypts the XML documents that the service and zentrel-sign
// hand it, one after the other, each answered with its result. It is started by them under an
// address-space limit and killed when a document takes longer than its time: whatever a document
// makes the XML-signature library compute or allocate stays in this process, bounded by the
// system. It holds no private key: a decryption asks its parent for the key of a certificate and
// for each use of it (ParentQuestions).
//
// Once started it opens no file a document names: it is held to the places every document's work
// reads (XmlWorkerConfinement), and its parent reads what a request names for it.
//
//   zentrel-xml-worker --address-space BYTES --seconds N
//   (requests and answers on the socket that is its standard input and output)
//   zentrel-xml-worker --confined-read PATH-OR-URL
//   (starts as for work, then tries to read PATH or download URL itself and says what happened:
//   the rules it works under, shown)
//   zentrel-xml-worker --confined-call CALL [TARGET]
//   (the same for a system call its filter closes, or the passwords of its settings; see
//   WorkerFileRules::tryCall)
#include <QCoreApplication>
#include <QDir>
#include <QLoggingCategory>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "ParentQuestions.h"
#include "XmlWorkerConfinement.h"
#include "base/Translator.h"
#include "crypto/UntrustedXml.h"
#include "platform/memory/Allocator.h"
#include "platform/worker/Worker.h"
#include "signing/ResultCodes.h"
#include "signing/WorkerFileRules.h"
#include "signing/WorkerSettings.h"
#include "signing/XmlWorkerMessages.h"
#include "xmlsig/BrevantaLibXml.h"

namespace {

constexpr int usageError = 2;
constexpr int notConfined = 3;
constexpr unsigned graceSeconds = 5;
const char* const usage =
    "Usage: zentrel-xml-worker --address-space BYTES --seconds N\n"
    "Verifies and decrypts the XML documents zentrel and zentrel-sign hand it over the socket that is\n"
    "its standard input and output; they start it, it is not run by hand.\n";
// A document that could not be worked on while this process grew past half of its limit came to
// the limit: the allocation that failed asked for more than the rest could hold.
constexpr std::int64_t nearLimitDivisor = 2;

SigningResult work(XmlWorkerJob& job, XmlWorkerTimeStamp& stamp)
{
    ParentQuestions::forgetKeys();
    SigningResult result = BrevantaLibXml::workHere(job, stamp);
    // A key the parent would not give ends the decryption with that reason.
    const std::string refusal = ParentQuestions::takeRefusal();
    if (!refusal.empty() && result.error != ResultCode::Success)
        result.setError(result.error, std::string(UntrustedXml::refusalLead) + refusal);
    return result;
}

void nameTheProgram(QCoreApplication&)
{
    // The application's names give the data folder, where the user's certificate stores lie.
    QCoreApplication::setApplicationName("Zentrel");
    QCoreApplication::setOrganizationName("TORVEX");
    // Without an INI file every settings read would print where it looked, as in zentrel-sign;
    // QT_LOGGING_RULES="zentrel.config.warning=true" brings the lines back.
    QLoggingCategory::setFilterRules(QStringLiteral("zentrel.config.warning=false"));
}

// Starts as for work, then reads a path, downloads a URL or makes a system call itself: refused
// under the rules (0), or done (1).
int confinedTry(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    nameTheProgram(app);
    std::string error;
    if (!XmlWorkerConfinement::enter(error)) {
        std::fprintf(stderr, "not confined: %s\n", error.c_str());
        return notConfined;
    }
    if (std::strcmp(argv[1], "--confined-read") == 0)
        return WorkerFileRules::tryRead(argv[2]);
    return WorkerFileRules::tryCall(argv[2], argc == 4 ? argv[3] : std::string());
}

}  // namespace

int main(int argc, char* argv[])
{
    // Its settings come with each request: from the first read on, it never opens the file.
    WorkerSettings::hold({});
    // What one document frees is reused by the next pieces of its work, not mapped and faulted in
    // anew (a canonicalised text of megabytes is copied as it grows); its free memory goes back
    // when the document is done.
    Platform::Memory::keepFreedMemoryForReuse();
    if ((argc == 3 && std::strcmp(argv[1], "--confined-read") == 0) ||
        ((argc == 3 || argc == 4) && std::strcmp(argv[1], "--confined-call") == 0))
        return confinedTry(argc, argv);
    long long addressSpace = 0;
    unsigned seconds = 0;
    if (argc != 5 || std::strcmp(argv[1], "--address-space") != 0 || std::sscanf(argv[2], "%lld", &addressSpace) != 1 ||
        std::strcmp(argv[3], "--seconds") != 0 || std::sscanf(argv[4], "%u", &seconds) != 1 ||
        !Platform::Worker::takeChannel()) {
        std::fputs(usage, stderr);
        return usageError;
    }
    QCoreApplication app(argc, argv);
    nameTheProgram(app);
    // Results carry the catalogue's texts in the request's language, as the service's do.
    catalogPath = QStringLiteral(":/varnook.msg");
    ParentQuestions::install();
    std::string confinement;
    if (!XmlWorkerConfinement::enter(confinement)) {
        std::fprintf(stderr, "zentrel-xml-worker: no document is worked on unconfined: %s\n", confinement.c_str());
        return notConfined;
    }

    std::string message;
    int document = -1;
    while (Platform::Worker::readRequest(message, document)) {
        XmlWorkerJob job;
        SigningResult result;
        XmlWorkerTimeStamp stamp;
        bool apart = false;
        const std::int64_t peakBefore = Platform::Worker::peakBoundedMemory();
        if (XmlWorkerMessages::readRequest(message, job, apart) &&
            (!apart || (document >= 0 && Platform::Worker::readHandedFile(document, job.common().bytes.front())))) {
            WorkerSettings::hold(job.settings);
            // The request's relative paths are its caller's.
            if (!job.folder.empty())
                QDir::setCurrent(QString::fromStdString(job.folder));
            message.clear();
            message.shrink_to_fit();
            // Its caller waits as long, then kills this process; should the caller have gone
            // meanwhile, the process ends itself a little later.
            Platform::Worker::endAfter(seconds + graceSeconds);
            try {
                result = work(job, stamp);
            } catch (const std::bad_alloc&) {
                result.setError(ResultCode::XmlParseError, std::bad_alloc().what());
            }
            Platform::Worker::endAfter(0);
        } else {
            result.setError(ResultCode::Error, "The request cannot be read");
        }
        Platform::Worker::closeDescriptor(document);
        const std::int64_t peak = Platform::Worker::peakBoundedMemory();
        // Codes a document that could not be read or an exception answers; a signature that does
        // not verify is no sign of the limit, however large its document.
        const bool unread = result.error == ResultCode::XmlParseError || result.error == ResultCode::Error ||
                            result.error == ResultCode::EncryptionError || result.error == 0;
        const bool nearLimit = unread && peak > peakBefore && peak > addressSpace / nearLimitDivisor;
        // A time-stamp service's answer that could be read has an answer of its own.
        const bool stampRead =
            job.operation == XmlWorkerJob::Operation::ReadTimeStampAnswer && result.error == ResultCode::Success;
        const std::string answer = stampRead ? XmlWorkerMessages::timeStampAnswer(stamp)
                                             : XmlWorkerMessages::answer(result, job.common().certificates, nearLimit);
        job = XmlWorkerJob();
        result = SigningResult();
        if (!Platform::Worker::writeAnswer(answer))
            break;
        // What the document took goes back to the system while the process waits for the next.
        Platform::Worker::returnFreeMemory();
    }
    return 0;
}
