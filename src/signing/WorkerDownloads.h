#pragma once

#include <cstdint>
#include <string>

#include "signing/WorkerQuestionScope.h"
#include "signing/XmlWorkerMessages.h"

// The downloads a process that verifies outside documents asks its parent for (the PDF and the
// XML process make no network connection of their own): made here as the process would have made
// them (the download settings' limits, the program's proxy), within the time the document has
// left, which its caller keeps (the process's own time stands still meanwhile). A CRL a revocation
// check asks for is held to the deadline the process gives it as well, and kept in the user's CA
// store.
class WorkerDownloads {
public:
    // Answers a Download or DownloadCrl question within timeLeftMs, where scope (what the
    // process's request allows) allows it: reply.done with the content, or the refusal.
    static void answer(const XmlWorkerQuestion& question, const WorkerQuestionScope& scope, std::int64_t timeLeftMs,
                       XmlWorkerReply& reply);

private:
    // An URL's content (an LDAP URL's CRL), a stalled transfer at most milliseconds.
    static void download(const std::string& url, int milliseconds, XmlWorkerReply& reply);
};
