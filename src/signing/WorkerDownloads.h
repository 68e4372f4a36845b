#pragma once

#include <QByteArray>
#include <cstdint>
#include <string>

#include "signing/WorkerQuestionScope.h"
#include "signing/XmlWorkerMessages.h"

// The downloads a process that verifies outside documents asks its parent for (the PDF and the
// XML process make no network connection of their own): made here as the process would have made
// them (the download settings' limits, the program's proxy), within the time the document has
// left, which its caller keeps (the process's own time stands still meanwhile). A CRL a revocation
// check asks for is held to the deadline the process gives it as well, fetched only for a chain
// that verifies to a root this program trusts, taken only when the issuer in that chain signed it,
// and kept in the user's CA store (or NSS's database, for a chain NSS verified). A stop of the
// program ends a download under way at once.
class WorkerDownloads {
public:
    // Answers a Download or DownloadCrl question within timeLeftMs, where scope (what the
    // process's request allows) allows it: reply.done with the content, or the refusal.
    static void answer(const XmlWorkerQuestion& question, const WorkerQuestionScope& scope, std::int64_t timeLeftMs,
                       XmlWorkerReply& reply);

    // For a DownloadCrl question, before anything is fetched: whether its chain verifies to a root
    // this program trusts and its URL is a CRL distribution point of a certificate of that chain,
    // with issuer (DER) set to that certificate's issuer, whose key must sign the CRL; false with
    // the refusal.
    static bool issuerForCrl(const XmlWorkerQuestion& question, QByteArray& issuer, std::string& refusal);

private:
    // A CRL for a chain the NSS database verified: fetched within milliseconds, taken when issuer
    // signed it, kept in the database and handed over in reply; false with the refusal.
    static bool downloadIntoNss(const std::string& url, const QByteArray& issuer, long milliseconds,
                                XmlWorkerReply& reply);
    // An URL's content (an LDAP URL's CRL), a stalled transfer at most milliseconds.
    static void download(const std::string& url, int milliseconds, XmlWorkerReply& reply);
};
