// URL streams over HTTP, FTP and local files, the download buffer and URL parsing, against
// real peers on 127.0.0.1.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QNetworkProxy>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "NetPeers.h"
#include "TestEnv.h"
#include "crypto/ApplicationProxy.h"
#include "crypto/DownloadSettings.h"
#include "crypto/ParseURL.h"
#include "crypto/URLDownloadBuffer.h"
#include "crypto/URLStream.h"
#include "crypto/URLStreamWin.h"
#include "platform/http/HttpTransfer.h"
#include "platform/ldap/LdapSearch.h"

namespace {

// QByteArray holds plain char, so each element is converted to unsigned char; a byte of 0x80 or
// above keeps its bit pattern and compares equal to what a stream delivers.
std::vector<unsigned char> bytes(const QByteArray& data)
{
    return std::vector<unsigned char>(data.begin(), data.end());
}

std::string text(const std::vector<unsigned char>& data)
{
    return std::string(data.begin(), data.end());
}

std::string fileUrl(const QString& path)
{
    return "file://" + path.toStdString();
}

// The whole content through a download buffer; ok tells how Download ended.
std::vector<unsigned char> download(const std::string& url, bool* ok, bool pemDecode = false)
{
    URLDownloadBuffer buffer;
    *ok = buffer.Download(url);
    // The vector gets the raw length first. CopyData then returns how many bytes it really wrote,
    // which is less when PEM text was decoded, and the vector shrinks to that. The content comes
    // back even when ok is false, so callers check both.
    std::vector<unsigned char> data(static_cast<size_t>(buffer.GetTotalLength()));
    const int n = buffer.CopyData(data.data(), pemDecode);
    data.resize(static_cast<size_t>(n));
    return data;
}

// Returns the text of the exception ReadURLStream throws. A read that succeeds gives "no error",
// so a comparison with an expected message fails with a readable difference instead of passing
// unnoticed.
std::string errorOf(URLStream* stream, int timeLimitMs = 10000)
{
    try {
        ReadURLStream(stream, timeLimitMs);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "no error";
}

}  // namespace

TEST(ParseURLTest, SplitsAndDecodes)
{
    struct Case {
        const char* url;
        bool unescape;
        bool parses;
        const char* scheme;
        const char* host;
        int port;
        const char* path;
        const char* query;
    };
    // Each row gives a URL, whether to unescape, and the expected results. A port of 7 means the
    // URL named none and the caller's value was left alone. With unescaping, /a%2Bb+c becomes
    // /a+b+c: the escape turns into a plus and a literal plus stays one. Doubled and trailing
    // slashes vanish from the path, so /a//b/ gives /a/b and a lone slash gives an empty path.
    const Case cases[] = {
        {"http://h.example/p?x=1#f", false, true, "http", "h.example", 7, "/p", "x=1#f"},
        {"http://h.example", false, true, "http", "h.example", 7, "", ""},
        {"http://h.example:8080/", false, true, "http", "h.example", 8080, "", ""},
        {"ftp://h/a//b/", false, true, "ftp", "h", 7, "/a/b", ""},
        {"ldap://ds.example/cn=CA%20One,o=Test?certificateRevocationList?sub", true, true, "ldap", "ds.example", 7,
         "/cn=CA One,o=Test", "certificateRevocationList?sub"},
        {"http://h/a%2Bb+c?q=%41", true, true, "http", "h", 7, "/a+b+c", "q=A"},
        {"http://h/a%2Bb", false, true, "http", "h", 7, "/a%2Bb", ""},
        {"http://[::1]:99/x", false, true, "http", "::1", 99, "/x", ""},
        {"http://h:port/x", false, false, "-", "-", 7, "-", "-"},
        {"http://h/a b", false, false, "-", "-", 7, "-", "-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        // The start values are ones no row's URL contains, so the rows that fail to parse also
        // prove that a rejected URL leaves every output untouched.
        std::string scheme = "-", host = "-", path = "-", query = "-";
        int port = 7;
        EXPECT_EQ(ParseURL(c.url, scheme, host, port, path, query, c.unescape), c.parses);
        EXPECT_EQ(scheme, c.scheme);
        EXPECT_EQ(host, c.host);
        EXPECT_EQ(port, c.port);
        EXPECT_EQ(path, c.path);
        EXPECT_EQ(query, c.query);
    }
    // %41 becomes A and %0a a line feed, while %zz is not hexadecimal and stays as written. A
    // decoded zero byte ends the text, so only "cut" remains of the second input.
    EXPECT_EQ(URLUnescape("a%41%zz+%0a"), "aA%zz+\n");
    EXPECT_EQ(URLUnescape("cut%00here"), "cut");
}

TEST(URLStreamFileTest, ReadsLocalFiles)
{
    const QString dir = TestEnv::makeDir("files");
    TestEnv::writeFile(dir + "/five.bin", "12345");

    // A missing file fails at once.
    std::unique_ptr<URLStream> missing(CreateURLStream(fileUrl(dir + "/none.bin").c_str()));
    unsigned char buf[16];
    // Creating the stream does not report the failure: the caller still gets an object, and the
    // first Read returns -2. A positive result is a byte count, 0 means call again, and
    // DOWNLOAD_FINISHED is the end.
    EXPECT_EQ(missing->Read(buf, 16), -2);

    // A file of n bytes read with a buffer of n bytes: n, then 0 or the end, then the end.
    std::unique_ptr<URLStream> five(CreateURLStream(fileUrl(dir + "/five.bin").c_str()));
    EXPECT_EQ(five->Read(buf, 5), 5);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 5), "12345");
    const int next = five->Read(buf, 5);
    // When the file's size equals the buffer's, the stream may notice the end only on a further
    // call, so both answers are accepted here. The two reads after it must report the end, and go
    // on doing so.
    EXPECT_TRUE(next == 0 || next == DOWNLOAD_FINISHED) << next;
    EXPECT_EQ(five->Read(buf, 5), DOWNLOAD_FINISHED);
    EXPECT_EQ(five->Read(buf, 5), DOWNLOAD_FINISHED);

    // A folder opens but cannot be read: an error, not an endless "call again".
    std::unique_ptr<URLStream> folder(CreateURLStream(fileUrl(dir).c_str()));
    EXPECT_EQ(folder->Read(buf, 16), -2);

    // Any scheme the streams do not know fails.
    std::unique_ptr<URLStream> gopher(CreateURLStream("gopher://127.0.0.1/x"));
    EXPECT_EQ(gopher->Read(buf, 16), -2);
}

// The download limit bounds downloads: a local file is read whole however large it is.
TEST(URLStreamFileTest, FileLargerThanTheDownloadLimitIsReadWhole)
{
    DownloadSettings limits;
    limits.maxBytes = 1000;
    setDownloadSettings(limits);
    const QString dir = TestEnv::makeDir("files");
    // At 3000 bytes the file is three times the limit just set, so a limit applied to local files
    // would show as a short result or a false ok.
    TestEnv::writeFile(dir + "/big.bin", QByteArray(3000, 'b'));
    bool ok = false;
    EXPECT_EQ(download(fileUrl(dir + "/big.bin"), &ok).size(), 3000u);
    EXPECT_TRUE(ok);
}

TEST(DownloadSettingsTest, ReadFromIniWithDefaults)
{
    const QString dir = TestEnv::makeDir("inst");
    TestEnv::writeFile(dir + "/zentrel.ini",
                       "[download]\ntimeout=2500\nmaxSize=-4\n[crl]\nacvexLdapHost=ldap.ca.example\n");
    // The INI file is looked for in the current folder, so the change of folder must come before
    // downloadSettings() is called.
    ASSERT_TRUE(QDir::setCurrent(dir));
    const DownloadSettings s = downloadSettings();
    EXPECT_EQ(s.timeoutMs, 2500);
    EXPECT_EQ(s.maxBytes, DownloadSettings().maxBytes);  // not positive: the default
    // The file has no key for this value, so the default applies, just as it does for the rejected
    // negative size above.
    EXPECT_EQ(s.ldapTimeoutMs, DownloadSettings().ldapTimeoutMs);
    EXPECT_EQ(s.acvexLdapHost, "ldap.ca.example");
}

// Serves a folder of prepared files from a local HTTP peer. The tests compare what arrives with
// crlDer and crlPem, the same bytes that were written to the served folder.
class URLStreamHttpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Proxy variables inherited from the calling shell could send the requests elsewhere, so
        // they go before anything connects.
        NetPeers::clearProxyEnvironment();
        dir = TestEnv::makeDir("www");
        // The two CRL files read below come from this call. A failed ASSERT in SetUp also keeps
        // the test body from running, so no test works with empty CRLs.
        ASSERT_TRUE(NetPeers::makePki(TestEnv::makeDir("pki")));
        crlDer = TestEnv::readFile(TestEnv::root() + "/pki/crl.der");
        crlPem = TestEnv::readFile(TestEnv::root() + "/pki/crl.pem");
        TestEnv::writeFile(dir + "/crl.der", crlDer);
        TestEnv::writeFile(dir + "/crl.pem", crlPem);
        TestEnv::writeFile(dir + "/empty.bin", QByteArray());
        TestEnv::writeFile(dir + "/big.bin", QByteArray(5000, 'b'));
        ASSERT_TRUE(NetPeers::startHttp(http, dir)) << http.errorText().toStdString();
    }

    // Valid only once SetUp has started the peer, because the port is asked from the running
    // process.
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(http.port()) + path; }

    QString dir;
    QByteArray crlDer, crlPem;
    PeerProcess http;
};

TEST_F(URLStreamHttpTest, GetDeliversTheBody)
{
    bool ok = false;
    EXPECT_EQ(download(url("/crl.der"), &ok), bytes(crlDer));
    EXPECT_TRUE(ok);

    // A redirect is followed to the content.
    EXPECT_EQ(download(url("/redirect?to=/crl.der"), &ok), bytes(crlDer));
    EXPECT_TRUE(ok);

    // The agent and the cache bypass travel with every GET.
    std::unique_ptr<URLStream> echo(CreateURLStream(url("/echo").c_str()));
    // The peer answers /echo with the request headers as its body, so the test can look for them
    // in the content it reads.
    const std::string headers = text(ReadURLStream(echo.get(), 10000));
    EXPECT_NE(headers.find("User-Agent: Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; Trident/5.0)"),
              std::string::npos)
        << headers;
    EXPECT_NE(headers.find("Pragma: no-cache"), std::string::npos) << headers;
    EXPECT_NE(headers.find("Cache-Control: no-cache"), std::string::npos) << headers;
}

TEST_F(URLStreamHttpTest, EmptyBodyEndsAtOnce)
{
    std::unique_ptr<URLStream> stream(CreateURLStream(url("/empty.bin").c_str()));
    unsigned char buf[64];
    int first = 0;
    // A return of 0 only says that nothing has arrived yet, so the loop asks again until the
    // stream reports its end or an error.
    while ((first = stream->Read(buf, sizeof buf)) == 0) {
    }
    EXPECT_EQ(first, DOWNLOAD_FINISHED);
    // Starts as true so that the false expected below must have been set by the download. The
    // stream itself ends normally on an empty body, but the buffer counts a download of no bytes
    // as failed.
    bool ok = true;
    EXPECT_TRUE(download(url("/empty.bin"), &ok).empty());
    EXPECT_FALSE(ok);
}

TEST_F(URLStreamHttpTest, NonSuccessStatusIsAnErrorNeverContent)
{
    // A bare 302 is an error just like 404 or 500, whereas /redirect in the test above is followed
    // to its target.
    for (const char* path : {"/status/404", "/status/500", "/status/302", "/no-such-file"}) {
        SCOPED_TRACE(path);
        std::unique_ptr<URLStream> stream(CreateURLStream(url(path).c_str()));
        unsigned char buf[64];
        EXPECT_EQ(stream->Read(buf, sizeof buf), -2);
        EXPECT_EQ(stream->Read(buf, sizeof buf), -2);  // failed stays failed
        URLDownloadBuffer buffer;
        EXPECT_FALSE(buffer.Download(url(path)));
        // The text of an error page must not end up in the buffer, where a caller could take it
        // for a CRL.
        EXPECT_EQ(buffer.GetTotalLength(), 0);
    }
    std::unique_ptr<URLStream> post(CreatePostURLStream(url("/status/404").c_str(), "", bytes("q")));
    EXPECT_EQ(errorOf(post.get()), "Error while reading URI stream");
}

TEST_F(URLStreamHttpTest, UnreachablePeerFails)
{
    // Nothing listens on a port that was just reported free, so the connection is refused rather
    // than left waiting.
    const std::string refused = "http://127.0.0.1:" + std::to_string(TestEnv::freePort()) + "/x";
    std::unique_ptr<URLStream> stream(CreateURLStream(refused.c_str()));
    unsigned char buf[16];
    EXPECT_EQ(stream->Read(buf, sizeof buf), -2);
}

TEST_F(URLStreamHttpTest, SizeLimitStopsTheDownload)
{
    DownloadSettings limits;
    limits.maxBytes = 1000;
    setDownloadSettings(limits);
    for (const char* path : {"/big.bin", "/stream/5000"}) {  // with and without a length
        SCOPED_TRACE(path);
        URLDownloadBuffer buffer;
        EXPECT_FALSE(buffer.Download(url(path)));
        // How much had arrived when the download was given up is left open; the buffer just may
        // not hold more than the limit.
        EXPECT_LE(buffer.GetTotalLength(), 1000);
    }
    bool ok = false;
    // The limit is inclusive: exactly 1000 bytes under a limit of 1000 still succeed.
    EXPECT_EQ(download(url("/stream/1000"), &ok).size(), 1000u);
    EXPECT_TRUE(ok);
}

TEST_F(URLStreamHttpTest, TimeLimitsEndStalledTransfers)
{
    DownloadSettings limits;
    limits.timeoutMs = 1500;
    setDownloadSettings(limits);
    // A server that promises a body and sends none: the download's total time limit ends it.
    URLDownloadBuffer buffer;
    EXPECT_FALSE(buffer.Download(url("/stall")));

    // A trickling body: ReadURLStream's own limit applies while the stream has nothing new.
    limits.timeoutMs = 60000;
    // The total limit goes up to a minute so that it cannot end the transfer first. What ends it
    // is then the 300 ms passed to errorOf, and the message names a timeout instead of a plain
    // read error.
    setDownloadSettings(limits);
    std::unique_ptr<URLStream> slow(CreateURLStream(url("/slow").c_str()));
    EXPECT_EQ(errorOf(slow.get(), 300), "Timeout error while reading URI stream");
}

TEST_F(URLStreamHttpTest, PostSendsBodyAndContentType)
{
    // The length is given because the last byte is zero: without it the constructor would stop
    // there and keep four bytes instead of five.
    const QByteArray query("\x30\x03\x02\x01\x00", 5);
    std::unique_ptr<URLStream> stream(
        CreatePostURLStream(url("/tsa").c_str(), "Content-Type: application/timestamp-query", bytes(query)));
    // The peer sends back the content type, the agent and the body it received. Both conversions
    // to std::string keep the zero byte, so the whole query is compared. The agent differs from
    // the one GET requests send.
    EXPECT_EQ(text(ReadURLStream(stream.get(), 10000)),
              "CT=application/timestamp-query\nUA=Torvex Brevanta\n" + query.toStdString());

    // Only "http" and "https", written in lower case, are posted to.
    std::string capitals = url("/tsa");
    capitals.replace(0, 4, "HTTP");
    // Both URLs lead to the port of the running peer, so a refusal comes from the scheme and not
    // from a dead port. The refusal shows on reading, not on creating the stream.
    for (const std::string& bad : {"ftp://127.0.0.1:" + std::to_string(http.port()) + "/tsa", capitals}) {
        SCOPED_TRACE(bad);
        std::unique_ptr<URLStream> refused(CreatePostURLStream(bad.c_str(), "", bytes("q")));
        EXPECT_EQ(errorOf(refused.get()), "Error while reading URI stream");
    }
}

TEST_F(URLStreamHttpTest, ApplicationProxyAndProxyListsAreUsed)
{
    // Names under .invalid never resolve, so an answer can only have come through the proxy. The
    // peer plays that proxy and answers with the full URL it was asked for.
    const std::string remote = "http://crl.example.invalid/ca.crl";
    const std::string proxied = "PROXIED " + remote;

    // Start-up's application proxy carries GET streams to hosts other than loopback.
    useApplicationProxy();
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", http.port()));
    std::unique_ptr<URLStream> viaApp(CreateURLStream(remote.c_str()));
    EXPECT_EQ(text(ReadURLStream(viaApp.get(), 10000)), proxied);
    bool ok = false;
    EXPECT_EQ(download(url("/crl.der"), &ok), bytes(crlDer));  // loopback goes direct
    // Takes the application proxy away again, so that the streams below can reach the peer only
    // through the list each one is given.
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::DefaultProxy));

    const std::string server = "127.0.0.1:" + std::to_string(http.port());
    // Three spellings of a proxy list: one server for all schemes, one entry per scheme, where the
    // ftp entry must not be picked for an http URL, and an entry written as a URL with a trailing
    // slash.
    for (const std::string& list : {server, "ftp=10.255.255.1:21 http=" + server, "http=http://" + server + "/"}) {
        SCOPED_TRACE(list);
        URLStreamWin stream(remote.c_str(), list.c_str());
        EXPECT_EQ(text(ReadURLStream(&stream, 10000)), proxied);
    }
}

TEST_F(URLStreamHttpTest, PemCrlIsDecodedOnlyWhenWhole)
{
    bool ok = false;
    EXPECT_EQ(download(url("/crl.pem"), &ok, true), bytes(crlDer));
    EXPECT_TRUE(ok);
    EXPECT_EQ(download(url("/crl.der"), &ok, true), bytes(crlDer));  // DER stays as it is

    struct Case {
        const char* name;
        QByteArray data;
        QByteArray expected;
    };
    QByteArray crlf = crlPem;
    crlf.replace("\n", "\r\n");
    // Data that starts as PEM but is cut or damaged gives no bytes at all, neither a partial CRL
    // nor the raw text. QUJDR has five characters, which is no whole number of base64 groups of
    // four. Data without a BEGIN line passes through unchanged.
    const Case cases[] = {
        {"pem", crlPem, crlDer},
        {"crlf line ends", crlf, crlDer},
        {"cut in the body", crlPem.left(crlPem.size() / 2), QByteArray()},
        {"no END line", crlPem.left(crlPem.indexOf("-----END")), QByteArray()},
        {"BEGIN line only", "-----BEGIN X509 CRL-----\n", QByteArray()},
        {"broken base64", "-----BEGIN X509 CRL-----\nQUJDR\n-----END X509 CRL-----\n", QByteArray()},
        {"other text", "hello", "hello"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        URLDownloadBuffer buffer;
        // Appended in two chunks, as a download would.
        const int half = c.data.size() / 2;
        // An odd size leaves the extra byte to the second chunk: "hello" goes in as two bytes and
        // then three.
        buffer.Append(reinterpret_cast<const unsigned char*>(c.data.constData()), half);
        buffer.Append(reinterpret_cast<const unsigned char*>(c.data.constData()) + half, c.data.size() - half);
        // The raw length is always enough room, since decoding PEM only makes the data shorter.
        std::vector<unsigned char> out(static_cast<size_t>(buffer.GetTotalLength()));
        out.resize(static_cast<size_t>(buffer.CopyData(out.data(), true)));
        EXPECT_EQ(out, bytes(c.expected));
    }
    URLDownloadBuffer buffer;
    buffer.Append(reinterpret_cast<const unsigned char*>("abc"), 3);
    // A null destination copies nothing and returns 0, although the buffer holds three bytes.
    EXPECT_EQ(buffer.CopyData(nullptr, false), 0);
    buffer.Clear();
    EXPECT_EQ(buffer.GetTotalLength(), 0);
}

TEST(URLStreamFtpTest, PassiveFtpDownload)
{
    NetPeers::clearProxyEnvironment();
    const QString dir = TestEnv::makeDir("ftp");
    // At 70003 bytes the file is larger than 64 KiB, so it is unlikely to come in one piece, and
    // the different last three bytes show that the tail arrived in its place.
    const QByteArray data = QByteArray(70000, 'f') + "end";
    TestEnv::writeFile(dir + "/pub/ca.crl", data);
    PeerProcess ftp;
    ASSERT_TRUE(NetPeers::startFtp(ftp, dir)) << ftp.errorText().toStdString();
    const std::string base = "ftp://127.0.0.1:" + std::to_string(ftp.port());

    bool ok = false;
    EXPECT_EQ(download(base + "/pub/ca.crl", &ok), bytes(data));
    EXPECT_TRUE(ok);
    EXPECT_TRUE(download(base + "/pub/none.crl", &ok).empty());
    EXPECT_FALSE(ok);

    // The space makes the URL unparsable, and as with a missing file this shows at the first Read.
    std::unique_ptr<URLStream> unparsable(CreateURLStream("ftp://127.0.0.1:21/a b"));
    unsigned char buf[16];
    EXPECT_EQ(unparsable->Read(buf, sizeof buf), -2);
}

// A transfer and an LDAP look-up waiting for a server that took the request and never answers
// end as soon as their stop descriptor turns readable (the program stops), whatever time they
// had left.
TEST(DownloadStopTest, AStopEndsATransferOrALookUpAtOnce)
{
    NetPeers::clearProxyEnvironment();
    // The value is in milliseconds, ten minutes in all. Being constexpr, it can be used in the
    // lambdas below without a capture.
    constexpr long minutes = 600000;
    const struct {
        const char* name;
        std::function<void(quint16 port, int stop)> run;
    } cases[] = {
        {"http",
         [](quint16 port, int stop) {
             Platform::Http::Request request;
             request.url = "http://127.0.0.1:" + std::to_string(port) + "/crl";
             request.totalTimeoutMs = minutes;
             request.stopDescriptor = stop;
             Platform::Http::Transfer transfer(request);
             EXPECT_FALSE(transfer.open());
             // Tells a stop from other failures: open() would return false for a refused
             // connection or a timeout as well.
             EXPECT_TRUE(transfer.stopped());
             EXPECT_EQ(transfer.errorText(), "the transfer was stopped");
         }},
        {"ldap",
         [](quint16 port, int stop) {
             Platform::Ldap::Search search;
             search.host = "127.0.0.1";
             search.port = port;
             search.baseDn = "cn=CA,o=Test";
             search.attribute = "certificateRevocationList";
             search.timeoutMs = minutes;
             search.stopDescriptor = stop;
             const Platform::Ldap::Answer answer = Platform::Ldap::searchFirstAttribute(search);
             EXPECT_EQ(answer.outcome, Platform::Ldap::Answer::Outcome::Stopped);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has a folder of its own, so the request logged for one cannot trigger the stop
        // of the next.
        const QString log = TestEnv::makeDir(QString("stopped-") + c.name) + "/requests.log";
        PeerProcess silent;
        ASSERT_TRUE(NetPeers::startSilent(silent, log)) << silent.errorText().toStdString();
        int stop[2];
        ASSERT_EQ(::pipe(stop), 0);
        // Stops once the server has the request, whenever that is.
        std::thread stopper([&] {
            // Checks the log every 10 ms for about a minute of sleeping. The byte is written even
            // if no request ever shows up, so the waiting call ends and the test does not sit out
            // its ten minutes.
            for (int waited = 0; waited < 60000 && TestEnv::readFile(log).isEmpty(); waited += 10)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            // The byte is never read from the pipe, so the descriptor stays readable however late
            // the waiting side looks at it.
            EXPECT_EQ(::write(stop[1], "x", 1), 1);
        });
        c.run(silent.port(), stop[0]);
        // The thread uses stop and log by reference, so it must be finished before the descriptors
        // are closed and the loop's variables go away.
        stopper.join();
        ::close(stop[0]);
        ::close(stop[1]);
    }
}
