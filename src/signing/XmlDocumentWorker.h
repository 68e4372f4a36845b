#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/worker/Worker.h"
#include "signing/DocumentTime.h"
#include "signing/SigningResult.h"
#include "signing/XmlWorkerMessages.h"
#include "signing/XmlWorkerStart.h"

// Verifies and decrypts XML documents from outside in a process of their own (the program
// zentrel-xml-worker beside the running one), where the operating system bounds what the
// signature library may take: its address space (signing/xmlWorkerAddressSpace) and the processor
// time one document may take, which grows with its size and the sizes of the files its references
// read, as each is handed over (signing/xmlWorkerFloorSeconds, plus xmlWorkerMillisecondsPerMiB for
// every MiB, up to xmlWorkerSeconds; DocumentTime), with wall
// time an outer bound several times that, which the downloads made for it share. The process stays started for the next
// document and is started again after any failure. A document that passes a limit, or a process that ends without
// answering, is answered with -7 (as a document that cannot be read) and a message that names the limit or the signal;
// the caller is free as soon as that is known.
//
// The process holds itself to the files its work reads (WorkerFileRules) and, by a system-call
// filter, to its channel: it makes no socket and runs no program. It is handed the values of the
// settings it reads (WorkerSettings: it reads no settings file), and answered only what its
// request allows (WorkerQuestionScope); a process that asks for anything else has its document
// refused with that reason and is not kept.
//
// The private keys stay here: the process asks for the key of a certificate, for the decryption of
// an encrypted key with it and for the user's choice of a certificate, and is answered on this
// thread (where the PIN and the choice are asked as before): the keys of at most
// signing/xmlWorkerKeyRequests certificates per document, a certificate asked for again answered
// with the key it has, and a decryption for each EncryptedKey the process tries, as many as the
// document holds, while the time they take here is within the document's processor time.
class XmlDocumentWorker {
public:
    static constexpr const char* programName = XmlWorkerStart::programName;

    static XmlDocumentWorker& instance();

    // Starts the process unless it runs, so that the first document does not wait for it.
    void prestart();

    // The job's result. Its request's certificate filters are set to what the work set them to (a
    // decryption describes the certificate it used there).
    SigningResult run(XmlWorkerJob& job);

    // A ReadTimeStampAnswer job: Success with stamp filled, or why the answer could not be read
    // (as run() answers).
    SigningResult readTimeStamp(XmlWorkerJob& job, XmlWorkerTimeStamp& stamp);

    // The helper program's path: beside the running program.
    static std::string programPath();

    // The process opens no file itself: it asks here for the content of each one its work
    // names. A file the request names is read; any other only when check allows its "file:"
    // URI (the XML signature layer sets it: where references may be read from). Without a
    // check, no other.
    using ReferenceCheck = bool (*)(const std::string& uri);
    static void setReferenceCheck(ReferenceCheck check);

private:
    // Its process's standard error is logged as that process's (WorkerErrorLog).
    XmlDocumentWorker();

    struct Limits {
        std::int64_t addressSpace = 0;
        std::int64_t wallSeconds = 0;  // the most wall time any document gets
        DocumentTime::Limits time;
        std::int64_t keyRequests = 0;
        std::int64_t fetches = 0;
    };
    static Limits currentLimits();
    // The size of the job's documents: what its time grows with.
    static std::int64_t documentSize(const XmlWorkerJob& job);
    // Starts the process unless one runs with limits, the certificate stores' files it started
    // with and no other settings handed (WorkerSettings) than handed; false with the reason.
    bool ensureStarted(const Limits& limits, const std::vector<std::string>& handed, std::string& why);
    // run() and readTimeStamp(): stamp null for the common form of answer.
    SigningResult work(XmlWorkerJob& job, XmlWorkerTimeStamp* stamp);

    std::mutex lock;
    Platform::Worker::Process process;
    bool handOverTaken = false;
    // The certificate stores' files the process started with and the settings it was handed.
    std::string startedSettings;
};
