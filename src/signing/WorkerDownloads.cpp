/*
 * Answers a worker process's download questions with either the content or a refusal. A question
 * first has to pass its scope and find time left. A CRL question then goes through issuerForCrl,
 * and the issuer found there is handed to the fetch, which the question's store number sends to
 * the CAPI downloader or to downloadIntoNss. Every other kind goes to download, which chooses
 * between LDAP and a URL stream by the scheme.
 */
#include "signing/WorkerDownloads.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <vector>

#include "base/LogFormat.h"
#include "base/StringTools.h"
#include "crypto/CRLDownloaderCAPI.h"
#include "crypto/CRLDownloaderNSS.h"
#include "crypto/DownloadLDAPCRL.h"
#include "crypto/DownloadSettings.h"
#include "crypto/NetworkHandOver.h"
#include "crypto/URLStream.h"
#include "crypto/URLStreamWin.h"

namespace {

// The store number of a DownloadCrl question for a chain the NSS database verified.
constexpr std::int32_t nssStore = std::int32_t(NetworkHandOver::CrlKeeper::NssDatabase);

}  // namespace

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
        // The shorter of the document's remaining time and the process's own deadline, with a
        // negative deadline counted as 0: 5000 left and 8000 asked give 5000, while -1 asked gives
        // 0 and ends in the refusal below.
        const long milliseconds =
            long(std::min<std::int64_t>(timeLeftMs, std::max<std::int64_t>(0, question.milliseconds)));
        QByteArray issuer;
        // The order matters: a spent deadline costs no chain check, and no fetch starts before
        // issuer is filled, as both fetches need it.
        if (milliseconds <= 0)
            reply.refusal = url + ": the revocation check's time is over";
        else if (!issuerForCrl(question, issuer, reply.refusal))
            return;
        else if (question.certStore != nssStore)
            reply.done =
                Crypto::CRLDownloaderCAPI::downloadAndKeep(url, issuer, milliseconds, reply.content, reply.refusal);
        else
            reply.done = downloadIntoNss(url, issuer, milliseconds, reply);
    } else {
        // Limited before the cast, because a time beyond the int range (over 24 days) would not
        // survive the narrowing.
        download(url, int(std::min<std::int64_t>(timeLeftMs, std::numeric_limits<int>::max())), reply);
    }
}

bool WorkerDownloads::issuerForCrl(const XmlWorkerQuestion& question, QByteArray& issuer, std::string& refusal)
{
    // The same store number picks the fetch in answer, so chain check and download stay with one
    // kind of store.
    if (question.certStore == nssStore)
        return Crypto::CRLDownloaderNSS::issuerForPoint(question.path, question.chain, issuer, refusal);
    return Crypto::CRLDownloaderCAPI::issuerForPoint(question.path, question.chain, issuer, refusal);
}

bool WorkerDownloads::downloadIntoNss(const std::string& url, const QByteArray& issuer, long milliseconds,
                                      XmlWorkerReply& reply)
{
    std::vector<unsigned char> crl;
    if (!Crypto::CRLDownloaderCAPI::fetchSigned(url, issuer, milliseconds, crl, reply.refusal))
        return false;
    // Kept where the process finds it next time; the process has it either way.
    std::string notKept;
    // The reason goes to notKept and the log, not to reply.refusal, because the answer still
    // succeeds.
    if (!Crypto::CRLDownloaderNSS::keepInDatabase(crl, url, notKept))
        logDebugFormat("WorkerDownloads: %s", escapeForLog(notKept).c_str());
    reply.content.assign(crl.begin(), crl.end());
    return true;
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
        std::string why;
        // Success alone is not enough: result.crl is dereferenced below, so a null one is refused
        // too.
        if (!DownloadLDAPCRL(url, result, milliseconds, &why) || !result.crl) {
            reply.refusal = url + ": " + (why.empty() ? std::string("no CRL could be fetched") : why);
            return;
        }
        reply.content.assign(result.crl->begin(), result.crl->end());
        reply.done = true;
        return;
    }
    // Declared outside the try block so that the handler can still ask it for failureText.
    URLStreamWin stream(url.c_str(), nullptr, milliseconds);
    try {
        const DownloadSettings limits = downloadSettings();
        // The smaller time limit wins: a setting of 30000 with 12000 left gives 12000. The reply
        // is filled only after the whole read, so an exception leaves its content untouched.
        const std::vector<unsigned char> content =
            ReadURLStream(&stream, int(std::min<long>(limits.timeoutMs, milliseconds)), std::size_t(limits.maxBytes));
        reply.content.assign(content.begin(), content.end());
        reply.done = true;
    } catch (const std::exception& failure) {
        // What the transfer says (a status, a size, a stop) rather than only that it failed.
        const std::string why = stream.failureText();
        reply.refusal = url + ": " + failure.what() + (why.empty() ? std::string() : " (" + why + ")");
    }
}
