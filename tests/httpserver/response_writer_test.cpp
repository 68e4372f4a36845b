// The response writer: exact bytes on the wire for each way of writing a body.
#include <gtest/gtest.h>

#include <QBuffer>
#include <functional>

#include "httpserver/HttpResponse.h"

namespace {

// One row of the table: act runs on a fresh response over an in-memory device, and everything that
// reached the device must equal expected, head and body together.
struct WriteCase {
    const char* name;
    // Has to write the last part itself or call something that does, since lastPartSent() is
    // checked after it for every row.
    std::function<void(HttpResponse&)> act;
    QByteArray expected;
    // False where only the end of the connection marks the end of the body.
    bool deviceStaysOpen;
};

// 26 letters, so the chunk size must appear as hexadecimal 1a; a decimal size would show.
const QByteArray alphabet = "abcdefghijklmnopqrstuvwxyz";

// The table is built on the first call and then shared, so an index means the same row to the test
// and to its name generator.
const std::vector<WriteCase>& cases()
{
    static const std::vector<WriteCase> table = {
        {"one last part gets a Content-Length", [](HttpResponse& r) { r.write("hello", true); },
         "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", true},
        {"nothing written but the closing empty part", [](HttpResponse& r) { r.write(QByteArray(), true); },
         "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", true},
        {"parts switch to chunked encoding",
         [](HttpResponse& r) {
             r.write(alphabet, false);
             // Must leave no trace: a chunk of size 0 would end the body before "xy".
             r.write(QByteArray(), false);
             r.write("xy", true);
         },
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1a\r\n" + alphabet + "\r\n2\r\nxy\r\n0\r\n\r\n", true},
        {"a service's reply goes whole with its length",
         [](HttpResponse& r) {
             r.setHeader("Content-Type", "application/json");
             r.setStatus(200, "OK");
             r.write("{\"error\":1}", true);
         },
         "HTTP/1.1 200 OK\r\nContent-Length: 11\r\nContent-Type: application/json\r\n\r\n{\"error\":1}", true},
        {"Connection close sends the body raw and closes",
         [](HttpResponse& r) {
             r.setHeader("Connection", "close");
             // Neither a length nor chunks here: both parts go out as they are, and closing the
             // device ends the body.
             r.write("abc", false);
             r.write("def", true);
         },
         "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nabcdef", false},
        {"Connection CLOSE is not close",
         [](HttpResponse& r) {
             // The value is compared with its case, so this response is framed by length and the
             // device stays open.
             r.setHeader("Connection", "CLOSE");
             r.write("abc", true);
         },
         "HTTP/1.1 200 OK\r\nConnection: CLOSE\r\nContent-Length: 3\r\n\r\nabc", true},
        {"a Content-Length of the handler is kept",
         [](HttpResponse& r) {
             // Matches the 2 + 2 bytes written below. With the length known, a first part that
             // isn't the last doesn't switch to chunks.
             r.setHeader("Content-Length", 4);
             r.write("ab", false);
             r.write("cd", true);
         },
         "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nabcd", true},
        {"another transfer coding sends raw and closes",
         [](HttpResponse& r) {
             r.setHeader("Transfer-Encoding", "gzip");
             r.write("zz", true);
         },
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\nzz", false},
        {"headers and cookies in byte order of their names",
         [](HttpResponse& r) {
             r.setStatus(404, "not found");
             // Set first but sent last: 'x' (0x78) sorts after the capitals.
             r.setHeader("x-lower", "3");
             r.setHeader("Content-Type", "text/plain");
             r.setHeader("Access-Control-Allow-Origin", "http://localhost");
             // A Max-Age of 0 and empty fields are left out of the line.
             r.setCookie(HttpCookie("zeta", "2", 0, "/", QByteArray(), QByteArray(), false));
             r.setCookie(HttpCookie("alpha", "1", 60, QByteArray(), QByteArray(), QByteArray(), true));
             // A cookie without a name produces no Set-Cookie line.
             r.setCookie(HttpCookie());
             r.write("x", true);
         },
         "HTTP/1.1 404 not found\r\nAccess-Control-Allow-Origin: http://localhost\r\nContent-Length: 1\r\n"
         "Content-Type: text/plain\r\nx-lower: 3\r\nSet-Cookie: alpha=1; Max-Age=60; Secure; Version=1\r\n"
         "Set-Cookie: zeta=2; Path=/; Version=1\r\n\r\nx",
         true},
        {"headers set after the head are not sent",
         [](HttpResponse& r) {
             // This sends the head, so the header set next comes too late.
             r.write("a", false);
             r.setHeader("X-Late", "1");
             r.write("b", true);
         },
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n1\r\nb\r\n0\r\n\r\n", true},
        {"redirect", [](HttpResponse& r) { r.redirect("/elsewhere"); },
         "HTTP/1.1 303 See Other\r\nContent-Length: 8\r\nLocation: /elsewhere\r\n\r\nRedirect", true},
        {"line breaks in header values cannot start new headers",
         [](HttpResponse& r) {
             // CR and LF each become a space, hence the two spaces expected before "Set-Cookie",
             // which stays part of the Location value.
             r.setHeader("Location", "/a\r\nSet-Cookie: evil=1");
             r.write(QByteArray(), true);
         },
         "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nLocation: /a  Set-Cookie: evil=1\r\n\r\n", true},
    };
    return table;
}

class ResponseWrite : public ::testing::TestWithParam<size_t> {};

TEST_P(ResponseWrite, SendsExactlyTheseBytes)
{
    const WriteCase& c = cases().at(GetParam());
    SCOPED_TRACE(c.name);
    // Declared before the buffer that writes into it, so it outlives it.
    QByteArray wire;
    QBuffer device(&wire);
    device.open(QIODevice::WriteOnly);
    HttpResponse response(&device);
    c.act(response);
    EXPECT_EQ(wire.toStdString(), c.expected.toStdString());
    EXPECT_TRUE(response.lastPartSent());
    EXPECT_EQ(device.isOpen(), c.deviceStaysOpen);
}

// The range excludes its end, so the indices run from 0 to size - 1 and new rows are picked up by
// themselves.
INSTANTIATE_TEST_SUITE_P(Cases, ResponseWrite, ::testing::Range<size_t>(0, cases().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             std::string name = cases().at(info.param).name;
                             // GoogleTest accepts only letters, digits and underscores here and
                             // needs unique names, so two rows must differ in more than
                             // punctuation.
                             for (char& ch : name)
                                 if (!isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

}  // namespace
