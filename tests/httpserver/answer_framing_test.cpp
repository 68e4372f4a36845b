// What a client may ask about the framing of an answer: HEAD (the head of the answer alone) and
// "Expect: 100-continue" (go on before the body is sent), over real loopback sockets.
#include <gtest/gtest.h>

#include "ServerFixture.h"
#include "httpserver/HttpRequest.h"
#include "httpserver/HttpResponse.h"

namespace {

// Answers "/parts" in two pieces (chunked), "/refused" is refused on its head as the API
// refuses a foreign page, and any other path in one piece that names the path and the body.
class FramingHandler : public HttpRequestHandler {
public:
    bool acceptHead(HttpRequest& request, HttpResponse& response) override
    {
        if (request.getPath() != "/refused")
            return true;
        response.setHeader("Connection", "close");
        response.setStatus(403, "forbidden");
        response.write("403 forbidden", true);
        return false;
    }
    void service(HttpRequest& request, HttpResponse& response) override
    {
        response.setHeader("Content-Type", "text/plain");
        if (request.getPath() == "/parts") {
            response.write("first ", false);
            response.write("second", true);
            return;
        }
        response.write("body of " + request.getPath() + " (" + request.getBody() + ")", true);
    }
};

QByteArray headOf(const QByteArray& answer)
{
    const int end = answer.indexOf("\r\n\r\n");
    return end < 0 ? QByteArray() : answer.left(end + 4);
}

// The whole answer to one GET on a connection of its own.
QByteArray answerToGet(quint16 port, const QByteArray& path)
{
    TestClient client;
    if (!client.connect(port))
        return QByteArray();
    client.send("GET " + path + " HTTP/1.1\r\nConnection: close\r\n\r\n");
    client.waitForClose();
    return client.received;
}

// HEAD is answered with exactly the head that GET gets (its Content-Length or chunked coding
// included) and no body, so the next answer on the kept-alive connection is read where it
// begins.
TEST(AnswerFraming, HeadGetsTheHeadOfTheGetAnswerAndNoBody)
{
    FramingHandler handler;
    TestServer server(&handler, "readTimeout=20000\n");
    const QByteArray one = answerToGet(server.port, "/one");
    const QByteArray parts = answerToGet(server.port, "/parts");
    const QByteArray two = answerToGet(server.port, "/two");
    ASSERT_TRUE(one.startsWith("HTTP/1.1 200 OK\r\nContent-Length: 15\r\n")) << one.toStdString();
    ASSERT_TRUE(parts.contains("Transfer-Encoding: chunked\r\n")) << parts.toStdString();

    TestClient client;
    ASSERT_TRUE(client.connect(server.port));
    client.send("HEAD /one HTTP/1.1\r\n\r\nHEAD /parts HTTP/1.1\r\n\r\nGET /two HTTP/1.1\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(client.waitForClose());
    EXPECT_EQ(client.received.toStdString(), (headOf(one) + headOf(parts) + two).toStdString());
}

// A client that waits for "100 Continue" hears it as soon as the head is accepted, before it
// sends a byte of the body; a head that is refused gets its final answer instead.
TEST(AnswerFraming, ExpectContinueIsAnsweredOnTheHead)
{
    struct Case {
        const char* name;
        QByteArray head;
        QByteArray interim;  // empty: the final answer comes at once
        QByteArray answer;
    };
    const QByteArray go = "HTTP/1.1 100 Continue\r\n\r\n";
    const Case table[] = {
        {"accepted", "POST /up HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n", go,
         "body of /up (hello)"},
        {"in another case, in a list", "POST /up HTTP/1.1\r\nExpect: foo, 100-Continue\r\nContent-Length: 5\r\n\r\n",
         go, "body of /up (hello)"},
        {"refused on its head", "POST /refused HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n", "",
         "HTTP/1.1 403 forbidden"},
        {"over the size limit", "POST /up HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 5000\r\n\r\n", "",
         "HTTP/1.1 413 entity too large"},
    };
    FramingHandler handler;
    TestServer server(&handler, "readTimeout=20000\nmaxRequestSize=1000\n");
    for (const Case& c : table) {
        SCOPED_TRACE(c.name);
        TestClient client;
        ASSERT_TRUE(client.connect(server.port));
        client.send(c.head);
        // Nothing of the body is sent before something is heard.
        ASSERT_TRUE(client.waitUntil([](const QByteArray& d) { return d.contains("\r\n\r\n"); }));
        if (c.interim.isEmpty()) {
            EXPECT_FALSE(client.received.contains("100 Continue")) << client.received.toStdString();
            EXPECT_TRUE(client.received.startsWith(c.answer)) << client.received.toStdString();
            EXPECT_TRUE(client.waitForClose());
            continue;
        }
        EXPECT_EQ(client.received, c.interim);
        client.send("hello");
        EXPECT_TRUE(client.waitUntil([&c](const QByteArray& d) { return d.endsWith(c.answer); }));
        EXPECT_TRUE(client.received.startsWith(c.interim + "HTTP/1.1 200 OK\r\n")) << client.received.toStdString();
    }
}

}  // namespace
