// The listener serves on a thread of its own, never the thread that made it (the GUI thread in
// the service), and its socket keeps the longest queue of connections the system allows.
#include <gtest/gtest.h>

#include "ServerFixture.h"
#include "platform/eventloop/ListenBacklog.h"

namespace {

// curl runs while this thread waits for it without serving a single event: the connection is
// taken, its TLS handshake done and its request answered all the same.
TEST(ListenerThread, AnswersWhileTheThreadThatMadeItServesNoEvent)
{
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "HTTPS" : "HTTP");
        EchoHandler echo;
        TestServer server(&echo, tls ? TlsFiles::make().listenerKeys() : QByteArray());
        const QString port = QString::number(server.port);
        QStringList args = {"-sS", "--max-time", "20"};
        if (tls)
            args << "--cacert" << TlsFiles::make().cert << "--resolve"
                 << "localhost:" + port + ":127.0.0.1"
                 << "https://localhost:" + port + "/busy";
        else
            args << "http://127.0.0.1:" + port + "/busy";
        QByteArray out;
        QByteArray err;
        EXPECT_EQ(TestEnv::run("curl", args, &out, 30000, &err), 0) << err.toStdString();
        EXPECT_EQ(out, "GET /busy");
    }
}

// A burst of clients waits in the system's queue rather than being dropped by it.
TEST(ListenerThread, ListensWithTheSystemsLongestQueue)
{
    EchoHandler echo;
    TestServer server(&echo, "");
    QByteArray out;
    ASSERT_EQ(TestEnv::run("ss", {"-Hltn", "sport = :" + QString::number(server.port)}, &out), 0);
    // State, Recv-Q, Send-Q (for a listening socket: its queue's length), local and peer address.
    const QList<QByteArray> fields = out.simplified().split(' ');
    ASSERT_GE(fields.size(), 4) << out.toStdString();
    EXPECT_EQ(fields.at(2).toInt(), Platform::ListenBacklog::largest()) << out.toStdString();
    EXPECT_GT(Platform::ListenBacklog::largest(), 50);
}

}  // namespace
