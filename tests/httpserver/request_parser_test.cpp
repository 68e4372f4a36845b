// The request parser fed with raw byte streams: whole, split at every byte position and
// byte by byte, the way a socket may deliver them.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryFile>
#include <memory>

#include "FeedDevice.h"
#include "TestEnv.h"
#include "channels/PayloadStreamer.h"
#include "httpserver/HttpRequest.h"

namespace {

// One line per fact of a finished request, in a fixed order, so a case states its whole
// expected outcome in one text.
QByteArray dump(HttpRequest& r)
{
    if (r.getStatus() == HttpRequest::Aborted)
        return "ABORT " + QByteArray::number(r.refusalStatus()) + "\n";
    if (r.getStatus() != HttpRequest::Complete)
        return "INCOMPLETE " + QByteArray::number(r.getStatus()) + "\n";
    QByteArray out = r.getMethod() + ' ' + r.getPath() + ' ' + r.getVersion() + '\n';
    const auto headers = r.getAllHeaders();
    for (auto it = headers.constBegin(); it != headers.constEnd(); ++it)
        out += "H " + it.key() + ": " + it.value() + '\n';
    const auto parameters = r.getAllParameters();
    for (auto it = parameters.constBegin(); it != parameters.constEnd(); ++it) {
        out += "P " + it.key() + '=' + it.value() + '\n';
        if (QTemporaryFile* file = r.getUploadFile(it.key()))
            out += "F " + it.key() + '=' + file->readAll() + '\n';
    }
    const auto& cookies = r.getAllCookies();
    for (auto it = cookies.constBegin(); it != cookies.constEnd(); ++it)
        out += "C " + it.key() + '=' + it.value() + '\n';
    if (!r.getBody().isEmpty())
        out += "B " + r.getBody() + '\n';
    return out;
}

// Feeds the pieces the way the connection handler does and dumps every request met;
// after an abort the connection would be closed, so nothing further is read.
QByteArray parse(const QList<QByteArray>& pieces, const HttpRequest::Limits& limits)
{
    FeedDevice device;
    std::unique_ptr<HttpRequest> request;
    QByteArray out;
    for (const QByteArray& piece : pieces) {
        device.push(piece);
        while (device.bytesAvailable() > 0) {
            if (!request)
                request = std::make_unique<HttpRequest>(limits);
            while (device.bytesAvailable() > 0 && request->getStatus() != HttpRequest::Complete &&
                   request->getStatus() != HttpRequest::Aborted)
                request->feed(&device);
            if (request->getStatus() == HttpRequest::Aborted)
                return out + dump(*request);
            if (request->getStatus() != HttpRequest::Complete)
                break;
            out += dump(*request);
            request.reset();
        }
    }
    if (request)
        out += dump(*request);
    return out;
}

struct ParseCase {
    const char* name;
    QByteArray input;
    QByteArray expected;
    qint32 maxRequestSize = 160000000;
    qint32 maxMultiPartSize = 160000000;
    bool splitEverywhere = true;
};

const QByteArray multipartBody =
    "--XyZ\r\n"
    "Content-Disposition: form-data; name=\"v\"\r\n"
    "\r\n"
    "abc\r\n"
    "--XyZ\r\n"
    "Content-Disposition: form-data; name=\"doc\"; filename=\"a.txt\"\r\n"
    "Content-Type: application/octet-stream\r\n"
    "\r\n"
    "line1\r\n"
    "--not-the-boundary\r\n"
    "line3\r\n"
    "--XyZ\r\n"
    "Content-Disposition: form-data; name=\"empty\"; filename=\"e.bin\"\r\n"
    "\r\n"
    "--XyZ--\r\n";

QByteArray multipartRequest(const QByteArray& contentType, const QByteArray& body)
{
    return "POST /up HTTP/1.1\r\nContent-Type: " + contentType +
           "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

const std::vector<ParseCase>& cases()
{
    static const std::vector<ParseCase> table = {
        {"query parameters, repeated names newest first", "GET /p?a=1&a=2&b HTTP/1.1\r\nHost: x\r\n\r\n",
         "GET /p HTTP/1.1\nH Host: x\nP a=2\nP a=1\nP b=\n"},
        {"empty lines before the request line are skipped", "\r\n\r\nGET / HTTP/1.0\r\n\r\n", "GET / HTTP/1.0\n"},
        {"bare line feeds end lines as well", "GET /n HTTP/1.1\nHost: y\n\n", "GET /n HTTP/1.1\nH Host: y\n"},
        {"blanks around lines and values are dropped", " \tGET /b HTTP/1.1 \r\nX-A: \t v  w \x0b\r\n\r\n",
         "GET /b HTTP/1.1\nH X-A: v  w\n"},
        {"two spaces in the request line", "GET  /x HTTP/1.1\r\n\r\n", "ABORT 413\n"},
        {"four words in the request line", "GET /x HTTP/1.1 y\r\n\r\n", "ABORT 413\n"},
        {"garbage request line", "garbage\r\n", "ABORT 413\n"},
        {"third word without HTTP", "GET / FTP/1.0\r\n\r\n", "ABORT 413\n"},
        {"a stray carriage return inside a line", "GET / HTTP/1.1\r\nX-A: 1\r2\r\n\r\n", "ABORT 413\n"},
        {"percent-decoding of the path", "GET /a%2Bb+c/%2541/%zz/%4 HTTP/1.1\r\n\r\n",
         "GET /a+b c/%41/%zz/%4 HTTP/1.1\n"},
        {"percent-decoding of parameters", "GET /q?n%61me=v%20al+ue&x%3D=%26 HTTP/1.1\r\n\r\n",
         "GET /q HTTP/1.1\nP name=v al ue\nP x==&\n"},
        {"lower-case content-length still frames the body",
         "POST /f HTTP/1.1\r\ncontent-length: 5\r\n\r\nhelloGET /next HTTP/1.1\r\n\r\n",
         "POST /f HTTP/1.1\nH content-length: 5\nP hello=\nB hello\nGET /next HTTP/1.1\n"},
        {"form body joined to the query without a content type",
         "POST /f?a=1 HTTP/1.1\r\nContent-Length: 7\r\n\r\nb=2&c=3",
         "POST /f HTTP/1.1\nH Content-Length: 7\nP a=1\nP b=2\nP c=3\nB b=2&c=3\n"},
        {"form body with its content type",
         "POST /f HTTP/1.1\r\nCONTENT-TYPE: application/x-www-form-urlencoded\r\nContent-Length: 3\r\n\r\nz=9",
         "POST /f HTTP/1.1\nH CONTENT-TYPE: application/x-www-form-urlencoded\nH Content-Length: 3\nP z=9\nB z=9\n"},
        {"a JSON body gives no parameters",
         "POST /j HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: 7\r\n\r\n{\"a\":1}",
         "POST /j HTTP/1.1\nH Content-Length: 7\nH Content-Type: application/json\nB {\"a\":1}\n"},
        {"Content-Length that is not a number", "POST / HTTP/1.1\r\nContent-Length: abc\r\n\r\nabc", "ABORT 413\n"},
        {"Content-Length with a sign", "POST / HTTP/1.1\r\nContent-Length: +3\r\n\r\nabc", "ABORT 413\n"},
        {"Content-Length with two numbers", "POST / HTTP/1.1\r\nContent-Length: 3 3\r\n\r\nabc", "ABORT 413\n"},
        {"empty Content-Length", "POST / HTTP/1.1\r\nContent-Length:\r\n\r\n", "ABORT 413\n"},
        {"two different Content-Length values", "POST / HTTP/1.1\r\nContent-Length: 3\r\ncontent-length: 4\r\n\r\nabcd",
         "ABORT 413\n"},
        {"two equal Content-Length values",
         "POST / HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 2\r\nContent-Type: text/plain\r\n\r\nok",
         "POST / HTTP/1.1\nH Content-Length: 2\nH Content-Length: 2\nH Content-Type: text/plain\nB ok\n"},
        {"Content-Length beyond any number", "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n",
         "ABORT 413\n"},
        {"a chunked request body is refused",
         "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", "ABORT 501\n"},
        {"white space in a header name", "POST / HTTP/1.1\r\nContent-Length : 3\r\n\r\nabc", "ABORT 413\n"},
        {"announced body exactly at the limit", "POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello",
         "POST / HTTP/1.1\nH Content-Length: 5\nP hello=\nB hello\n", 38 + 5},
        {"announced body one byte over the limit", "POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", "ABORT 413\n",
         38 + 4},
        {"header section over its budget", "GET / HTTP/1.1\r\nX-Big: " + QByteArray(4100, 'a') + "\r\n\r\n",
         "ABORT 413\n", 160000000, 160000000, false},
        {"header section exactly at its budget",
         "GET / HTTP/1.1\r\nX-Big: " + QByteArray(4096 - 16 - 11, 'a') + "\r\n\r\n",
         "GET / HTTP/1.1\nH X-Big: " + QByteArray(4096 - 16 - 11, 'a') + "\n", 160000000, 160000000, false},
        {"header section one byte over its budget",
         "GET / HTTP/1.1\r\nX-Big: " + QByteArray(4096 - 16 - 10, 'a') + "\r\n\r\n", "ABORT 413\n", 160000000,
         160000000, false},
        {"a request line that never ends", "GET /" + QByteArray(5000, 'x'), "ABORT 413\n", 160000000, 160000000, false},
        // Folded lines would frame the request as another reader of it does not: a header of
        // their own here, the value of the line before there.
        {"a folded header line", "GET / HTTP/1.1\r\nX-A: b\r\n Content-Length: 5\r\n\r\nhello", "ABORT 400\n"},
        {"a header line folded with a tab", "GET / HTTP/1.1\r\nX-A: 1\r\n\t2\r\n\r\n", "ABORT 400\n"},
        {"a folded line before any header", "GET / HTTP/1.1\r\n  lost\r\nX-A: 1\r\n\r\n", "ABORT 400\n"},
        {"cookies, newest header line first so the oldest wins",
         "GET / HTTP/1.1\r\nCookie: a=1; b\r\ncookie: a=2; c=\"x;y\"\r\n\r\n",
         "GET / HTTP/1.1\nC a=1\nC b=\nC c=x;y\n"},
        {"pipelined requests",
         "GET /1 HTTP/1.1\r\n\r\nPOST /2 HTTP/1.1\r\nContent-Length: 2\r\n\r\nhiGET /3 HTTP/1.1\r\n\r\n",
         "GET /1 HTTP/1.1\nPOST /2 HTTP/1.1\nH Content-Length: 2\nP hi=\nB hi\nGET /3 HTTP/1.1\n"},
        {"a request still waiting for its body", "POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc", "INCOMPLETE 2\n"},
        {"multipart text and file fields", multipartRequest("multipart/form-data; boundary=XyZ", multipartBody),
         "POST /up HTTP/1.1\nH Content-Length: " + QByteArray::number(multipartBody.size()) +
             "\nH Content-Type: multipart/form-data; boundary=XyZ\n"
             "P doc=a.txt\nF doc=line1\r\n--not-the-boundary\r\nline3\nP empty=e.bin\nF empty=\nP v=abc\n"},
        {"multipart boundary in quotes is kept and matches nothing",
         multipartRequest("multipart/form-data; boundary=\"XyZ\"", multipartBody),
         "POST /up HTTP/1.1\nH Content-Length: " + QByteArray::number(multipartBody.size()) +
             "\nH Content-Type: multipart/form-data; boundary=\"XyZ\"\n",
         160000000, 160000000, false},
        {"multipart body exactly at the multipart limit",
         multipartRequest("multipart/form-data; boundary=XyZ", multipartBody), "ABORT 413\n", 160000000,
         multipartBody.size(), false},
        {"multipart body over the multipart limit",
         multipartRequest("multipart/form-data; boundary=XyZ", multipartBody), "ABORT 413\n", 160000000,
         multipartBody.size() - 1, false},
    };
    return table;
}

class RequestParse : public ::testing::TestWithParam<size_t> {};

TEST_P(RequestParse, GivesTheSameResultHoweverTheBytesArrive)
{
    const ParseCase& c = cases().at(GetParam());
    SCOPED_TRACE(c.name);
    QuietLog quiet;
    HttpRequest::Limits limits;
    limits.maxRequestSize = c.maxRequestSize;
    limits.maxMultiPartSize = c.maxMultiPartSize;
    EXPECT_EQ(parse({c.input}, limits).toStdString(), c.expected.toStdString());
    if (!c.splitEverywhere)
        return;
    for (int at = 1; at < c.input.size(); ++at) {
        const QByteArray got = parse({c.input.left(at), c.input.mid(at)}, limits);
        ASSERT_EQ(got.toStdString(), c.expected.toStdString()) << "split at " << at;
    }
    QList<QByteArray> bytes;
    for (const char ch : c.input)
        bytes.append(QByteArray(1, ch));
    EXPECT_EQ(parse(bytes, limits).toStdString(), c.expected.toStdString()) << "byte by byte";
}

INSTANTIATE_TEST_SUITE_P(Cases, RequestParse, ::testing::Range<size_t>(0, cases().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             std::string name = cases().at(info.param).name;
                             for (char& ch : name)
                                 if (!isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

TEST(RequestHeaders, LookupsIgnoreCaseAndKeepTheNewestValueFirst)
{
    HttpRequest request{HttpRequest::Limits()};
    feedWhole(request, "GET / HTTP/1.1\r\nx-a: 1\r\nX-A: 2\r\nHost: h\r\n\r\n");
    ASSERT_EQ(request.getStatus(), HttpRequest::Complete);
    EXPECT_EQ(request.getHeader("X-a"), "2");
    EXPECT_EQ(request.getHeaderValues("X-A"), (QList<QByteArray>{"2", "1"}));
    EXPECT_EQ(request.getHeader("HOST"), "h");
    EXPECT_TRUE(request.getHeader("Absent").isEmpty());
}

TEST(RequestUpload, FilesAreOwnedByTheRequestAndRemovedWithIt)
{
    const QByteArray body = "--b\r\nContent-Disposition: form-data; name=\"f\"; filename=\"x.bin\"\r\n\r\n" +
                            QByteArray(200000, 'z') + "\r\n--b--\r\n";
    QString fileName;
    {
        HttpRequest request{HttpRequest::Limits()};
        feedWhole(request, multipartRequest("multipart/form-data; boundary=b", body));
        ASSERT_EQ(request.getStatus(), HttpRequest::Complete);
        QTemporaryFile* file = request.getUploadFile("f");
        ASSERT_NE(file, nullptr);
        fileName = file->fileName();
        EXPECT_EQ(file->readAll(), QByteArray(200000, 'z'));
        EXPECT_EQ(file->pos(), 200000);
        EXPECT_EQ(request.getUploadFile("f")->pos(), 0);
        EXPECT_TRUE(QFile::exists(fileName));
    }
    EXPECT_FALSE(QFile::exists(fileName));
}

// A multipart body is kept as it came; its fields and files are copied out of it only when
// the handler asks for a parameter or an upload, and once.
TEST(RequestUpload, PartsAreCopiedOutOnlyWhenAsked)
{
    const QString dir = TestEnv::makeDir("lazy-uploads");
    const QByteArray savedTemp = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(dir));
    // Temporary files may have no name in the folder until asked for one: they are counted by
    // the descriptors open on it.
    const auto uploads = [&dir] {
        int count = 0;
        const QDir descriptors("/proc/self/fd");
        for (const QString& fd : descriptors.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
            if (QFile::symLinkTarget(descriptors.filePath(fd)).startsWith(dir + "/"))
                ++count;
        }
        return count;
    };
    {
        HttpRequest request{HttpRequest::Limits()};
        feedWhole(request, multipartRequest("multipart/form-data; boundary=XyZ", multipartBody));
        ASSERT_EQ(request.getStatus(), HttpRequest::Complete);
        EXPECT_EQ(request.getPath(), "/up");
        EXPECT_TRUE(request.getBody().isEmpty());
        EXPECT_EQ(uploads(), 1);

        {
            // Form fields may carry PINs: the log names them with their length only.
            static QStringList logged;
            logged.clear();
            const QtMessageHandler previous = qInstallMessageHandler(
                [](QtMsgType, const QMessageLogContext&, const QString& message) { logged << message; });
            EXPECT_EQ(request.getParameter("v"), "abc");
            qInstallMessageHandler(previous);
            EXPECT_TRUE(logged.contains("HttpRequest: set parameter v (3 bytes)")) << logged.join('\n').toStdString();
            EXPECT_FALSE(logged.join('\n').contains("abc"));
        }
        EXPECT_EQ(uploads(), 3);
        QTemporaryFile* file = request.getUploadFile("doc");
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(file->readAll(), "line1\r\n--not-the-boundary\r\nline3");
        EXPECT_EQ(request.getAllParameters().size(), 3);
        EXPECT_EQ(uploads(), 3);
    }
    EXPECT_EQ(uploads(), 0);
    if (savedTemp.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", savedTemp);
}

TEST(RequestForwarding, RoundTripRebuildsParametersAndCookies)
{
    HttpRequest request{HttpRequest::Limits()};
    feedWhole(request, "POST /p?q=1 HTTP/1.1\r\nCookie: s=1\r\nX-M: a\r\nX-M: b\r\nContent-Length: 3\r\n\r\nf=2");
    ASSERT_EQ(request.getStatus(), HttpRequest::Complete);

    PayloadStreamer out;
    request.writeTo(out);
    PayloadStreamer in(out.payload());
    HttpRequest copy{HttpRequest::Limits()};
    copy.readFrom(in);
    // Read whole, under the same limits as from a socket.
    EXPECT_EQ(copy.getStatus(), HttpRequest::Complete);
    EXPECT_EQ(copy.getAllHeaders(), request.getAllHeaders());
    EXPECT_EQ(copy.getHeaderValues("x-m"), (QList<QByteArray>{"b", "a"}));
    // Query and cookies stayed behind; the form body is parsed again.
    EXPECT_EQ(copy.getParameter("f"), "2");
    EXPECT_FALSE(copy.getAllParameters().contains("q"));
    EXPECT_TRUE(copy.getAllCookies().isEmpty());

    PayloadStreamer again;
    copy.writeTo(again);
    EXPECT_EQ(again.payload(), out.payload());
}

}  // namespace
