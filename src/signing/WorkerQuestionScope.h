#pragma once

#include <string>
#include <vector>

#include "signing/PdfWorkerMessages.h"
#include "signing/XmlWorkerMessages.h"

// What the request a process works on lets it ask its parent for. The PDF and the XML process
// download, read and decrypt nothing themselves: they ask, and the parent answers a question only
// where the request it hands over allows it:
// - a CRL (DownloadCrl) only where the request checks revocation (VAXEL_OPTION_CHECK_CRL);
// - a file (ReadFile) that the request names (its files, its references, its time-stamp file) or
//   that lies where references may be read from (the reference check: allowedReferenceSources);
// - an address's content (Download) that the request names, or on a host the reference check
//   allows;
// - a private key, its use and the user's choice of a certificate only for a decryption; the
//   certificates keys are held of (certificates only, which a look-up in NSS's stores needs) for
//   any work on XML.
// A PDF verification asks for nothing but its signers' CRLs (its document comes with its request,
// and it reads no reference), the load of a document to sign for nothing at all, and the reading
// of a time-stamp service's answer (which the parent got because its request asked for a time
// stamp) for nothing but those certificates. Any other question is refused with a reason, and the document is
// answered with the first such reason (refused()): a process that asks outside its request is
// not trusted with the rest of its answer.
class WorkerQuestionScope {
public:
    // Whether a local file's "file:" URI, or an address, lies where references may be read from.
    using ReferenceCheck = bool (*)(const std::string& uri);

    static WorkerQuestionScope ofPdf(const PdfWorkerRequest& request);
    // folder: against which the request's relative paths are read.
    static WorkerQuestionScope ofXml(const XmlWorkerJob& job, ReferenceCheck check);

    // Whether the request allows question; false with the refusal, which the scope keeps when it
    // is the first.
    bool allows(const XmlWorkerQuestion& question, std::string& refusal) const;

    // The first refusal allows() gave; empty while there was none.
    const std::string& refused() const { return firstRefusal; }

    // The absolute, cleaned path a request's input (a path, relative to the request's folder, or
    // a "file:" URI) names.
    static std::string localPath(const std::string& folder, const std::string& input);

private:
    enum class Work { Pdf, PdfLoad, XmlVerify, XmlDecrypt, TimeStampAnswer };

    // Why the request does not allow question; empty when it does.
    std::string refusalOf(const XmlWorkerQuestion& question) const;
    std::string readRefusal(const std::string& path) const;
    std::string downloadRefusal(const std::string& url) const;

    Work work = Work::Pdf;
    bool checksRevocation = false;
    std::string folder;
    std::vector<std::string> named;  // the inputs the request names: files, references
    ReferenceCheck referenceCheck = nullptr;
    mutable std::string firstRefusal;
};
