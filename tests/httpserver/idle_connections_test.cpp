// Connections that ask nothing: kept-alive connections idling between requests give their
// handler to a new request when every handler is busy, and an HTTPS connection that does not do
// its TLS handshake is closed soon.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "ServerFixture.h"
#include "httpserver/HttpConnectionHandler.h"

namespace {

// Ten connections each asked once and keep their connection, as a page's fetches do, and hold
// every handler; a page that comes beside them is answered every time. The connection whose
// handler it takes is not closed but waits in the listener, and is served again like the rest.
TEST(IdleConnections, TenKeptAliveConnectionsLeaveRoomForAPage)
{
    EchoHandler echo;
    TestServer server(&echo, "readTimeout=20000\nmaxThreads=10\n");
    std::vector<std::unique_ptr<TestClient>> idle;
    for (int i = 0; i < 10; ++i) {
        idle.push_back(std::make_unique<TestClient>());
        ASSERT_TRUE(idle.back()->connect(server.port));
        idle.back()->send("GET /idle HTTP/1.1\r\n\r\n");
        ASSERT_TRUE(idle.back()->waitForBytes(okReply("GET /idle").size()));
    }
    ASSERT_EQ(server.pool()->handlerCount(), 10);

    for (int i = 0; i < 40; ++i) {
        SCOPED_TRACE(i);
        TestClient page;
        ASSERT_TRUE(page.connect(server.port));
        page.send("GET /page HTTP/1.1\r\nConnection: close\r\n\r\n");
        EXPECT_TRUE(page.waitForClose());
        EXPECT_EQ(page.received, okReply("GET /page"));
    }
    for (size_t i = 0; i < idle.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(idle[i]->isOpen());
        EXPECT_EQ(idle[i]->received, okReply("GET /idle"));
        idle[i]->received.clear();
        idle[i]->send("GET /again HTTP/1.1\r\n\r\n");
        EXPECT_TRUE(idle[i]->waitForBytes(okReply("GET /again").size()));
        EXPECT_EQ(idle[i]->received, okReply("GET /again"));
    }
}

// On HTTPS a connection must do its handshake soon after it is accepted: one that sends
// nothing, or a hello that never ends, is closed long before "readTimeout".
TEST(IdleConnections, AConnectionWithoutATlsHandshakeIsClosedSoon)
{
    struct Case {
        const char* name;
        QByteArray sent;
    };
    const Case table[] = {
        {"nothing sent", ""},
        {"the start of a hello", QByteArray("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11)},
        {"plain HTTP", "GET /version HTTP/1.1\r\n"},
    };
    EchoHandler echo;
    TestServer server(&echo, "readTimeout=30000\nmaxThreads=10\n" + TlsFiles::make().listenerKeys());
    ASSERT_TRUE(server.pool()->tlsEnabled());
    for (const Case& c : table) {
        SCOPED_TRACE(c.name);
        TestClient raw;
        ASSERT_TRUE(raw.connect(server.port));
        if (!c.sent.isEmpty())
            raw.send(c.sent);
        EXPECT_TRUE(raw.waitForClose(20000));
    }
    // A client that speaks TLS is served as before.
    TestClient tls;
    ASSERT_TRUE(tls.connectTls(server.port, TlsFiles::make().cert));
    tls.send("GET /tls HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(tls.waitForBytes(okReply("GET /tls").size()));
    EXPECT_EQ(tls.received, okReply("GET /tls"));
}

}  // namespace
