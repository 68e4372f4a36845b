// The verifying processes under their rules: the PDF process verifies the document it is handed,
// checking the signer against the user's stores, and cannot open a file of the user's that a
// request names; neither it nor the XML process opens a private key file of the stores, the
// settings file, another process's files in /proc or a TCP connection, while the stores'
// certificates and the system's files are read; and under their system-call filter neither makes
// a socket or runs a program.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <cerrno>
#include <cstring>

#include "NetPeers.h"
#include "PdfSigners.h"
#include "SocketReceiver.h"
#include "TestEnv.h"
#include "TestPdf.h"
#include "platform/certstore/SystemStore.h"
#include "platform/confine/Confine.h"
#include "platform/worker/MemoryFile.h"
#include "platform/worker/Worker.h"
#include "signing/PdfVerifierWorker.h"
#include "signing/PdfWorkerMessages.h"
#include "signing/WorkerFileRules.h"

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

// The "Seccomp:" line of a process's status: 2 for a process under a system-call filter.
QString seccompOf(int pid)
{
    const QStringList lines =
        QString::fromUtf8(TestEnv::readFile("/proc/" + QString::number(pid) + "/status")).split('\n');
    for (const QString& line : lines)
        if (line.startsWith("Seccomp:"))
            return line.mid(int(std::strlen("Seccomp:"))).trimmed();
    return QString();
}

}  // namespace

// Each program started as for work, then made to make a system call itself (as code a parser bug
// ran would): a UDP datagram to a port that listens, a connection to a socket file that listens, a
// routing socket, a program run by the shell or from a copy in memory. Each is refused and reaches
// nothing, where this unconfined process makes each. Nor does it read the passwords of the settings
// file in its folder, by its settings or by opening the file, where this process reads them.
TEST(WorkerRules, EachProgramMakesNoSocketRunsNoProgramAndReadsNoPassword)
{
    SocketReceiver datagrams(SocketReceiver::Datagrams, "rules-socket");
    SocketReceiver connections(SocketReceiver::Connections, "rules-socket");
    ASSERT_FALSE(datagrams.target.isEmpty());
    ASSERT_FALSE(connections.target.isEmpty());
    const QString folder = TestEnv::makeDir("rules-settings");
    const QString ini = TestEnv::writeFile(folder + "/zentrel.ini",
                                           "[pkcs11]\nhsmPassword=token-secret\n[proxy]\npassword=proxy-secret\n");
    const QString previous = QDir::currentPath();
    QDir::setCurrent(folder);

    const QString denied = QString::fromUtf8(std::strerror(EACCES));
    const struct {
        QStringList arguments;
        SocketReceiver* receiver;
        QString says;
    } cases[] = {
        {{"--confined-call", "udp", datagrams.target}, &datagrams, "udp: refused: socket: " + denied},
        {{"--confined-call", "unix", connections.target}, &connections, "unix: refused: socket: " + denied},
        {{"--confined-call", "netlink"}, nullptr, "netlink: refused: socket: " + denied},
        {{"--confined-call", "run"}, nullptr, "run: refused: the shell did not run (status 32512)"},
        {{"--confined-call", "memfd"}, nullptr, "memfd: refused: the program did not run (status 32256)"},
        {{"--confined-call", "settings"}, nullptr, "settings: token password \"\", proxy password \"\""},
        {{"--confined-read", ini}, nullptr, "refused " + ini + ": " + denied},
    };
    for (const char* program : {"zentrel-pdf-worker", "zentrel-xml-worker"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(program) + " " + c.arguments.join(' ').toStdString());
            if (c.arguments.front() == "--confined-read" && !Platform::Confine::execRulesAvailable())
                continue;  // the kernel holds no program to file rules
            QProcess worker;
            worker.start(QStringLiteral(ZENTREL_BINARY_DIR "/src/host/") + program, c.arguments);
            ASSERT_TRUE(worker.waitForFinished(60000));
            const QString out = QString::fromUtf8(worker.readAllStandardOutput()).trimmed();
            EXPECT_EQ(worker.exitCode(), 0) << out.toStdString() << worker.readAllStandardError().toStdString();
            EXPECT_EQ(out, c.says);
            if (c.receiver) {
                EXPECT_FALSE(c.receiver->reached());
            }
        }
    }
    // Unconfined, each call does what it asks.
    for (const auto& c : cases) {
        SCOPED_TRACE("unconfined " + c.arguments.join(' ').toStdString());
        if (c.arguments.front() == "--confined-read") {
            EXPECT_TRUE(QFile(ini).open(QIODevice::ReadOnly));
            continue;
        }
        EXPECT_EQ(WorkerFileRules::tryCall(c.arguments[1].toStdString(),
                                           c.arguments.size() > 2 ? c.arguments[2].toStdString() : std::string()),
                  1);
        if (c.receiver) {
            EXPECT_TRUE(c.receiver->reached());
        }
    }
    QDir::setCurrent(previous);
}

// Both programs, started as the service starts them, hold their system-call filter once they
// answer: the kernel reports each in mode 2 (a filter).
TEST(WorkerRules, EachRunningProgramHoldsASystemCallFilter)
{
    for (const char* program : {"zentrel-pdf-worker", "zentrel-xml-worker"}) {
        SCOPED_TRACE(program);
        Platform::Worker::Process process;
        ASSERT_TRUE(process.start(std::string(ZENTREL_BINARY_DIR "/src/host/") + program,
                                  {"--address-space", std::to_string(std::int64_t(2) << 30), "--seconds", "60"}, {}))
            << process.error();
        // A request neither can read: answered, once the program has confined itself.
        const std::string unreadable = "?";
        std::string answer;
        ASSERT_EQ(process.exchange({{unreadable.data(), unreadable.size()}}, answer, 1 << 20, 60000),
                  Platform::Worker::Outcome::Answered)
            << process.error();
        EXPECT_EQ(seccompOf(process.processId()), "2");
        EXPECT_EQ(seccompOf(::getpid()), "0");
    }
}
