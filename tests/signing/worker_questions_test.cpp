// What a process that works on a document from outside may ask its parent for, as its request
// allows it: a question of a kind the request does not allow is refused before anything is
// fetched, read or decrypted.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <iterator>
#include <string>

#include "signing/NameTables.h"
#include "signing/WorkerDownloads.h"
#include "signing/WorkerQuestionScope.h"

namespace {

using Kind = XmlWorkerQuestion::Kind;

// Where references may be read from, as a deployment's list would say: one folder, one host.
bool allowedPlace(const std::string& uri)
{
    return uri.rfind("file:///allowed/", 0) == 0 || uri.rfind("http://allowed.example/", 0) == 0;
}

XmlWorkerQuestion question(Kind kind, const std::string& path = std::string())
{
    XmlWorkerQuestion asked;
    asked.kind = kind;
    asked.path = path;
    return asked;
}

XmlWorkerJob xmlJob(XmlWorkerJob::Operation operation, bool checksRevocation)
{
    XmlWorkerJob job;
    job.operation = operation;
    job.folder = "/request";
    job.common().files = {"https://named.example/document.xml"};
    if (job.onTimestamp())
        job.timestamp.TSPFile = "stamp.xml";
    else
        job.xml.references = {"data/referenced.bin"};
    if (checksRevocation)
        job.common().options.insert(VAXEL_OPTION_CHECK_CRL);
    return job;
}

PdfWorkerRequest pdfRequest(bool checksRevocation, bool loadOnly = false)
{
    PdfWorkerRequest request;
    request.loadOnly = loadOnly;
    if (checksRevocation)
        request.options.insert(VAXEL_OPTION_CHECK_CRL);
    return request;
}

}  // namespace

// Each kind of question, asked under each kind of request: a CRL only where the request checks
// revocation, a file or an address only where the request names it or references may be read from
// it, keys only for a decryption, the certificates keys are held of for any work on XML; a PDF
// verification no more than its CRLs, the load of a document nothing, and the reading of a
// time-stamp answer no more than those certificates.
TEST(WorkerQuestionScope, AQuestionIsAnsweredOnlyWhereItsRequestAllowsIt)
{
    using Operation = XmlWorkerJob::Operation;
    const struct {
        const char* name;
        WorkerQuestionScope scope;
    } scopes[] = {
        {"pdf", WorkerQuestionScope::ofPdf(pdfRequest(false))},
        {"pdf crl", WorkerQuestionScope::ofPdf(pdfRequest(true))},
        {"pdf load", WorkerQuestionScope::ofPdf(pdfRequest(true, true))},
        {"verify", WorkerQuestionScope::ofXml(xmlJob(Operation::VerifyXML, false), allowedPlace)},
        {"verify crl", WorkerQuestionScope::ofXml(xmlJob(Operation::VerifyXML, true), allowedPlace)},
        {"decrypt", WorkerQuestionScope::ofXml(xmlJob(Operation::Decrypt, false), allowedPlace)},
        {"stamp", WorkerQuestionScope::ofXml(xmlJob(Operation::VerifyTimestamp, false), allowedPlace)},
        {"stamp answer", WorkerQuestionScope::ofXml(xmlJob(Operation::ReadTimeStampAnswer, true), allowedPlace)},
    };
    const struct {
        const char* name;
        XmlWorkerQuestion asked;
        // Allowed under each scope above, in order: '+' allowed, '-' refused.
        const char* allowed;
    } questions[] = {
        {"a CRL", question(Kind::DownloadCrl, "http://ca.example/ca.crl"), "-+--+---"},
        {"an allowed host", question(Kind::Download, "http://allowed.example/data.bin"), "---++++-"},
        {"a named address", question(Kind::Download, "https://named.example/document.xml"), "---++++-"},
        {"another host", question(Kind::Download, "http://127.0.0.1:8080/page"), "--------"},
        {"an LDAP address", question(Kind::Download, "ldap://ldap.example/cn=ca?certificateRevocationList"),
         "--------"},
        {"an allowed file", question(Kind::ReadFile, "/allowed/data.bin"), "---++++-"},
        {"a named file", question(Kind::ReadFile, "/request/data/referenced.bin"), "---+++--"},
        {"a named file by a detour", question(Kind::ReadFile, "/request/data/../data/referenced.bin"), "---+++--"},
        {"the time-stamp file", question(Kind::ReadFile, "/request/stamp.xml"), "------+-"},
        {"another file", question(Kind::ReadFile, "/home/user/.ssh/id_rsa"), "--------"},
        {"a climb out of a folder", question(Kind::ReadFile, "/allowed/../home/user/.ssh/id_rsa"), "--------"},
        {"a key", question(Kind::KeyFor), "-----+--"},
        {"an unwrap", question(Kind::Unwrap), "-----+--"},
        {"a choice", question(Kind::ChooseCertificate), "-----+--"},
        {"the keys' certificates", question(Kind::PersonalCertificates), "---+++++"},
    };
    for (const auto& q : questions) {
        for (std::size_t at = 0; at < std::size(scopes); ++at) {
            SCOPED_TRACE(std::string(q.name) + " under " + scopes[at].name);
            std::string refusal;
            const bool allowed = scopes[at].scope.allows(q.asked, refusal);
            EXPECT_EQ(allowed, q.allowed[at] == '+') << refusal;
            EXPECT_EQ(refusal.empty(), allowed);
        }
    }
    // The first refusal is kept for the document's answer.
    const WorkerQuestionScope scope = WorkerQuestionScope::ofPdf(pdfRequest(false));
    std::string refusal;
    EXPECT_TRUE(scope.refused().empty());
    EXPECT_FALSE(scope.allows(question(Kind::Download, "http://127.0.0.1/page"), refusal));
    EXPECT_FALSE(scope.allows(question(Kind::DownloadCrl, "http://ca.example/ca.crl"), refusal));
    EXPECT_EQ(scope.refused(), "http://127.0.0.1/page: a PDF verification downloads nothing but its signers' CRLs");
    EXPECT_EQ(refusal, "http://ca.example/ca.crl: it asked for a CRL, though the request checks no revocation");
}

// A download the request does not allow is refused before anything is fetched: the server it
// names sees no connection.
TEST(WorkerQuestionScope, ADownloadOutsideTheRequestReachesNothing)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/page";

    const struct {
        const char* name;
        WorkerQuestionScope scope;
        XmlWorkerQuestion asked;
        std::string refusal;
    } cases[] = {
        {"a CRL of a verification that checks none", WorkerQuestionScope::ofPdf(pdfRequest(false)),
         question(Kind::DownloadCrl, url), url + ": it asked for a CRL, though the request checks no revocation"},
        {"a CRL question made a download", WorkerQuestionScope::ofPdf(pdfRequest(true)), question(Kind::Download, url),
         url + ": a PDF verification downloads nothing but its signers' CRLs"},
        {"an address no reference may be read from",
         WorkerQuestionScope::ofXml(xmlJob(XmlWorkerJob::Operation::VerifyXML, true), allowedPlace),
         question(Kind::Download, url),
         url + " is neither named by the request nor on a host references may be read from"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        XmlWorkerReply reply;
        WorkerDownloads::answer(c.asked, c.scope, 60000, reply);
        EXPECT_FALSE(reply.done);
        EXPECT_EQ(reply.refusal, c.refusal);
        EXPECT_EQ(c.scope.refused(), c.refusal);
        EXPECT_LT(::accept(listener, nullptr, nullptr), 0);
    }
    {
        // A CRL of a request that checks revocation passes the request's check and comes to the
        // chain's: a chain that does not verify fetches nothing either.
        const WorkerQuestionScope scope = WorkerQuestionScope::ofPdf(pdfRequest(true));
        XmlWorkerReply reply;
        WorkerDownloads::answer(question(Kind::DownloadCrl, url), scope, 60000, reply);
        EXPECT_FALSE(reply.done);
        EXPECT_FALSE(reply.refusal.empty());
        EXPECT_TRUE(scope.refused().empty()) << scope.refused();
        EXPECT_LT(::accept(listener, nullptr, nullptr), 0);
    }
    ::close(listener);
}
