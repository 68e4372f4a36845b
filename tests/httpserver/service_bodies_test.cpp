// The real program with what a page or a local program may send it: large form, multipart and
// JSON bodies to routes that read none or only the JSON, HEAD before a GET on one connection,
// and its descriptor limit reached. Its memory and temporary files are measured after each.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QRegularExpression>
#include <QTcpSocket>
#include <memory>
#include <vector>

#include "TestEnv.h"
#include "ZentrelUnderTest.h"

namespace {

constexpr qint64 mib = 1024 * 1024;

// The files in folder that the process holds open (temporary files may have no name there).
QStringList openFilesIn(qint64 pid, const QString& folder)
{
    QStringList files;
    const QDir descriptors(QString("/proc/%1/fd").arg(pid));
    for (const QString& fd : descriptors.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        const QString target = QFile::symLinkTarget(descriptors.filePath(fd));
        if (target.startsWith(folder + "/"))
            files.append(target);
    }
    return files;
}

// Listener keys that keep the service on plain HTTP: its certificate would be a file below a
// file, which cannot exist, so none is made.
QString plainHttpKeys()
{
    const QString blocker = TestEnv::writeFile(TestEnv::makeDir("bodies-no-tls") + "/file", "");
    return QString("useSystemCertStore=true\nsslCertFile=%1/Varnook.crt\nsslKeyFile=%1/Varnook.pem\n").arg(blocker);
}

// The program on plain HTTP, so that a test can speak to it with a raw socket too.
struct Service {
    Service()
        : environment(ZentrelUnderTest::privateEnvironment("bodies")),
          zentrel(std::make_unique<ZentrelUnderTest>("bodies-program", plainHttpKeys(), environment))
    {
        temp = environment.value("TMPDIR");
        const QString candidate = QString("http://127.0.0.1:%1").arg(zentrel->port);
        QByteArray out;
        if (TestEnv::run("curl", {"-sS", "--max-time", "10", candidate + "/version"}, &out) == 0 &&
            out.contains("\"version\""))
            base = candidate;
    }
    // What the service sends on one connection for the bytes sent, until it closes (well
    // before its silence limit would close it), else followed by "(still open)".
    QByteArray exchange(const QByteArray& sent) const
    {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, zentrel->port);
        if (!socket.waitForConnected(5000))
            return QByteArray();
        socket.write(sent);
        QByteArray received;
        const bool closed = TestEnv::waitFor(
            [&] {
                socket.waitForReadyRead(10);
                received += socket.readAll();
                return socket.state() == QAbstractSocket::UnconnectedState;
            },
            5000);
        return received + socket.readAll() + (closed ? "" : "(still open)");
    }
    qint64 pid() const { return zentrel->process.processId(); }
    // curl with the given arguments against path; what -w writes goes to out.
    int curl(const QStringList& args, const QString& path, QByteArray* out, QByteArray* err = nullptr) const
    {
        return TestEnv::run("curl", QStringList{"-sS", "--max-time", "120"} + args + QStringList{base + path}, out,
                            180000, err);
    }

    QProcessEnvironment environment;
    std::unique_ptr<ZentrelUnderTest> zentrel;
    QString temp;
    QString base;
};

// Bodies of tens of megabytes to "/version" (which reads nothing of them) and "/verifyPDF"
// (which reads the JSON): each is answered, the client hears "100 Continue" before it sends
// the body, and afterwards the service holds no temporary file of it and its resident memory
// comes back to within 64 MiB of what it was before.
TEST(ServiceBodies, LargeBodiesLeaveNeitherMemoryNorFilesBehind)
{
    const QString folder = TestEnv::makeDir("bodies");
    QByteArray form;
    while (form.size() < 16 * mib)
        form += "a=b&";
    const QByteArray multipart =
        "--XyZ\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nhello\r\n"
        "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"big.bin\"\r\n\r\n" +
        QByteArray(48 * mib, 'z') + "\r\n--XyZ--\r\n";
    const QByteArray json = R"({"contentType":"bytes","bytes":[")" + QByteArray(24 * mib, 'x').toBase64() + R"("]})";
    struct Case {
        const char* name;
        QString path;
        QByteArray contentType;
        QByteArray body;
    };
    const Case table[] = {
        {"16 MiB form to /version", "/version", "application/x-www-form-urlencoded", form},
        {"48 MiB multipart upload to /version", "/version", "multipart/form-data; boundary=XyZ", multipart},
        {"32 MiB JSON to /verifyPDF", "/verifyPDF", "application/json", json},
    };

#ifdef ZENTREL_SANITIZED_BUILD
    GTEST_SKIP() << "the address sanitizer's allocator keeps freed memory in its quarantine";
#endif
    Service service;
    ASSERT_FALSE(service.base.isEmpty()) << service.zentrel->log().toStdString();
    QByteArray out;
    ASSERT_EQ(service.curl({"-o", "/dev/null"}, "/version", &out), 0);
    const qint64 before = TestEnv::residentBytes(service.pid());
    ASSERT_GT(before, 0);
    for (const Case& c : table) {
        SCOPED_TRACE(c.name);
        const QString file = TestEnv::writeFile(folder + "/body", c.body);
        QByteArray err;
        EXPECT_EQ(service.curl({"-v", "-o", "/dev/null", "-w", "%{http_code}", "-H", "Content-Type: " + c.contentType,
                                "--data-binary", "@" + file},
                               c.path, &out, &err),
                  0)
            << err.toStdString();
        EXPECT_EQ(out, "200");
        EXPECT_TRUE(err.contains("< HTTP/1.1 100 Continue")) << err.right(2000).toStdString();
        EXPECT_TRUE(TestEnv::waitFor([&] { return openFilesIn(service.pid(), service.temp).isEmpty(); }, 10000))
            << openFilesIn(service.pid(), service.temp).join(' ').toStdString();
        qint64 after = 0;
        EXPECT_TRUE(TestEnv::waitFor(
            [&] {
                after = TestEnv::residentBytes(service.pid());
                return after > 0 && after <= before + 64 * mib;
            },
            10000))
            << "before " << before / mib << " MiB, after " << after / mib << " MiB";
    }
}

// HEAD is answered with the head of the GET answer alone, so that the GET that follows on the
// same kept-alive connection is read where its answer begins; an HTTP/1.0 GET without
// keep-alive is answered and its connection closed.
TEST(ServiceBodies, HeadKeepsAKeptAliveClientInStep)
{
    Service service;
    ASSERT_FALSE(service.base.isEmpty()) << service.zentrel->log().toStdString();
    const QByteArray get = service.exchange("GET /version HTTP/1.1\r\nConnection: close\r\n\r\n");
    const int headEnd = get.indexOf("\r\n\r\n") + 4;
    ASSERT_TRUE(get.startsWith("HTTP/1.1 200")) << get.toStdString();
    ASSERT_GT(get.size(), headEnd);

    EXPECT_EQ(service.exchange("HEAD /version HTTP/1.1\r\n\r\nGET /version HTTP/1.1\r\nConnection: close\r\n\r\n")
                  .toStdString(),
              (get.left(headEnd) + get).toStdString());
    EXPECT_EQ(service.exchange("GET /version HTTP/1.0\r\n\r\n").toStdString(), get.toStdString());
}

// Connections a client opens never take the service's last descriptors (its web engine and
// helpers abort without them): past a reserve they are answered 503 at once, and once they
// are closed, "/version" is answered again.
TEST(ServiceBodies, VersionIsAnsweredAfterTheDescriptorLimitWasReached)
{
    Service service;
    ASSERT_FALSE(service.base.isEmpty()) << service.zentrel->log().toStdString();
    const int open =
        QDir(QString("/proc/%1/fd").arg(service.pid())).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size();
    ASSERT_GT(open, 0);
    // Room for a few connections beyond the reserve the service keeps.
    const QString limit = QString::number(open + 48);
    ASSERT_EQ(TestEnv::run("prlimit", {"--pid", QString::number(service.pid()), "--nofile=" + limit + ":" + limit}), 0);
    std::vector<std::unique_ptr<QTcpSocket>> clients;
    for (int i = 0; i < 64; ++i) {
        clients.push_back(std::make_unique<QTcpSocket>());
        clients.back()->connectToHost(QHostAddress::LocalHost, service.zentrel->port);
    }
    QByteArray refused;
    EXPECT_TRUE(TestEnv::waitFor(
        [&] {
            for (auto& client : clients) {
                if (client->bytesAvailable() > 0)
                    refused = client->readAll();
            }
            return refused.startsWith("HTTP/1.1 503");
        },
        20000))
        << refused.toStdString() << service.zentrel->log().right(3000).toStdString();
    for (auto& client : clients)
        client->abort();
    clients.clear();
    EXPECT_EQ(service.zentrel->process.state(), QProcess::Running) << service.zentrel->log().right(3000).toStdString();
    // Each try runs curl: the deadline is the clock's, not a count of tries.
    QByteArray out;
    QElapsedTimer clock;
    clock.start();
    bool answered = false;
    while (!answered && !clock.hasExpired(30000)) {
        answered = service.curl({"--max-time", "5"}, "/version", &out) == 0 && out.contains("\"version\"");
        if (!answered)
            TestEnv::processEventsFor(50);
    }
    EXPECT_TRUE(answered) << service.zentrel->log().right(3000).toStdString();
}

}  // namespace
