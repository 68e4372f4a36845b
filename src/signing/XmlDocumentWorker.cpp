#include "signing/XmlDocumentWorker.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <limits>
#include <memory>
#include <optional>
#include <vector>
#include <xsec/enc/XSECCryptoException.hpp>
#include <xsec/enc/XSECCryptoKeyRSA.hpp>

#include "base/GuiBridge.h"
#include "base/LogFormat.h"
#include "base/SettingsRegistry.h"
#include "base/StringTools.h"
#include "crypto/CertStore.h"
#include "crypto/Certificate.h"
#include "crypto/CryptoCodes.h"
#include "crypto/Platform.h"
#include "crypto/UntrustedXml.h"
#include "platform/files/RegularFile.h"
#include "platform/worker/MemoryFile.h"
#include "signing/BrevantaLib.h"
#include "signing/DocumentTime.h"
#include "signing/ResultCodes.h"
#include "signing/WorkerDownloads.h"
#include "signing/WorkerErrorLog.h"
#include "signing/WorkerFileRules.h"
#include "signing/WorkerQuestionScope.h"
#include "signing/WorkerSettings.h"

namespace {

using XmlWorkerStart::bytesPerMiB;

// A setting's default as a number, for the launcher's copies below.
constexpr std::int64_t numberOf(const char* text)
{
    std::int64_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text)
        value = value * 10 + (*text - '0');
    return value;
}
static_assert(numberOf(Setting::xmlWorkerAddressSpace.spec.defaultValue) == XmlWorkerStart::defaultAddressSpace &&
                  numberOf(Setting::xmlWorkerSeconds.spec.defaultValue) == XmlWorkerStart::defaultSeconds,
              "the launcher starts the XML process with the settings' defaults");

std::string limitsText(std::int64_t addressSpace, std::int64_t milliseconds)
{
    return std::to_string(addressSpace / bytesPerMiB) + " MiB and " + DocumentTime::secondsText(milliseconds);
}

// The milliseconds since start.
std::int64_t millisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// What a document that the process could not finish is answered: as a document that cannot be
// read, with the reason.
SigningResult refused(const std::string& reason)
{
    SigningResult result;
    result.setError(ResultCode::XmlParseError, std::string(UntrustedXml::refusalLead) + reason);
    return result;
}

// An algorithm URI as the signature library takes it (they are ASCII); empty for none.
std::basic_string<XMLCh> libraryText(const std::string& text)
{
    return std::basic_string<XMLCh>(text.begin(), text.end());
}

std::atomic<XmlDocumentWorker::ReferenceCheck> referenceCheck{nullptr};

// Answers the questions the process asks while it works on one document. Each key found stays
// here until the document is done. What a document may ask grows with what it holds: a key for
// each of at most keyAllowance certificates (a certificate asked for again gets the key it was
// given, uncounted; a choice of the user's counts as one), an unwrap for each EncryptedKey the
// process tries, as many as the document holds, while the unwraps' time is within the
// document's, and fetchAllowance files and downloads.
class WorkerQuestions {
public:
    // The whole request ends within the document's wall time (budget.wallMs from now), the
    // files and downloads it asks for included: each download gets only what the request has
    // left of it. Only the time a key question takes (it may wait for the user's PIN or choice)
    // is not the document's: usersMilliseconds(), which the exchange leaves out of its bound too.
    // A file handed over for a reference adds its size to the document's (documentSize, whose
    // time the budget holds), which raises the budget by as much as the file needs.
    WorkerQuestions(const XmlWorkerJob& job, std::int64_t keyAllowance, std::int64_t fetchAllowance,
                    const DocumentTime::Limits& time, std::int64_t documentSize, Platform::Worker::Budget& budget)
        : job(job),
          scope(WorkerQuestionScope::ofXml(job, referenceCheck)),
          keyAllowance(keyAllowance),
          fetchAllowance(fetchAllowance),
          time(time),
          sizeWithFiles(documentSize),
          budget(budget),
          started(std::chrono::steady_clock::now())
    {
    }

    std::int64_t usersMilliseconds() const { return userMilliseconds; }

    // The first question the request did not allow, refused with this reason; empty when none.
    const std::string& refused() const { return scope.refused(); }

    // A frame from the process: false when it is the answer, else true with frame replaced by the
    // reply, and descriptor set to the file a ReadFile reply hands over.
    bool operator()(std::string& frame, int& descriptor)
    {
        if (XmlWorkerMessages::isAnswer(frame))
            return false;
        XmlWorkerQuestion question;
        XmlWorkerReply reply;
        if (!XmlWorkerMessages::readQuestion(frame, question)) {
            logDebugFormat("XML process: a question that cannot be read is answered no");
        } else if (question.kind != XmlWorkerQuestion::Kind::Download &&
                   question.kind != XmlWorkerQuestion::Kind::DownloadCrl && !scope.allows(question, reply.refusal)) {
            // A download is held to the request in WorkerDownloads.
            logDebugFormat("XML process: %s", escapeForLog(reply.refusal).c_str());
        } else if (question.kind == XmlWorkerQuestion::Kind::ReadFile ||
                   question.kind == XmlWorkerQuestion::Kind::Download ||
                   question.kind == XmlWorkerQuestion::Kind::DownloadCrl) {
            if (++fetched > fetchAllowance)
                reply.refusal =
                    "it asked for a file or a download more than " + std::to_string(fetchAllowance) + " times";
            else if (question.kind == XmlWorkerQuestion::Kind::ReadFile)
                descriptor = openFile(question.path, reply);
            else
                timedDownload(question, reply);
            if (!reply.refusal.empty())
                logDebugFormat("XML process: %s", reply.refusal.c_str());
        } else if (question.kind == XmlWorkerQuestion::Kind::PersonalCertificates) {
            // Listed once for a document, on its time; asked again, the same list.
            if (!personal) {
                personal.emplace();
                personalCertificates(*personal);
            }
            reply = *personal;
        } else if (question.kind == XmlWorkerQuestion::Kind::KeyFor && heldFor(question.certificate, reply)) {
            // Asked again for a certificate it has the key of: the same key, nothing new used.
        } else if (question.kind == XmlWorkerQuestion::Kind::Unwrap) {
            // The document's own work, done here: its time counts as the document's.
            if (unwrapTime > std::chrono::milliseconds(budget.processorMs)) {
                reply.refusal = "decrypting its encrypted keys took more than its time of " +
                                DocumentTime::secondsText(budget.processorMs);
                logDebugFormat("XML process: %s", reply.refusal.c_str());
            } else {
                const auto asked = std::chrono::steady_clock::now();
                try {
                    unwrap(question, reply);
                } catch (...) {
                    // The key's store or token failed: the process hears no, as for a key that does not fit.
                    logDebugFormat("XML process: an unwrap failed");
                    reply = XmlWorkerReply();
                }
                unwrapTime += std::chrono::steady_clock::now() - asked;
            }
        } else if (++certificatesAsked > keyAllowance) {
            reply.refusal =
                "it asked for the private keys of more than " + std::to_string(keyAllowance) + " certificates";
            logDebugFormat("XML process: %s", reply.refusal.c_str());
        } else {
            const auto asked = std::chrono::steady_clock::now();
            try {
                answer(question, reply);
            } catch (...) {
                // The key's store or token failed: the process hears no, as for a missing key.
                logDebugFormat("XML process: a key question failed");
                reply = XmlWorkerReply();
            }
            userMilliseconds += millisecondsSince(asked);
        }
        frame = XmlWorkerMessages::reply(reply);
        return true;
    }

private:
    struct Held {
        CertificateInfo asked;  // the thumbprint and store the process named
        std::unique_ptr<Crypto::CertStore> store;
        std::unique_ptr<Crypto::Certificate> certificate;
        std::unique_ptr<XSECCryptoKey> key;
    };

    // True, with the key in reply, when a key of the certificate is held already.
    bool heldFor(const CertificateInfo& filter, XmlWorkerReply& reply) const
    {
        for (std::size_t number = 0; number < keys.size(); ++number) {
            const Held& held = keys[number];
            if (held.asked.certStore != filter.certStore || held.asked.certHash != filter.certHash)
                continue;
            const auto* rsa = dynamic_cast<const XSECCryptoKeyRSA*>(held.key.get());
            reply.done = true;
            reply.key = std::int64_t(number);
            reply.keyLength = rsa ? rsa->getLength() : 0;
            return true;
        }
        return false;
    }

    void answer(XmlWorkerQuestion& question, XmlWorkerReply& reply)
    {
        if (question.kind == XmlWorkerQuestion::Kind::KeyFor) {
            keyFor(question.certificate, reply);
        } else {
            reply.done = guiChooseDecryptionCertificate(question.request, false);
            reply.certificates = question.request.certificates;
        }
    }

    // Opened here under the checks a request's file gets (one it may read, a regular file): the
    // process gets this one file, read-only, and no way to open anything. Nothing of it is read
    // here, and its size is bounded where it is read, as the process would have bounded a file
    // it opened itself: streamed through for a reference, held whole only under the local input
    // limit. The descriptor to hand over, or -1 with the refusal in reply.
    int openFile(const std::string& path, XmlWorkerReply& reply)
    {
        Platform::Files::RegularFile file(WorkerQuestionScope::localPath(job.folder, path));
        if (!file.isOpen()) {
            reply.refusal = file.errorText();
            return -1;
        }
        if (!isRequestsDocument(path))
            addToDocument(file.size());
        reply.done = true;
        return file.releaseDescriptor();
    }

    // True when path is a document the request itself gives, whose size its time has counted.
    bool isRequestsDocument(const std::string& path) const
    {
        const ApiRequest& request = job.common();
        if (request.contentType == ApiRequest::Bytes)
            return false;
        const std::string wanted = WorkerQuestionScope::localPath(job.folder, path);
        return std::any_of(request.files.begin(), request.files.end(), [&](const std::string& file) {
            return WorkerQuestionScope::localPath(job.folder, file) == wanted;
        });
    }

    // A file a reference reads is digested as the document is: its time grows at the same rate.
    void addToDocument(std::int64_t bytes)
    {
        sizeWithFiles += std::max<std::int64_t>(0, bytes);
        const std::int64_t processor = DocumentTime::processorMilliseconds(time, sizeWithFiles);
        if (processor <= budget.processorMs)
            return;
        budget.processorMs = processor;
        budget.wallMs = DocumentTime::wallMilliseconds(processor);
        logDebugFormat("XML process: with the files it reads its time is %s",
                       DocumentTime::secondsText(processor).c_str());
    }

    void timedDownload(const XmlWorkerQuestion& question, XmlWorkerReply& reply)
    {
        const std::int64_t timeLeft = budget.wallMs - (millisecondsSince(started) - userMilliseconds);
        if (timeLeft <= 0) {
            reply.refusal = question.path + ": the document's time is spent";
            return;
        }
        WorkerDownloads::answer(question, scope, timeLeft, reply);
    }

    void keyFor(const CertificateInfo& filter, XmlWorkerReply& reply)
    {
        Held held;
        held.asked = filter;
        Crypto::CertStore* store = nullptr;
        Crypto::Certificate* found = BrevantaLib::FindCertificate(filter, Crypto::StorePersonal, false, store);
        held.store.reset(store);
        if (!found)
            return;
        held.certificate.reset(found->Clone());
        Crypto::Platform* platform = held.certificate->getPlatform();
        held.key.reset(platform ? platform->CreatePrivateKeyObject(held.certificate.get()) : nullptr);
        if (!held.key)
            return;
        const auto* rsa = dynamic_cast<const XSECCryptoKeyRSA*>(held.key.get());
        reply.done = true;
        reply.key = std::int64_t(keys.size());
        reply.keyLength = rsa ? rsa->getLength() : 0;
        keys.push_back(std::move(held));
    }

    // The NSS platform's certificates with private keys, each with its DER: the certificates only.
    static void personalCertificates(XmlWorkerReply& reply)
    {
        reply.done = true;
        // A program that hands all its XML work to the process registers its stores when first asked.
        BrevantaLib::instance();
        Crypto::Platform* nss = BrevantaLib::platform(Crypto::StoreNumberNSS);
        const std::unique_ptr<Crypto::CertStore> store(nss ? nss->CreateCertStore() : nullptr);
        if (!store || !store->Open(Crypto::StorePersonal))
            return;
        for (Crypto::Certificate* certificate = store->First(); certificate; certificate = store->Next()) {
            std::vector<unsigned char> der;
            if (!certificate->GetEncoded(der))
                continue;
            CertificateInfo info;
            info.certStore = Crypto::StoreNumberNSS;
            info.certificate =
                QByteArray(reinterpret_cast<const char*>(der.data()), int(der.size())).toBase64().toStdString();
            reply.certificates.push_back(std::move(info));
        }
    }

    void unwrap(const XmlWorkerQuestion& question, XmlWorkerReply& reply)
    {
        if (question.key < 0 || std::uint64_t(question.key) >= keys.size())
            return;
        const auto* rsa = dynamic_cast<const XSECCryptoKeyRSA*>(keys[std::size_t(question.key)].key.get());
        if (!rsa || question.cipher.empty())
            return;
        const std::basic_string<XMLCh> hash = libraryText(question.hashUri);
        const std::basic_string<XMLCh> mgf = libraryText(question.mgfUri);
        std::vector<unsigned char> parameters(question.parameters.begin(), question.parameters.end());
        std::vector<unsigned char> plain(question.cipher.size());
        try {
            const unsigned int size = rsa->privateDecrypt(
                reinterpret_cast<const unsigned char*>(question.cipher.data()), plain.data(),
                static_cast<unsigned int>(question.cipher.size()), static_cast<unsigned int>(plain.size()),
                XSECCryptoKeyRSA::PaddingType(question.padding), hash.empty() ? nullptr : hash.c_str(),
                mgf.empty() ? nullptr : mgf.c_str(), parameters.empty() ? nullptr : parameters.data(),
                static_cast<unsigned int>(parameters.size()));
            reply.plain.assign(reinterpret_cast<const char*>(plain.data()), std::min<std::size_t>(size, plain.size()));
            reply.done = true;
        } catch (const XSECCryptoException&) {
            logDebugFormat("XML process: an encrypted key did not decrypt");
        }
        std::fill(plain.begin(), plain.end(), 0);
    }

    const XmlWorkerJob& job;
    const WorkerQuestionScope scope;
    std::optional<XmlWorkerReply> personal;
    std::int64_t keyAllowance;
    std::int64_t fetchAllowance;
    DocumentTime::Limits time;
    // The document's size and the sizes of the files handed over for its references.
    std::int64_t sizeWithFiles;
    Platform::Worker::Budget& budget;
    std::chrono::steady_clock::time_point started;
    std::int64_t userMilliseconds = 0;
    // The time the unwraps of the document's encrypted keys took here (each takes well below a
    // millisecond).
    std::chrono::steady_clock::duration unwrapTime{};
    std::int64_t certificatesAsked = 0;
    std::int64_t fetched = 0;
    std::vector<Held> keys;
};

}  // namespace

XmlDocumentWorker::XmlDocumentWorker()
{
    process.setErrorLines(WorkerErrorLog::of(programName));
}

XmlDocumentWorker& XmlDocumentWorker::instance()
{
    static XmlDocumentWorker worker;
    return worker;
}

void XmlDocumentWorker::setReferenceCheck(ReferenceCheck check)
{
    referenceCheck = check;
}

std::string XmlDocumentWorker::programPath()
{
    return Platform::Worker::programBeside(programName);
}

XmlDocumentWorker::Limits XmlDocumentWorker::currentLimits()
{
    const XmlWorkerStart::Bounds bounds = XmlWorkerStart::boundsOf(Setting::read(Setting::xmlWorkerAddressSpace),
                                                                   Setting::read(Setting::xmlWorkerSeconds));
    Limits limits;
    limits.addressSpace = bounds.addressSpace;
    limits.wallSeconds = bounds.seconds;
    limits.time = DocumentTime::fromSettings(Setting::read(Setting::xmlWorkerFloorSeconds),
                                             Setting::read(Setting::xmlWorkerMillisecondsPerMiB),
                                             Setting::read(Setting::xmlWorkerSeconds));
    limits.keyRequests = std::max(std::int64_t(0), std::int64_t(Setting::read(Setting::xmlWorkerKeyRequests)));
    limits.fetches = std::max(std::int64_t(0), std::int64_t(Setting::read(Setting::xmlWorkerFetches)));
    return limits;
}

std::int64_t XmlDocumentWorker::documentSize(const XmlWorkerJob& job)
{
    const ApiRequest& request = job.common();
    std::int64_t size = 0;
    for (const std::string& bytes : request.bytes)
        size += std::int64_t(bytes.size());
    if (request.contentType != ApiRequest::Bytes)
        for (const std::string& file : request.files)
            size += std::max<qint64>(
                0, QFileInfo(QString::fromStdString(WorkerQuestionScope::localPath(job.folder, file))).size());
    return size;
}

bool XmlDocumentWorker::ensureStarted(const Limits& limits, const std::vector<std::string>& handed, std::string& why)
{
    const XmlWorkerStart::Bounds bounds{limits.addressSpace, limits.wallSeconds};
    // The process is handed its settings (WorkerSettings) and keeps some of what it read first:
    // settings other than it was handed before need a process started anew. So do certificate
    // stores whose files changed: its rules name each file it may read there.
    std::string settings = WorkerFileRules::filesState();
    for (const std::string& entry : handed)
        settings += "\n" + entry;
    if (!startedSettings.empty() && settings != startedSettings && process.isRunning()) {
        logDebugFormat("XML work: process %d stopped, its settings or certificate stores changed", process.processId());
        process.stop();
    }
    if (!handOverTaken) {
        // A process the launcher started before this program loaded, with the settings' defaults:
        // kept below when the settings in force give the same.
        handOverTaken = true;
        const XmlWorkerStart::Bounds defaults =
            XmlWorkerStart::boundsOf(XmlWorkerStart::defaultAddressSpace, XmlWorkerStart::defaultSeconds);
        if (process.takeOver(XmlWorkerStart::handOverVariable, programPath(), XmlWorkerStart::arguments(defaults),
                             XmlWorkerStart::limits(defaults)))
            logDebugFormat("XML work: process %d taken over from the launcher", process.processId());
    }
    bool startedNow = false;
    if (!process.keepRunning(programPath(), XmlWorkerStart::arguments(bounds), XmlWorkerStart::limits(bounds),
                             startedNow)) {
        why = process.error();
        logDebugFormat("XML work: the process could not be started: %s", why.c_str());
        return false;
    }
    startedSettings = settings;
    if (startedNow)
        logDebugFormat("XML work: process %d started, limits %s", process.processId(),
                       limitsText(limits.addressSpace, limits.time.mostMilliseconds).c_str());
    return true;
}

void XmlDocumentWorker::prestart()
{
    const std::vector<std::string> settings = WorkerSettings::current();
    std::lock_guard<std::mutex> guard(lock);
    std::string why;
    ensureStarted(currentLimits(), settings, why);
}

SigningResult XmlDocumentWorker::run(XmlWorkerJob& job)
{
    return work(job, nullptr);
}

SigningResult XmlDocumentWorker::readTimeStamp(XmlWorkerJob& job, XmlWorkerTimeStamp& stamp)
{
    return work(job, &stamp);
}

SigningResult XmlDocumentWorker::work(XmlWorkerJob& job, XmlWorkerTimeStamp* stamp)
{
    const Limits limits = currentLimits();
    ApiRequest& request = job.common();
    job.settings = WorkerSettings::current();
    std::lock_guard<std::mutex> guard(lock);
    std::string why;
    if (!ensureStarted(limits, job.settings, why)) {
        SigningResult result;
        result.setError(ResultCode::Error, "XML verification and decryption are not available: " + why);
        return result;
    }

    // A document given as text goes to the process as a file in memory, the rest of the request
    // in the frame.
    std::unique_ptr<Platform::Worker::MemoryFile> document;
    const bool apart = request.contentType == ApiRequest::Bytes && !request.bytes.empty();
    if (apart) {
        document = std::make_unique<Platform::Worker::MemoryFile>();
        if (!document->isOpen() || !document->append(request.bytes.front().data(), request.bytes.front().size())) {
            SigningResult result;
            result.setError(ResultCode::Error, "The document could not be handed over: " + document->error());
            return result;
        }
    }
    job.folder = QDir::currentPath().toStdString();
    const std::string asked = XmlWorkerMessages::request(job, apart);
    std::string answer;
    const int pid = process.processId();
    Platform::Worker::Budget budget;
    const std::int64_t size = documentSize(job);
    budget.processorMs = DocumentTime::processorMilliseconds(limits.time, size);
    budget.wallMs = DocumentTime::wallMilliseconds(budget.processorMs);
    WorkerQuestions questions(job, limits.keyRequests, limits.fetches, limits.time, size, budget);
    budget.usersMs = [&questions] { return questions.usersMilliseconds(); };
    const Platform::Worker::Outcome outcome =
        process.exchange({{asked.data(), asked.size()}}, answer, std::size_t(limits.addressSpace), budget,
                         document ? document->descriptor() : -1, std::ref(questions));
    document.reset();

    std::string reason;
    // The program is quitting: answered at once, as a print is then, and no process started again.
    if (outcome == Platform::Worker::Outcome::Stopped) {
        logDebugFormat("XML work: process %d ended: the program is quitting", pid);
        SigningResult result;
        result.setError(ResultCode::Error,
                        "XML processing was stopped because the program is quitting; the document was not processed.");
        return result;
    }
    if (outcome == Platform::Worker::Outcome::Answered) {
        SigningResult result;
        std::vector<CertificateInfo> certificates;
        bool memoryLimitReached = false;
        // A time-stamp answer comes in its own form once it was read, and in the common form only
        // with the reason it was not.
        if (stamp && XmlWorkerMessages::isTimeStampAnswer(answer)) {
            if (XmlWorkerMessages::readTimeStampAnswer(answer, *stamp))
                return result;
            reason = "its processing gave a time-stamp answer that cannot be read";
            process.stop();
        } else if (!XmlWorkerMessages::readAnswer(answer, result, certificates, memoryLimitReached) ||
                   (stamp && result.error == ResultCode::Success)) {
            reason = "its processing gave an answer that cannot be read";
            process.stop();
        } else if (!questions.refused().empty()) {
            reason = "its processing asked for what the request does not allow (" + questions.refused() + ")";
            process.stop();
        } else if (memoryLimitReached) {
            reason = "its processing came to the memory limit of " + std::to_string(limits.addressSpace / bytesPerMiB) +
                     " MiB (" + result.errorMessage + ")";
            process.stop();
        } else {
            request.certificates = std::move(certificates);
            return result;
        }
    } else if (outcome == Platform::Worker::Outcome::ProcessorSpent) {
        reason = "its processing did not end within the time limit of " + DocumentTime::secondsText(budget.processorMs);
    } else if (outcome == Platform::Worker::Outcome::TimedOut) {
        reason = "its processing did not end within the wall-time limit of " + DocumentTime::secondsText(budget.wallMs);
    } else if (outcome == Platform::Worker::Outcome::Ended) {
        const Platform::Worker::Ending& ending = process.ending();
        if (ending.signal == SIGXCPU || ending.signal == SIGALRM)
            reason =
                "its processing did not end within the time limit of " + DocumentTime::secondsText(budget.processorMs);
        else if (ending.signal != 0)
            reason = "its processing ended by signal " + std::to_string(ending.signal) + " (" +
                     Platform::Worker::signalName(ending.signal) + ") within the limits of " +
                     limitsText(limits.addressSpace, budget.processorMs);
        else
            reason = "its processing ended with exit code " + std::to_string(ending.exitCode) +
                     " within the limits of " + limitsText(limits.addressSpace, budget.processorMs);
    } else {
        SigningResult result;
        result.setError(ResultCode::Error, "XML verification and decryption are not available: " + process.error());
        return result;
    }
    const Platform::Worker::Ending& ending = process.ending();
    logDebugFormat(
        "XML work: process %d ended (signal %d, exit code %d, peak resident memory %lld KiB, %lld ms of "
        "processor time): %s",
        pid, ending.signal, ending.exitCode, static_cast<long long>(ending.peakKiB),
        static_cast<long long>(process.processorMsUsed()), reason.c_str());
    // The next document finds a process started.
    ensureStarted(limits, job.settings, why);
    return refused(reason);
}
