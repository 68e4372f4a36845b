// A refusal reaches the client that is still sending the request it refuses: it reads the
// answer, not a reset connection. And a client that goes on sending regardless, or holds
// the connection open, is still cut off soon after the answer.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include "ServerFixture.h"

namespace {

const QByteArray tooLarge = "HTTP/1.1 413 entity too large\r\nConnection: close\r\n\r\n413 Entity too large\r\n";

// Runs a client program while the listener's event loop (this thread's) keeps turning.
int runClient(const QString& program, const QStringList& args, QByteArray* out, QByteArray* err = nullptr,
              int timeoutMs = 60000)
{
    QProcess client;
    client.start(program, args);
    if (!client.waitForStarted(10000))
        return -1;
    client.closeWriteChannel();
    if (!TestEnv::waitFor([&] { return client.state() == QProcess::NotRunning; }, timeoutMs)) {
        client.kill();
        client.waitForFinished();
        return -1;
    }
    *out = client.readAllStandardOutput();
    if (err)
        *err = client.readAllStandardError();
    return client.exitStatus() == QProcess::NormalExit ? client.exitCode() : -1;
}

QString senderScript()
{
    return QStringLiteral(TEST_SOURCE_DIR) + "/refused_sender.py";
}

// What a new client asking "GET /next" is answered; "busy" while the one handler is taken.
QByteArray answerToNextClient(quint16 port)
{
    TestClient next;
    if (!next.connect(port))
        return "no connection";
    next.send("GET /next HTTP/1.1\r\nConnection: close\r\n\r\n");
    next.waitForClose();
    return next.received.startsWith("HTTP/1.1 503") ? QByteArray("busy") : next.received;
}

// curl sends the body at once (no "Expect: 100-continue") and reads the answer as it comes.
// Every run must see the answer and end without an error, plain and over TLS.
TEST(RefusalDelivery, CurlSendingItsBodyReadsThe413)
{
    const QString body = TestEnv::writeFile(TestEnv::root() + "/large-body.bin", QByteArray(8 * 1024 * 1024, 'x'));
    EchoHandler echo;
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "TLS" : "plain");
        TestServer server(
            &echo, "readTimeout=10000\nmaxRequestSize=1000\n" + (tls ? TlsFiles::make().listenerKeys() : QByteArray()));
        const QString port = QString::number(server.port);
        QStringList args = {"-sS", "-o",      "/dev/null",     "-w",      "%{http_code}",
                            "-H",  "Expect:", "--data-binary", "@" + body};
        if (tls)
            args << "--cacert" << TlsFiles::make().cert << "--resolve"
                 << "localhost:" + port + ":127.0.0.1";
        args << (tls ? "https://localhost:" : "http://127.0.0.1:") + port + "/up";
        const int runs = tls ? 10 : 30;
        int answered = 0;
        QByteArray failures;
        for (int run = 0; run < runs; ++run) {
            QByteArray out;
            QByteArray err;
            const int exitCode = runClient("curl", args, &out, &err);
            if (exitCode == 0 && out == "413")
                ++answered;
            else
                failures += "exit " + QByteArray::number(exitCode) + ", status " + out + ": " + err.trimmed() + "\n";
        }
        EXPECT_EQ(answered, runs) << failures.toStdString();
    }
}

// A client that sends its whole request before it reads reads the refusal too.
TEST(RefusalDelivery, AClientReadingOnlyAfterItsBodyReadsTheRefusal)
{
    EchoHandler echo;
    TestServer server(&echo, "readTimeout=10000\nmaxRequestSize=1000\n");
    int answered = 0;
    QByteArray results;
    const int runs = 20;
    for (int run = 0; run < runs; ++run) {
        QByteArray out;
        ASSERT_EQ(runClient("python3", {senderScript(), QString::number(server.port), "whole"}, &out), 0);
        const QJsonObject result = QJsonDocument::fromJson(out).object();
        if (result["answer"].toString().toLatin1() == tooLarge && result["ended"] == "closed")
            ++answered;
        else
            results += out;
    }
    EXPECT_EQ(answered, runs) << results.toStdString();
}

// After the answer, what the client still sends is dropped for a bounded time and amount only:
// a client that sends without pause, one that sends now and then, and one that holds the
// connection open in silence are cut off long before the silence limit, and the one handler
// serves the next client (the refusal of a head holds no handler at all).
TEST(RefusalDelivery, AClientThatGoesOnSendingIsCutOff)
{
    const int readTimeout = 15000;
    EchoHandler echo;
    TestServer server(&echo,
                      "readTimeout=" + QByteArray::number(readTimeout) + "\nmaxRequestSize=1000\nmaxThreads=1\n");
    for (const char* mode : {"flood", "trickle"}) {
        SCOPED_TRACE(mode);
        QByteArray out;
        ASSERT_EQ(runClient("python3", {senderScript(), QString::number(server.port), mode}, &out), 0);
        const QJsonObject result = QJsonDocument::fromJson(out).object();
        EXPECT_EQ(result["answer"].toString().toLatin1(), tooLarge) << out.toStdString();
        EXPECT_EQ(result["ended"], "reset") << out.toStdString();
        EXPECT_LT(result["seconds"].toDouble(), readTimeout / 2000.0) << out.toStdString();
        EXPECT_TRUE(TestEnv::waitFor([&] { return answerToNextClient(server.port) != "busy"; }, 5000));
    }

    QProcess silent;
    silent.start("python3", {senderScript(), QString::number(server.port), "silent"});
    ASSERT_TRUE(silent.waitForStarted(10000));
    ASSERT_TRUE(TestEnv::waitFor([&] { return silent.canReadLine(); }, 10000));
    const QJsonObject result = QJsonDocument::fromJson(silent.readLine()).object();
    EXPECT_EQ(result["answer"].toString().toLatin1(), tooLarge);
    EXPECT_EQ(result["ended"], "closed");
    // The refused connection lingers in the listener, not in the handler: the next client is
    // served at once.
    EXPECT_EQ(answerToNextClient(server.port).toStdString(), "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nGET /next");
    silent.kill();
    silent.waitForFinished();
}

}  // namespace
