#include "signing/PdfVerifierWorker.h"

#include <QFile>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "base/LogFormat.h"
#include "base/SettingsRegistry.h"
#include "crypto/URLStream.h"
#include "crypto/URLStreamWin.h"
#include "platform/worker/MemoryFile.h"
#include "signing/Base64.h"
#include "signing/DocumentTime.h"
#include "signing/LocalInputFile.h"
#include "signing/ResultCodes.h"
#include "signing/TempFiles.h"
#include "signing/WorkerDownloads.h"
#include "signing/WorkerErrorLog.h"
#include "signing/WorkerFileRules.h"
#include "signing/WorkerQuestionScope.h"
#include "signing/WorkerSettings.h"
#include "signing/XmlWorkerMessages.h"

namespace {

constexpr std::int64_t bytesPerMiB = std::int64_t(1) << 20;
constexpr int millisecondsPerSecond = 1000;
// The smallest limits taken from the settings: below them the process could not even start.
constexpr std::int64_t leastAddressSpace = 64 * bytesPerMiB;
constexpr std::int64_t leastAnswerBytes = 64 * 1024;
// Base64 text decoded at a time, and what it may decode to beyond three bytes for every four
// characters (an unpadded end).
constexpr std::size_t decodePiece = std::size_t(1) << 18;
constexpr std::size_t base64Slack = 3;
// The downloads (CRLs of its signers' certificates) the process may ask for while it verifies
// one document; more are refused.
constexpr std::int64_t downloadsPerDocument = 100;
// What one read of a document's download takes at most.
constexpr std::size_t downloadPiece = std::size_t(1) << 16;
// How much longer than the document's time its transfer is given: the document's time ends it.
constexpr std::int64_t downloadSlackMs = 1000;

std::string limitsText(std::int64_t addressSpace, std::int64_t milliseconds)
{
    return std::to_string(addressSpace / bytesPerMiB) + " MiB and " + DocumentTime::secondsText(milliseconds);
}

SigningResult failure(const std::string& message)
{
    SigningResult result;
    result.setError(ResultCode::Error, message);
    return result;
}

// The answer of a verification the program's stop ended, as a print is then told.
SigningResult stoppedBeforeDone(const std::string& done)
{
    return failure("Verification was stopped because the program is quitting; the document was not " + done + ".");
}

std::int64_t millisecondsSince(std::chrono::steady_clock::time_point started)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
}

}  // namespace

PdfVerifierWorker::PdfVerifierWorker()
{
    process.setErrorLines(WorkerErrorLog::of(programName));
}

PdfVerifierWorker& PdfVerifierWorker::instance()
{
    static PdfVerifierWorker worker;
    return worker;
}

std::string PdfVerifierWorker::programPath()
{
    return Platform::Worker::programBeside(programName);
}

PdfVerifierWorker::Limits PdfVerifierWorker::currentLimits()
{
    Limits limits;
    limits.addressSpace = std::max(leastAddressSpace, std::int64_t(Setting::read(Setting::pdfWorkerAddressSpace)));
    limits.time = DocumentTime::fromSettings(Setting::read(Setting::pdfWorkerFloorSeconds),
                                             Setting::read(Setting::pdfWorkerMillisecondsPerMiB),
                                             Setting::read(Setting::pdfWorkerSeconds));
    limits.answerBytes = std::max(leastAnswerBytes, std::int64_t(Setting::read(Setting::pdfWorkerAnswerBytes)));
    limits.listedWidgets = std::max(std::int64_t(0), std::int64_t(Setting::read(Setting::pdfWorkerListedWidgets)));
    return limits;
}

bool PdfVerifierWorker::ensureStarted(const Limits& limits, const std::vector<std::string>& settings, std::string& why)
{
    Platform::ToolRun::Limits bounds;
    bounds.addressSpaceBytes = std::uint64_t(limits.addressSpace);
    // The time of one document is held by the wait for its answer, which kills the process: the
    // process serves many documents, and the kernel's processor-time limit counts its whole life.
    // The process itself ends a document's work when its caller has gone (--seconds: the most
    // wall time any document gets).
    const std::int64_t wallSeconds =
        DocumentTime::wallMilliseconds(limits.time.mostMilliseconds) / millisecondsPerSecond;
    const std::vector<std::string> arguments{"--address-space", std::to_string(limits.addressSpace), "--seconds",
                                             std::to_string(wallSeconds)};
    // Its rules, made as it starts, name the files it may read: the stores' files. Files added or
    // replaced since (a CRL kept for it, a certificate imported) are read by a process started
    // anew; so are settings other than it was first handed, which it may have kept.
    const std::string stores = WorkerFileRules::filesState();
    if ((stores != startedStores || settings != startedSettings) && process.isRunning()) {
        logDebugFormat("PDF verification: process %d stopped, its settings or certificate stores changed",
                       process.processId());
        process.stop();
    }
    bool startedNow = false;
    if (!process.keepRunning(programPath(), arguments, bounds, startedNow)) {
        why = process.error();
        logDebugFormat("PDF verification: the verifying process could not be started: %s", why.c_str());
        return false;
    }
    if (startedNow) {
        startedStores = stores;
        startedSettings = settings;
        logDebugFormat("PDF verification: process %d started, limits %s", process.processId(),
                       limitsText(limits.addressSpace, limits.time.mostMilliseconds).c_str());
    }
    return true;
}

void PdfVerifierWorker::prestart()
{
    const std::vector<std::string> settings = WorkerSettings::current();
    std::lock_guard<std::mutex> guard(lock);
    std::string why;
    ensureStarted(currentLimits(), settings, why);
}

SigningResult PdfVerifierWorker::verify(const PdfWorkerRequest& request, const std::string& content)
{
    // The document's bytes go to the process as a file in memory, decoded here piece by piece.
    std::unique_ptr<Platform::Worker::MemoryFile> document;
    std::int64_t size = 0;
    if (!content.empty()) {
        document = std::make_unique<Platform::Worker::MemoryFile>();
        Base64DecodeState state;
        base64DecodeInit(state);
        std::vector<unsigned char> decoded(decodePiece / 4 * 3 + base64Slack);
        bool written = document->isOpen();
        for (std::size_t at = 0; written && at < content.size(); at += decodePiece) {
            const std::size_t bytes = base64DecodeBlock(content.data() + at, std::min(decodePiece, content.size() - at),
                                                        decoded.data(), state);
            written = document->append(reinterpret_cast<const char*>(decoded.data()), bytes);
            size += std::int64_t(bytes);
        }
        if (!written)
            return failure("The document could not be handed to its verification: " + document->error());
    } else {
        // A local file is checked and read here and handed over as the bytes are: the process
        // opens no file of the user's (its rules would refuse it).
        LocalInputFile file(request.localFile);
        if (!file.isOpen())
            return failure(file.errorText());
        document = std::make_unique<Platform::Worker::MemoryFile>();
        std::vector<char> piece(decodePiece);
        bool written = document->isOpen();
        std::int64_t read = 0;
        while (written && (read = file.read(piece.data(), piece.size())) > 0) {
            written = document->append(piece.data(), std::size_t(read));
            size += read;
        }
        if (!written || read < 0 || size != file.size())
            return failure(written && document->isOpen()
                               ? file.path() + ": the file could not be read whole"
                               : "The document could not be handed to its verification: " + document->error());
    }
    PdfWorkerRequest handed = request;
    handed.localFile.clear();
    return run(handed, document.get(), size, "verified");
}

bool PdfVerifierWorker::download(const std::string& url, const Limits& limits,
                                 std::chrono::steady_clock::time_point started, Platform::Worker::MemoryFile& document,
                                 std::int64_t& size, std::string& why)
{
    // The transfer ends by the time the largest document gets at the latest (and a little more,
    // so that the read below says which time it was); the read ends it by the time of what it
    // has delivered.
    const std::int64_t most = DocumentTime::wallMilliseconds(limits.time.mostMilliseconds) + downloadSlackMs;
    URLStreamWin stream(url.c_str(), nullptr, long(std::min<std::int64_t>(most, std::numeric_limits<long>::max())));
    // A copy stays listed among the library's temporary files, as a staged document's does.
    const std::string copyPath = createTempPdf();
    QFile copy(QString::fromStdString(copyPath));
    if (copyPath.empty() || !copy.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        why = "its copy could not be written";
        return false;
    }
    std::vector<unsigned char> piece(downloadPiece);
    size = 0;
    const auto pastItsTime = [&] {
        const std::int64_t allowed =
            DocumentTime::wallMilliseconds(DocumentTime::processorMilliseconds(limits.time, size));
        if (millisecondsSince(started) <= allowed)
            return false;
        why = "the download took longer than the document's time of " + DocumentTime::secondsText(allowed) + " (" +
              std::to_string(size) + " bytes had come)";
        return true;
    };
    for (;;) {
        const int read = stream.Read(piece.data(), int(piece.size()));
        if (read == DOWNLOAD_FINISHED)
            break;
        if (read < 0) {
            const std::string reason = stream.failureText();
            if (!pastItsTime())
                why = reason.empty() ? "the download failed" : reason;
            return false;
        }
        if (read > 0 && !document.append(reinterpret_cast<const char*>(piece.data()), std::size_t(read))) {
            why = "it could not be held: " + document.error();
            return false;
        }
        if (read > 0 && copy.write(reinterpret_cast<const char*>(piece.data()), read) != read) {
            why = "its copy could not be written";
            return false;
        }
        size += read;
        if (pastItsTime())
            return false;
    }
    if (size == 0) {
        why = "the server sent no document";
        return false;
    }
    return true;
}

SigningResult PdfVerifierWorker::verifyUrl(const PdfWorkerRequest& request, const std::string& url)
{
    const Limits limits = currentLimits();
    const auto started = std::chrono::steady_clock::now();
    Platform::Worker::MemoryFile document;
    if (!document.isOpen())
        return failure("The document could not be handed to its verification: " + document.error());
    std::int64_t size = 0;
    std::string why;
    if (!download(url, limits, started, document, size, why)) {
        if (Platform::Worker::stopping())
            return stoppedBeforeDone("verified");
        logDebugFormat("PDF verification: %s: %s", escapeForLog(url).c_str(), escapeForLog(why).c_str());
        return failure("The document could not be downloaded from " + url + ": " + why);
    }
    PdfWorkerRequest handed = request;
    handed.localFile.clear();
    return run(handed, &document, size, "verified", millisecondsSince(started));
}

SigningResult PdfVerifierWorker::load(const char* data, std::size_t size)
{
    Platform::Worker::MemoryFile document;
    if (!document.isOpen() || !document.append(data, size))
        return failure("The document could not be handed to its loading: " + document.error());
    PdfWorkerRequest request;
    request.loadOnly = true;
    return run(request, &document, std::int64_t(size), "loaded");
}

SigningResult PdfVerifierWorker::run(const PdfWorkerRequest& request, Platform::Worker::MemoryFile* document,
                                     std::int64_t size, const std::string& done, std::int64_t spentMs)
{
    const Limits limits = currentLimits();
    PdfWorkerRequest listed = request;
    listed.listedWidgets = limits.listedWidgets;
    listed.settings = WorkerSettings::current();
    std::lock_guard<std::mutex> guard(lock);
    std::string why;
    if (!ensureStarted(limits, listed.settings, why))
        return failure("PDF verification is not available: " + why);
    const std::int64_t milliseconds = DocumentTime::processorMilliseconds(limits.time, size);
    Platform::Worker::Budget budget;
    budget.processorMs = milliseconds;
    budget.wallMs = DocumentTime::wallMilliseconds(milliseconds);
    // A document downloaded first has only what its download left of its time.
    if (spentMs >= budget.wallMs)
        return failure("The document could not be " + done + " within the wall-time limit of " +
                       DocumentTime::secondsText(budget.wallMs) + ": its download took " +
                       DocumentTime::secondsText(spentMs));
    const std::int64_t wallLimit = budget.wallMs;
    budget.wallMs -= spentMs;
    const std::string asked = PdfWorkerMessages::request(listed);
    const WorkerQuestionScope scope = WorkerQuestionScope::ofPdf(request);
    std::string answer;
    const int pid = process.processId();
    // The downloads it asks for are counted and share the document's wall time with the process:
    // the whole request ends within it.
    budget.usersMs = [] { return std::int64_t(0); };
    const auto started = std::chrono::steady_clock::now();
    std::int64_t asks = 0;
    const auto questions = [&budget, started, &asks, &scope](std::string& frame) {
        XmlWorkerQuestion question;
        if (!PdfWorkerMessages::isQuestion(frame) || !XmlWorkerMessages::readQuestion(frame, question))
            return false;
        XmlWorkerReply reply;
        const std::int64_t timeLeft =
            budget.wallMs -
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
        if (++asks > downloadsPerDocument)
            reply.refusal = "it asked for more than " + std::to_string(downloadsPerDocument) + " downloads";
        else
            WorkerDownloads::answer(question, scope, timeLeft, reply);
        if (!reply.refusal.empty())
            logDebugFormat("PDF verification: %s", reply.refusal.c_str());
        frame = XmlWorkerMessages::reply(reply);
        return true;
    };
    const Platform::Worker::Outcome outcome =
        process.exchange({{asked.data(), asked.size()}}, answer, std::size_t(limits.answerBytes), budget,
                         document != nullptr ? document->descriptor() : -1, questions);

    // The program is quitting: answered at once, as a print is then, and no process started again.
    if (outcome == Platform::Worker::Outcome::Stopped) {
        logDebugFormat("PDF verification: process %d ended: the program is quitting", pid);
        return stoppedBeforeDone(done);
    }

    PdfVerification verification;
    const SigningResult& result = verification.outcome;
    std::string message;
    if (outcome == Platform::Worker::Outcome::Answered) {
        bool memoryLimitReached = false;
        const bool read = PdfWorkerMessages::readAnswer(answer, verification, memoryLimitReached);
        // What is read is held apart; the answer's bytes go.
        std::string().swap(answer);
        if (!read) {
            message =
                "The document could not be " + done + ": the verifying process gave an answer that cannot be read";
            process.stop();
        } else if (!scope.refused().empty()) {
            message = "The document could not be " + done +
                      ": its process asked for what the request does not allow (" + scope.refused() + ")";
            process.stop();
        } else if (memoryLimitReached) {
            message = "The document could not be " + done + " within the memory limit of " +
                      std::to_string(limits.addressSpace / bytesPerMiB) + " MiB (" + result.errorMessage + ")";
            // What it holds after coming to its limit is not kept for the next document.
            process.stop();
        } else {
            // Written out one entry per widget, as callers read it, within the answer's bound.
            return verification.listing(std::size_t(limits.listedWidgets), std::size_t(limits.answerBytes));
        }
    } else if (outcome == Platform::Worker::Outcome::ProcessorSpent) {
        message = "The document could not be " + done + " within the time limit of " +
                  DocumentTime::secondsText(milliseconds);
    } else if (outcome == Platform::Worker::Outcome::TimedOut) {
        message = "The document could not be " + done + " within the wall-time limit of " +
                  DocumentTime::secondsText(wallLimit);
    } else if (outcome == Platform::Worker::Outcome::TooLarge) {
        message = "The document could not be " + done + ": its process's answer is larger than " +
                  std::to_string(limits.answerBytes) + " bytes";
    } else if (outcome == Platform::Worker::Outcome::Ended) {
        const Platform::Worker::Ending& ending = process.ending();
        if (ending.signal == SIGXCPU || ending.signal == SIGALRM)
            message = "The document could not be " + done + " within the time limit of " +
                      DocumentTime::secondsText(milliseconds);
        else if (ending.signal != 0)
            message = "The document could not be " + done + ": its process ended by signal " +
                      std::to_string(ending.signal) + " (" + ::strsignal(ending.signal) + ") within the limits of " +
                      limitsText(limits.addressSpace, milliseconds);
        else
            message = "The document could not be " + done + ": its process ended with exit code " +
                      std::to_string(ending.exitCode) + " within the limits of " +
                      limitsText(limits.addressSpace, milliseconds);
    } else {
        message = "PDF verification is not available: " + process.error();
    }
    const Platform::Worker::Ending& ending = process.ending();
    logDebugFormat(
        "PDF verification: process %d ended (signal %d, exit code %d, peak resident memory %lld KiB, %lld ms "
        "of processor time): %s",
        pid, ending.signal, ending.exitCode, static_cast<long long>(ending.peakKiB),
        static_cast<long long>(process.processorMsUsed()), message.c_str());
    // The next document finds a process started.
    ensureStarted(limits, listed.settings, why);
    return failure(message);
}
