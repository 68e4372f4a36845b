// A connection that ends with an answer is not read any further: whatever the client sent
// behind a refused, broken, oversized or closing request is never served. Plain and TLS.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <atomic>

#include "ServerFixture.h"
#include "httpserver/HttpRequest.h"
#include "httpserver/HttpResponse.h"

namespace {

// Echoes method and path; refuses every head whose path starts with "/refuse" (as the
// router refuses a foreign origin) and counts the requests it served.
class GateHandler : public HttpRequestHandler {
public:
    // Returning false tells the caller that the answer is already written, so service() is never
    // reached for this head and served stays as it was.
    bool acceptHead(HttpRequest& request, HttpResponse& response) override
    {
        if (!request.getPath().startsWith("/refuse"))
            return true;
        response.setHeader("Connection", "close");
        // "403 forbidden" is 3 + 1 + 9 = 13 bytes; the length has to follow the text written
        // below, as the expected answer in the table spells out both.
        response.setHeader("Content-Length", 13);
        response.setStatus(403, "forbidden");
        response.write("403 forbidden", true);
        return false;
    }
    void service(HttpRequest& request, HttpResponse& response) override
    {
        ++served;
        if (request.getPath() == "/closing") {
            // A response without a length ends the connection after its body.
            response.setHeader("Connection", "close");
            response.write("closing", true);
            return;
        }
        response.write(request.getMethod() + ' ' + request.getPath(), true);
    }
    // Atomic because the test thread reads it while the server still exists and requests may be
    // served on other threads.
    std::atomic<int> served{0};
};

// Both limits are small so that short requests can pass them: a 1200 byte header value is over the
// first, and a multipart body may grow beyond it up to the second.
constexpr qint32 maxRequestSize = 1000;
constexpr qint32 maxMultiPartSize = 2000;

// Sent behind every case. Were it served, a second status line would arrive and served would be
// one too high.
const QByteArray second = "GET /second HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
// Neither refusal carries a Content-Length, so only the close of the connection tells the client
// where the text ends.
const QByteArray tooLarge = "HTTP/1.1 413 entity too large\r\nConnection: close\r\n\r\n413 Entity too large\r\n";
const QByteArray badRequest = "HTTP/1.1 400 bad request\r\nConnection: close\r\n\r\n400 bad request\r\n";

// With announced left at -1 the Content-Length is the true size of the body. Any value from 0 up
// is announced as it is, so multipart(QByteArray(), 5000) promises 5000 bytes and sends none of
// them.
QByteArray multipart(const QByteArray& body, qint64 announced = -1)
{
    return "POST /up HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=B\r\nContent-Length: " +
           QByteArray::number(announced >= 0 ? announced : body.size()) + "\r\n\r\n" + body;
}

// A multipart request whose body is below the multipart limit, but not with its head.
QByteArray headAndBodyOverMultipartLimit()
{
    // Searches for the smallest value that takes the sum over the limit. The head is 90 bytes
    // here, so the loop ends at n = 1909: 90 + 1909 + 2 = 2001, while the body with its 58 bytes
    // of framing is 1967 and still below 2000.
    for (int n = 1000;; ++n) {
        const QByteArray body =
            "--B\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\n" + QByteArray(n, 'v') + "\r\n--B--\r\n";
        const QByteArray request = multipart(body);
        const int head = request.size() - body.size();
        if (head + n + 2 > maxMultiPartSize) {
            // Keeps the case honest: if the framing grew until the body alone reached the limit,
            // the refusal would no longer prove that the head is counted too.
            EXPECT_LT(body.size(), maxMultiPartSize);
            return request;
        }
    }
}

struct EndCase {
    const char* name;
    QByteArray sent;    // followed by `second` in the same write
    QByteArray answer;  // the one answer expected, whole
    int served;         // requests that reached service()
};

const std::vector<EndCase>& endCases()
{
    // Two entries depend on exact sizes. The body "--B\r\n" plus 1995 bytes is exactly 2000, which
    // shows that reaching the multipart limit is already too much. The request with a NUL is given
    // its length, 50, because a QByteArray made from a plain literal would end at the NUL; change
    // the text and the number must change with it.
    static const std::vector<EndCase> table = {
        {"broken request line", "garbage\r\n", tooLarge, 0},
        {"head over its budget", "GET / HTTP/1.1\r\nX-Big: " + QByteArray(4100, 'a') + "\r\n\r\n", tooLarge, 0},
        {"running size over the request limit", "GET / HTTP/1.1\r\nX-Pad: " + QByteArray(1200, 'p') + "\r\n\r\n",
         tooLarge, 0},
        {"announced body too large", "POST / HTTP/1.1\r\nContent-Length: 5000\r\n\r\n", tooLarge, 0},
        {"announced multipart body too large", multipart(QByteArray(), 5000), tooLarge, 0},
        {"multipart body reaching the multipart limit", multipart("--B\r\n" + QByteArray(maxMultiPartSize - 5, 'm')),
         tooLarge, 0},
        {"multipart head and body over the multipart limit", headAndBodyOverMultipartLimit(), tooLarge, 0},
        {"body in a transfer coding", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
         "HTTP/1.1 501 not implemented\r\nConnection: close\r\n\r\n501 not implemented\r\n", 0},
        {"head refused by the request handler", "POST /refuse HTTP/1.1\r\nContent-Length: 4\r\n\r\nbody",
         "HTTP/1.1 403 forbidden\r\nConnection: close\r\nContent-Length: 13\r\n\r\n403 forbidden", 0},
        {"request asking to close", "GET /first HTTP/1.1\r\nConnection: close\r\n\r\n",
         "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nGET /first", 1},
        {"response that closes the connection", "GET /closing HTTP/1.1\r\n\r\n",
         "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nclosing", 1},
        {"close among the connection tokens", "GET /first HTTP/1.1\r\nConnection: keep-alive, Close\r\n\r\n",
         "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nGET /first", 1},
        {"NUL in a header value", QByteArray("GET /x HTTP/1.1\r\nOrigin: https://allowed\0.evil\r\n\r\n", 50),
         badRequest, 0},
        {"control byte in a header value", "GET /x HTTP/1.1\r\nHost: 127.0.0.1\x01\r\n\r\n", badRequest, 0},
        {"DEL in a header value before a body", "POST /x HTTP/1.1\r\nX-Note: a\x7f\r\nContent-Length: 4\r\n\r\nbody",
         badRequest, 0},
    };
    return table;
}

// The parameter is a row of endCases() and whether the connection uses TLS.
class ConnectionEnd : public ::testing::TestWithParam<std::tuple<size_t, bool>> {};

TEST_P(ConnectionEnd, OneAnswerAndTheConnectionIsClosed)
{
    const EndCase& c = endCases().at(std::get<0>(GetParam()));
    const bool tls = std::get<1>(GetParam());
    GateHandler handler;
    const QByteArray keys = "readTimeout=5000\nmaxRequestSize=" + QByteArray::number(maxRequestSize) +
                            "\nmaxMultiPartSize=" + QByteArray::number(maxMultiPartSize) + "\n" +
                            (tls ? TlsFiles::make().listenerKeys() : QByteArray());
    TestServer server(&handler, keys);
    // Makes sure the listener really runs in the mode asked for, or a TLS case could pass without
    // testing TLS.
    ASSERT_EQ(server.pool()->tlsEnabled(), tls);
    TestClient client;
    if (tls)
        ASSERT_TRUE(client.connectTls(server.port, TlsFiles::make().cert));
    else
        ASSERT_TRUE(client.connect(server.port));
    // One write for both requests, so the second can already lie in the server's buffers when the
    // first is answered.
    client.send(c.sent + second);
    EXPECT_TRUE(client.waitForClose()) << client.received.toStdString();
    // Gives late bytes time to come in and collects them, so that an answer sent after the
    // expected one still spoils the comparison below.
    TestEnv::processEventsFor(100);
    client.received += client.socket.readAll();
    EXPECT_EQ(client.received.toStdString(), c.answer.toStdString());
    EXPECT_EQ(client.received.count("HTTP/1.1 "), 1);
    EXPECT_EQ(handler.served, c.served);
}

// Range leaves out its end, so the rows run from 0 to size - 1, and Combine runs each of them
// plain and over TLS.
INSTANTIATE_TEST_SUITE_P(Cases, ConnectionEnd,
                         ::testing::Combine(::testing::Range<size_t>(0, endCases().size()), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<size_t, bool>>& info) {
                             std::string name = endCases().at(std::get<0>(info.param)).name;
                             // GoogleTest takes only letters, digits and underscores in these
                             // names: "broken request line" becomes "broken_request_line_plain".
                             // The names must also stay distinct after this.
                             for (char& ch : name)
                                 if (!isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name + (std::get<1>(info.param) ? "_tls" : "_plain");
                         });

// A refused head is answered at once: the body it announces is neither waited for nor read.
TEST(ConnectionEnd, ARefusedHeadIsAnsweredWithoutItsBody)
{
    GateHandler handler;
    // The read timeout is twice the 10 seconds the client waits below, so a connection closed only
    // by that timeout cannot pass for a prompt answer.
    TestServer server(&handler, "readTimeout=20000\n");
    TestClient client;
    ASSERT_TRUE(client.connect(server.port));
    QElapsedTimer clock;
    clock.start();
    // Only 1000 of the 150000000 announced bytes are ever sent; a server that waited for the rest
    // would not close in time.
    client.send("POST /refuse HTTP/1.1\r\nContent-Length: 150000000\r\n\r\n" + QByteArray(1000, 'x'));
    EXPECT_TRUE(client.waitForClose(10000));
    EXPECT_LT(clock.elapsed(), 10000);
    EXPECT_TRUE(client.received.startsWith("HTTP/1.1 403 forbidden\r\n")) << client.received.toStdString();
    EXPECT_EQ(handler.served, 0);
}

}  // namespace
