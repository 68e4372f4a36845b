// The forwarding form of requests and responses: a wire format between two copies of the
// program. The expected bytes are assembled here by hand (32-bit big-endian lengths,
// 0xFFFFFFFF for a null byte array), independently of Qt's data stream.
#include <gtest/gtest.h>

#include <QBuffer>

#include "FeedDevice.h"
#include "channels/PayloadStreamer.h"
#include "httpserver/HttpRequest.h"
#include "httpserver/HttpResponse.h"

namespace {

// Builds the expected bytes field by field; each call returns the object, so that a whole message
// reads as one chain in wire order.
class Bytes {
public:
    Bytes& u32(quint32 v)
    {
        // Highest byte first: 201 is 0xc9 and gives 00 00 00 c9.
        for (int shift = 24; shift >= 0; shift -= 8)
            data.append(char((v >> shift) & 0xff));
        return *this;
    }
    Bytes& u8(quint8 v)
    {
        data.append(char(v));
        return *this;
    }
    // An empty text gives the length 0 and no bytes, which is not the same on the wire as null().
    // The text ends at its first NUL, so this cannot express an array that contains one.
    Bytes& array(const char* text)
    {
        const QByteArray bytes(text);
        u32(quint32(bytes.size()));
        data.append(bytes);
        return *this;
    }
    Bytes& null() { return u32(0xffffffffu); }
    std::vector<uint8_t> vector() const { return {data.begin(), data.end()}; }

private:
    QByteArray data;
};

// Compared as spaced hex text, so that a failed check shows which byte differs.
std::string hex(const std::vector<uint8_t>& v)
{
    return QByteArray(reinterpret_cast<const char*>(v.data()), int(v.size())).toHex(' ').toStdString();
}

// The ASSERT leaves only this helper on failure; the test that called it runs on with the request
// as it is.
void feedAll(HttpRequest& request, const QByteArray& raw)
{
    feedWhole(request, raw);
    ASSERT_EQ(request.getStatus(), HttpRequest::Complete);
}

// The count in front of the headers counts values, not names: X-B twice, Host and Content-Length
// make 4. The Cookie header and the query of the path do not appear in the form.
TEST(ForwardingForm, RequestLayout)
{
    HttpRequest request{HttpRequest::Limits()};
    feedAll(request,
            "POST /submit?x=1 HTTP/1.1\r\nX-B: 1\r\nHost: a\r\nCookie: s=1\r\nX-B: 2\r\n"
            "Content-Length: 3\r\n\r\nabc");
    PayloadStreamer out;
    request.writeTo(out);
    // Names from last to first in byte order, one name's values oldest first; no cookie.
    const auto expected = Bytes()
                              .array("POST")
                              .array("/submit")
                              .array("HTTP/1.1")
                              .u32(4)
                              .array("X-B")
                              .array("1")
                              .array("X-B")
                              .array("2")
                              .array("Host")
                              .array("a")
                              .array("Content-Length")
                              .array("3")
                              .array("abc")
                              .vector();
    EXPECT_EQ(hex(out.payload()), hex(expected));

    HttpRequest bodiless{HttpRequest::Limits()};
    feedAll(bodiless, "GET / HTTP/1.0\r\n\r\n");
    PayloadStreamer out2;
    bodiless.writeTo(out2);
    // Without headers the count is still written, as 0, and a request that had no body carries a
    // null array rather than an empty one.
    EXPECT_EQ(hex(out2.payload()), hex(Bytes().array("GET").array("/").array("HTTP/1.0").u32(0).null().vector()));
}

TEST(ForwardingForm, ResponseLayout)
{
    // Without a device the response only collects what is set, which is all that writeTo() needs.
    HttpResponse response(nullptr);
    response.setStatus(201, "Created");
    response.setHeader("Content-Type", "text/plain");
    response.setHeader("A", "1");
    response.setCookie(HttpCookie("sid", "abc", 0, "/", QByteArray(), QByteArray(), false));
    // Tells null from empty in one cookie: the value "" must travel as length 0, the unset path as
    // 0xFFFFFFFF.
    response.setCookie(HttpCookie("b", "", 5, QByteArray(), "c", "d", true));
    response.setBody("hi");
    PayloadStreamer out;
    response.writeTo(out);
    // Headers and cookies both go from last to first in byte order, so Content-Type stands before
    // A and sid before b, each group behind its own count. Every cookie is preceded by its key in
    // the map and then repeats it as its own name. The body comes last, without a Content-Length
    // among the headers.
    const auto expected = Bytes()
                              .u32(201)
                              .array("Created")
                              .u32(2)
                              .array("Content-Type")
                              .array("text/plain")
                              .array("A")
                              .array("1")
                              .u32(2)
                              // "sid": name, then name value comment domain maxAge path secure version
                              .array("sid")
                              .array("sid")
                              .array("abc")
                              .null()
                              .null()
                              .u32(0)
                              .array("/")
                              .u8(0)
                              .u32(1)
                              .array("b")
                              .array("b")
                              .array("")
                              .array("c")
                              .array("d")
                              .u32(5)
                              .null()
                              .u8(1)
                              .u32(1)
                              .array("hi")
                              .vector();
    EXPECT_EQ(hex(out.payload()), hex(expected));
}

TEST(ForwardingForm, ResponseTravelsAndIsSentByTheReceiver)
{
    // Plays the side that produces the answer: it has no client, and its form is handed to a
    // second response that has a device.
    HttpResponse collected(nullptr);
    collected.setStatus(202, "Accepted");
    collected.setHeader("Content-Type", "application/json");
    collected.setCookie(HttpCookie("k", "v", 0, QByteArray(), QByteArray(), QByteArray(), false));
    collected.setBody("{}");
    PayloadStreamer out;
    collected.writeTo(out);

    QByteArray wire;
    QBuffer device(&wire);
    device.open(QIODevice::WriteOnly);
    HttpResponse real(&device);
    PayloadStreamer in(out.payload());
    real.readFrom(in);
    // The receiver takes over status, headers and cookies, but sends nothing until the body is
    // written. Writing it in one piece, marked as the last, lets the Content-Length of 2 be added,
    // which the collecting side never set.
    real.write(real.getBody(), true);
    EXPECT_EQ(wire.toStdString(),
              "HTTP/1.1 202 Accepted\r\nContent-Length: 2\r\nContent-Type: application/json\r\n"
              "Set-Cookie: k=v; Version=1\r\n\r\n{}");
}

// Streams from the other side are read back and written again unchanged, nulls included.
TEST(ForwardingForm, ForeignStreamsRoundTripByteForByte)
{
    // Uses values a parser would hardly produce, a null method, an empty version and a header with
    // a null value, to show that reading does not tidy them up.
    const auto request = Bytes()
                             .null()
                             .array("/x?a=1")
                             .array("")
                             .u32(3)
                             .array("b")
                             .null()
                             .array("a")
                             .array("1")
                             .array("a")
                             .array("2")
                             .array("body")
                             .vector();
    PayloadStreamer in(request);
    HttpRequest rebuilt{HttpRequest::Limits()};
    rebuilt.readFrom(in);
    // Names are found whatever their case, and the newest value comes first, the reverse of the
    // order on the wire, where "1" precedes "2". The writer has to turn this around again for the
    // bytes to match.
    EXPECT_EQ(rebuilt.getHeaderValues("A"), (QList<QByteArray>{"2", "1"}));
    PayloadStreamer out;
    rebuilt.writeTo(out);
    // The query has left the path when the parameters were collected again.
    const auto expected = Bytes()
                              .null()
                              .array("/x")
                              .array("")
                              .u32(3)
                              .array("b")
                              .null()
                              .array("a")
                              .array("1")
                              .array("a")
                              .array("2")
                              .array("body")
                              .vector();
    EXPECT_EQ(hex(out.payload()), hex(expected));

    // The cookie is stored under the key "n" while its own name is null, so the key must be kept
    // apart from the name. Its age 0xfffffffe is -2 as a signed number and must come back as the
    // same four bytes.
    const auto response = Bytes()
                              .u32(500)
                              .null()
                              .u32(1)
                              .array("X")
                              .null()
                              .u32(1)
                              .array("n")
                              .null()
                              .array("")
                              .null()
                              .null()
                              .u32(0xfffffffeu)
                              .null()
                              .u8(0)
                              .u32(0)
                              .null()
                              .vector();
    PayloadStreamer rin(response);
    HttpResponse r(nullptr);
    r.readFrom(rin);
    PayloadStreamer rout;
    r.writeTo(rout);
    EXPECT_EQ(hex(rout.payload()), hex(response));
}

// A forwarded request is read under the limits of one from the listener: its head is decided
// before a byte of the body is taken in, and what the parser would refuse is refused, with the
// listener's status.
TEST(ForwardingForm, RequestsAreReadUnderTheListenersLimits)
{
    // The multipart limit is the lower one here, so a body of 6000 bytes is refused as multipart
    // although it would fit under the general limit of 10000.
    HttpRequest::Limits limits;
    limits.maxRequestSize = 10000;
    limits.maxMultiPartSize = 5000;
    // Writes the header count from the list itself, so each case is a well-formed stream and is
    // refused for its content, not for being cut short.
    const auto form = [](const std::vector<std::pair<const char*, QByteArray>>& headers, const QByteArray& body) {
        Bytes bytes;
        bytes.array("POST").array("/captureSignature").array("HTTP/1.1").u32(quint32(headers.size()));
        for (const auto& header : headers)
            bytes.array(header.first).array(header.second.constData());
        return bytes.array(body.constData()).vector();
    };
    // Leaves 200 bytes of the budget for the request line and the header's name. Another value of
    // 300 bytes then takes the head at least 100 bytes over it.
    const QByteArray fitting(HttpRequest::headerBudget - 200, 'v');
    // In the two cases whose body is too large no Content-Length announces it, so the head passes
    // and the refusal comes only with the body. The 700 small headers would be 4200 bytes as
    // header lines, well below maxRequestSize, so it is a limit on the head itself that stops
    // them.
    const struct {
        const char* name;
        std::vector<std::pair<const char*, QByteArray>> headers;
        QByteArray body;
        int refusal;  // 0: complete
        bool onHead;  // refused before the body is read
    } cases[] = {
        {"plain", {{"Content-Type", "application/json"}}, "{}", 0, false},
        {"head at the budget", {{"X-Long", fitting}}, "{}", 0, false},
        {"head over the budget", {{"X-Long", fitting}, {"X-More", QByteArray(300, 'w')}}, "{}", 413, true},
        {"many small headers", std::vector<std::pair<const char*, QByteArray>>(700, {"A", "1"}), "", 413, true},
        {"control byte", {{"X-Bad", "a\x01b"}}, "", 400, true},
        {"blank in a name", {{"Content-Length ", "2"}}, "{}", 413, true},
        {"transfer coding", {{"Transfer-Encoding", "chunked"}}, "", 501, true},
        {"broken length", {{"Content-Length", "2x"}}, "{}", 413, true},
        {"two lengths", {{"Content-Length", "2"}, {"Content-Length", "3"}}, "{}", 413, true},
        {"body at the limit", {}, QByteArray(9000, 'b'), 0, false},
        {"body over the limit", {}, QByteArray(10000, 'b'), 413, false},
        {"multipart over its limit",
         {{"Content-Type", "multipart/form-data; boundary=x"}},
         QByteArray(6000, 'b'),
         413,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> bytes = form(c.headers, c.body);
        PayloadStreamer in(bytes);
        HttpRequest request{limits};
        request.readHeadFrom(in);
        // A head that is accepted leaves the request waiting for its body, even when that body
        // turns out to be empty.
        EXPECT_EQ(request.getStatus(), c.onHead ? HttpRequest::Aborted : HttpRequest::ReadingBody);
        // Called after a refused head as well: the request must then stay aborted and take in
        // nothing of the body.
        request.readBodyFrom(in);
        EXPECT_EQ(request.getStatus(), c.refusal == 0 ? HttpRequest::Complete : HttpRequest::Aborted);
        if (c.refusal != 0) {
            EXPECT_EQ(request.refusalStatus(), c.refusal);
            // A refused request keeps no part of its body, also when the refusal came while the
            // body was being read.
            EXPECT_TRUE(request.getBody().isEmpty());
        } else {
            EXPECT_EQ(request.getBody(), c.body);
        }
    }
}

// A form body becomes parameters only once the head is decided and the body read.
TEST(ForwardingForm, FormParametersComeWithTheBody)
{
    const auto bytes = Bytes()
                           .array("POST")
                           .array("/captureSignature?q=1")
                           .array("HTTP/1.1")
                           .u32(1)
                           .array("Content-Type")
                           .array("application/x-www-form-urlencoded")
                           .array("a=1&b=2")
                           .vector();
    PayloadStreamer in(bytes);
    HttpRequest request{HttpRequest::Limits()};
    // The path has already lost its query at this point, yet q is not to be seen as a parameter:
    // those of the query and of the form both appear once readBodyFrom() is done.
    request.readHeadFrom(in);
    EXPECT_EQ(request.getPath(), "/captureSignature");
    EXPECT_TRUE(request.getAllParameters().isEmpty());
    request.readBodyFrom(in);
    EXPECT_EQ(request.getStatus(), HttpRequest::Complete);
    EXPECT_EQ(request.getParameter("a"), "1");
    EXPECT_EQ(request.getParameter("b"), "2");
    EXPECT_EQ(request.getParameter("q"), "1");
}

TEST(ForwardingForm, TruncatedStreamsLeaveTheMapsEmpty)
{
    // The count promises 1000 headers and the stream ends after one. That complete pair is dropped
    // too, so nobody works with half a head, while the method, read before the headers, remains.
    const auto cut = Bytes().array("GET").array("/").array("HTTP/1.1").u32(1000).array("A").array("1").vector();
    PayloadStreamer in(cut);
    HttpRequest request{HttpRequest::Limits()};
    request.readFrom(in);
    EXPECT_TRUE(request.getAllHeaders().isEmpty());
    EXPECT_EQ(request.getMethod(), "GET");

    // The same for a response: two headers are announced, one is there, and none is kept.
    const auto cutResponse = Bytes().u32(200).array("OK").u32(2).array("A").array("1").vector();
    PayloadStreamer rin(cutResponse);
    HttpResponse response(nullptr);
    response.readFrom(rin);
    EXPECT_TRUE(response.headerMap().isEmpty());
}

}  // namespace
