// Bytes on the wire between the connection handler's socket and real clients: large answers
// that the system cannot take at once, and requests followed at once by the client's end.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include "ServerFixture.h"
#include "httpserver/HttpRequest.h"
#include "httpserver/HttpResponse.h"

namespace {

// Answers "/big" with a large body in pieces of several sizes, each byte telling its place.
class BigAnswerHandler : public HttpRequestHandler {
public:
    static QByteArray body()
    {
        QByteArray bytes(6 * 1024 * 1024 + 17, '\0');
        for (int i = 0; i < bytes.size(); ++i)
            bytes[i] = char((i * 7 + i / 251) & 0xff);
        return bytes;
    }
    void service(HttpRequest& request, HttpResponse& response) override
    {
        if (request.getPath() != "/big") {
            response.write(request.getPath(), true);
            return;
        }
        static const QByteArray bytes = body();
        response.setHeader("Content-Length", bytes.size());
        const int pieces[] = {1, 300, 70000, 5000, 1 << 20};
        int offset = 0;
        for (int i = 0; offset < bytes.size(); ++i) {
            const int n = qMin(pieces[i % 5], bytes.size() - offset);
            response.write(bytes.mid(offset, n), offset + n == bytes.size());
            offset += n;
        }
    }
};

class ConnectionTransfer : public ::testing::TestWithParam<bool> {};

// The client takes nothing for a while, so that the server's sends are cut short and must
// be resumed (over TLS with exactly the bytes OpenSSL was given), then reads it all.
TEST_P(ConnectionTransfer, ALargeAnswerToALateReaderArrivesWholeAndTheConnectionGoesOn)
{
    const bool tls = GetParam();
    BigAnswerHandler handler;
    TestServer server(&handler, tls ? TlsFiles::make().listenerKeys() : QByteArray());
    TestClient client;
    client.socket.setReadBufferSize(4096);
    ASSERT_TRUE(tls ? client.connectTls(server.port, TlsFiles::make().cert) : client.connect(server.port));
    client.send("GET /big HTTP/1.1\r\n\r\n");
    TestEnv::processEventsFor(400);
    client.socket.setReadBufferSize(0);

    const QByteArray body = BigAnswerHandler::body();
    const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n";
    ASSERT_TRUE(client.waitForBytes(head.size() + body.size(), 20000)) << client.received.size();
    EXPECT_TRUE(client.received.startsWith(head));
    EXPECT_TRUE(client.received.mid(head.size()) == body) << "the body arrived changed";

    client.received.clear();
    client.send("GET /next HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(client.waitUntil([](const QByteArray& d) { return d.endsWith("/next"); }));
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, ConnectionTransfer, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "tls" : "plain"; });

// A client that sends its request and ends its side of the connection at once still gets
// the answer: what came before the end is served before the end is handled.
TEST(ConnectionTransfer, ARequestFollowedByTheClientsEndIsAnswered)
{
    EchoHandler echo;
    TestServer server(&echo, "");
    TestClient client;
    ASSERT_TRUE(client.connect(server.port));
    client.send("GET /last HTTP/1.1\r\n\r\n");
    ASSERT_EQ(::shutdown(int(client.socket.socketDescriptor()), SHUT_WR), 0);
    EXPECT_TRUE(client.waitUntil([](const QByteArray& d) { return d.endsWith("GET /last"); }));
    EXPECT_TRUE(client.waitForClose());
}

}  // namespace
