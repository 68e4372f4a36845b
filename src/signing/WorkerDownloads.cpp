#include "signing/WorkerDownloads.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <vector>

#include "base/StringTools.h"
#include "crypto/CRLDownloaderCAPI.h"
#include "crypto/DownloadLDAPCRL.h"
#include "crypto/DownloadSettings.h"
#include "crypto/URLStream.h"
#include "crypto/URLStreamWin.h"

void WorkerDownloads::answer(const XmlWorkerQuestion& question, const WorkerQuestionScope& scope,
                             std::int64_t timeLeftMs, XmlWorkerReply& reply)
{
    if (!scope.allows(question, reply.refusal))
        return;
    const std::string& url = question.path;
    if (timeLeftMs <= 0) {
        reply.refusal = url + ": the document's downloads took its time already";
        return;
    }
    if (question.kind == XmlWorkerQuestion::Kind::DownloadCrl) {
        const long milliseconds =
            long(std::min<std::int64_t>(timeLeftMs, std::max<std::int64_t>(0, question.milliseconds)));
        if (milliseconds <= 0)
            reply.refusal = url + ": the revocation check's time is over";
        else
            reply.done = Crypto::CRLDownloaderCAPI::downloadAndKeep(url, milliseconds, reply.content, reply.refusal);
    } else {
        download(url, int(std::min<std::int64_t>(timeLeftMs, std::numeric_limits<int>::max())), reply);
    }
}

void WorkerDownloads::download(const std::string& url, int milliseconds, XmlWorkerReply& reply)
{
    // A local file comes by ReadFile and its checks only: this client would read one too.
    const bool network = startsWithNoCase(url, "http://") || startsWithNoCase(url, "https://") ||
                         startsWithNoCase(url, "ftp://") || startsWithNoCase(url, "ldap://");
    if (!network) {
        reply.refusal = url + ": only a network address is downloaded";
        return;
    }
    if (startsWithNoCase(url, "ldap://")) {
        Crypto::CRLDownloadResult result;
        if (!DownloadLDAPCRL(url, result, milliseconds) || !result.crl) {
            reply.refusal = url + ": no CRL could be fetched";
            return;
        }
        reply.content.assign(result.crl->begin(), result.crl->end());
        reply.done = true;
        return;
    }
    try {
        URLStreamWin stream(url.c_str(), nullptr, milliseconds);
        const DownloadSettings limits = downloadSettings();
        const std::vector<unsigned char> content =
            ReadURLStream(&stream, int(std::min<long>(limits.timeoutMs, milliseconds)), std::size_t(limits.maxBytes));
        reply.content.assign(content.begin(), content.end());
        reply.done = true;
    } catch (const std::exception& failure) {
        reply.refusal = url + ": " + failure.what();
    }
}
