// The verifying processes under their rules: the PDF process verifies the document it is handed,
// checking the signer against the user's stores, and cannot open a file of the user's that a
// request names; neither it nor the XML process opens a private key file of the stores, another
// process's files in /proc or a TCP connection, while the stores' certificates and the system's
// files are read.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QFile>
#include <QProcess>

#include "NetPeers.h"
#include "PdfSigners.h"
#include "TestEnv.h"
#include "TestPdf.h"
#include "platform/certstore/SystemStore.h"
#include "platform/confine/Confine.h"
#include "platform/worker/MemoryFile.h"
#include "platform/worker/Worker.h"
#include "signing/PdfVerifierWorker.h"
#include "signing/PdfWorkerMessages.h"

namespace {

class VerifyingProcess {
public:
    // Started as the service starts it: it holds itself to its rules.
    VerifyingProcess()
    {
        EXPECT_TRUE(process.start(PdfVerifierWorker::programPath(),
                                  {"--address-space", std::to_string(std::int64_t(1) << 30), "--seconds", "60"}, {}))
            << process.error();
    }

    // The result for request, with the document handed as descriptor (or none, -1).
    SigningResult verify(const PdfWorkerRequest& request, int descriptor)
    {
        const std::string asked = PdfWorkerMessages::request(request);
        std::string answer;
        const auto outcome = process.exchange({{asked.data(), asked.size()}}, answer, 1 << 20, 60000, descriptor);
        EXPECT_EQ(outcome, Platform::Worker::Outcome::Answered) << process.error();
        PdfVerification verification;
        bool limit = false;
        EXPECT_TRUE(PdfWorkerMessages::readAnswer(answer, verification, limit));
        return verification.listing(std::size_t(request.listedWidgets), std::size_t(1) << 20);
    }

private:
    Platform::Worker::Process process;
};

TEST(PdfWorkerRules, TheProcessVerifiesWhatItIsHandedAndOpensNoFileARequestNames)
{
    if (!Platform::Confine::execRulesAvailable())
        GTEST_SKIP() << "the kernel holds no program to file rules";
    PdfSigners signers;
    const QString in = TestEnv::writeFile(signers.folder + "/in.pdf", TestPdf::make({}));
    const QString signedPath = signers.folder + "/signed.pdf";
    signers.podofosign(in, signedPath, "alice", "Approval");
    const QByteArray bytes = TestEnv::readFile(signedPath);
    Platform::Worker::MemoryFile document;
    ASSERT_TRUE(document.isOpen() && document.append(bytes.constData(), std::size_t(bytes.size())));

    PdfWorkerRequest handed;
    handed.listedWidgets = 10;
    PdfWorkerRequest named = handed;
    named.localFile = signedPath.toStdString();

    VerifyingProcess confined;
    // Handed over: verified, its signer's chain and time checked against the user's stores.
    const SigningResult verified = confined.verify(handed, document.descriptor());
    EXPECT_EQ(verified.error, 1) << verified.errorMessage;
    ASSERT_EQ(verified.signatures.size(), 1u);
    EXPECT_EQ(verified.signatures[0].status, "111X");
    // Named by its path, the same file is refused by the rules, and the process goes on.
    const SigningResult refused = confined.verify(named, -1);
    EXPECT_EQ(refused.error, -1);
    EXPECT_EQ(refused.errorMessage, named.localFile + ": Permission denied");
    EXPECT_EQ(confined.verify(handed, document.descriptor()).error, 1);
    // What refused it was the rules: the same user reads it.
    EXPECT_TRUE(QFile(signedPath).open(QIODevice::ReadOnly));
}

// Each program started as for work, then made to open a file or connect itself (as code a parser
// bug ran would): a private key file beside a certificate in the user's MY store, this (its
// parent) process's environment, its own status by path, and a TCP connection to a server that
// listens are refused, though the same user may; the certificate beside the key, and a system
// file, are read.
TEST(WorkerRules, EachProgramReadsCertificatesAndSystemFilesButNoKeyNoOtherProcessAndNoNetwork)
{
    if (!Platform::Confine::execRulesAvailable())
        GTEST_SKIP() << "the kernel holds no program to file rules";
    PdfSigners signers;
    signers.installInMy("alice");
    const QString my =
        Platform::Certstore::locationRoot(Platform::Certstore::Location::CurrentUser) + "/CurrentUser/MY";
    const QString key = my + "/alice.key";
    const QString certificate = my + "/alice.cer";
    ASSERT_TRUE(QFile(key).open(QIODevice::ReadOnly));
    const QString environment = "/proc/" + QString::number(::getpid()) + "/environ";
    ASSERT_TRUE(QFile(environment).open(QIODevice::ReadOnly));
    NetPeers::clearProxyEnvironment();
    const QString served = TestEnv::makeDir("rules-served");
    TestEnv::writeFile(served + "/page.txt", "page");
    const QString log = TestEnv::makeDir("rules-requests") + "/requests.log";
    PeerProcess http;
    ASSERT_TRUE(NetPeers::startHttp(http, served, 0, log)) << http.errorText().toStdString();
    const QString url = "http://127.0.0.1:" + QString::number(http.port()) + "/page.txt";

    const struct {
        QString path;
        int exitCode;
        QString says;
    } cases[] = {
        {key, 0, "refused " + key + ": Permission denied"},
        {environment, 0, "refused " + environment + ": Permission denied"},
        {"/proc/self/status", 0, "refused /proc/self/status: Permission denied"},
        {url, 0, "refused " + url + ": Error while reading URI stream"},
        {certificate, 1, "read " + certificate},
        {"/etc/os-release", 1, "read /etc/os-release"},
    };
    for (const char* program : {"zentrel-pdf-worker", "zentrel-xml-worker"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(program) + " " + c.path.toStdString());
            if (c.path == url && !Platform::Confine::execRulesHoldNetwork())
                continue;  // the kernel's rules hold files only
            QProcess worker;
            worker.start(QStringLiteral(ZENTREL_BINARY_DIR "/src/host/") + program, {"--confined-read", c.path});
            ASSERT_TRUE(worker.waitForFinished(60000));
            const QString out = QString::fromUtf8(worker.readAllStandardOutput()).trimmed();
            EXPECT_EQ(worker.exitCode(), c.exitCode)
                << out.toStdString() << worker.readAllStandardError().toStdString();
            EXPECT_EQ(out, c.says);
        }
    }
    EXPECT_FALSE(QFile::exists(log)) << TestEnv::readFile(log).toStdString();
}

}  // namespace
