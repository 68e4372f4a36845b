// Routing, origin and host checks, the service lock and the router's own replies.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "HttpExchange.h"
#include "TestEnv.h"
#include "api/EarlyPictureWatcher.h"
#include "api/OriginPolicy.h"
#include "api/PublishedFileRegistry.h"
#include "api/RequestMapper.h"
#include "signpad/EarlyPictures.h"

namespace {

using Headers = QList<QPair<QByteArray, QByteArray>>;

// One request together with the reply it must get. The fields are filled by position in the table
// below, so their order matters there.
struct GateCase {
    const char* name;
    QStringList allowed;  // empty: loopback default
    const char* method;
    const char* path;
    Headers headers;
    int status;
    const char* allowOrigin;  // expected Access-Control-Allow-Origin, nullptr: none
};

// googletest finds this overload through the namespace of GateCase and prints the case's name in
// its messages instead of the bytes of the struct.
void PrintTo(const GateCase& c, std::ostream* os)
{
    *os << c.name;
}

// Holds no state: the test body builds a mapper for each case from that case's origin list, so no
// case depends on another.
class OriginGate : public ::testing::TestWithParam<GateCase> {};

}  // namespace

// Sends the case's request through the whole mapper and checks the status and the cross-origin
// headers. A case without an expected origin must get neither the origin header nor the
// private-network one, so a refused page learns nothing from them.
TEST_P(OriginGate, AdmitsOrRefuses)
{
    const GateCase& c = GetParam();
    RequestMapper mapper(OriginPolicy(c.allowed), nullptr);
    const HttpExchange e = HttpExchange::run(mapper, c.method, c.path, c.headers);
    EXPECT_EQ(e.status, c.status) << e.statusLine.constData();
    if (c.allowOrigin) {
        EXPECT_EQ(e.headers.value("access-control-allow-origin"), QByteArray(c.allowOrigin));
        EXPECT_EQ(e.headers.value("vary"), "Origin");
        EXPECT_EQ(e.headers.value("access-control-allow-private-network"), "true");
        EXPECT_EQ(e.headers.value("access-control-allow-methods"), "POST,GET,OPTIONS");
        EXPECT_EQ(e.headers.value("access-control-allow-headers"), "Origin, X-Requested-With, Content-Type, Accept");
    } else {
        EXPECT_FALSE(e.headers.contains("access-control-allow-origin"));
        EXPECT_FALSE(e.headers.contains("access-control-allow-private-network"));
    }
    // A refusal also closes the connection, so a body still on its way is not taken for the next
    // request.
    if (c.status == 403) {
        EXPECT_EQ(e.body, "403 forbidden");
        EXPECT_EQ(e.headers.value("connection"), "close");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Requests, OriginGate,
    ::testing::Values(
        GateCase{"OptionsAnyPathAllowedOrigin",
                 {},
                 "OPTIONS",
                 "/no/such/path",
                 {{"Origin", "http://localhost:8000"}, {"Access-Control-Request-Private-Network", "true"}},
                 200,
                 "http://localhost:8000"},
        GateCase{"OptionsForeignOriginRefused",
                 {},
                 "OPTIONS",
                 "/version",
                 {{"Origin", "https://evil.example"}},
                 403,
                 nullptr},
        GateCase{"VersionWithoutOriginServed", {}, "GET", "/version", {}, 200, nullptr},
        GateCase{"ForeignOriginRefused", {}, "GET", "/version", {{"Origin", "https://evil.example"}}, 403, nullptr},
        GateCase{"NullOriginRefused", {}, "GET", "/version", {{"Origin", "null"}}, 403, nullptr},
        GateCase{
            "IPv6LoopbackOrigin", {}, "GET", "/version", {{"Origin", "http://[::1]:3000"}}, 200, "http://[::1]:3000"},
        GateCase{
            "LookalikeHostRefused", {}, "GET", "/version", {{"Origin", "http://localhost.evil.example"}}, 403, nullptr},
        GateCase{"ForeignHostRefused", {}, "GET", "/version", {{"Host", "evil.example:8080"}}, 403, nullptr},
        GateCase{
            "ForeignHostRefusedForStaticFiles", {}, "GET", "/index.html", {{"Host", "attacker.test"}}, 403, nullptr},
        GateCase{"ListedOriginAllowed",
                 {"https://app.example.com", "http://localhost:8000/"},
                 "POST",
                 "/version",
                 {{"Origin", "https://APP.example.com"}},
                 200,
                 "https://APP.example.com"},
        GateCase{"LoopbackNotListedRefused",
                 {"https://app.example.com"},
                 "GET",
                 "/version",
                 {{"Origin", "http://localhost:9000"}},
                 403,
                 nullptr},
        GateCase{"OwnOriginAlwaysAllowed",
                 {"https://app.example.com"},
                 "POST",
                 "/version",
                 {{"Origin", "http://127.0.0.1:8080"}, {"Host", "127.0.0.1:8080"}},
                 200,
                 "http://127.0.0.1:8080"},
        GateCase{"TextPlainPostFromForeignOrigin",
                 {},
                 "POST",
                 "/verifyPDF",
                 {{"Origin", "https://evil.example"}, {"Content-Type", "text/plain"}},
                 403,
                 nullptr},
        GateCase{"RepeatedHostRefused",
                 {},
                 "GET",
                 "/version",
                 {{"Host", "127.0.0.1:8080"}, {"Host", "127.0.0.1:8080"}},
                 403,
                 nullptr},
        GateCase{"RepeatedOriginRefused",
                 {},
                 "GET",
                 "/version",
                 {{"Origin", "https://evil.example"}, {"Origin", "http://localhost:8000"}},
                 403,
                 nullptr},
        // Images, frames and no-cors GETs of other sites carry no Origin, only fetch metadata.
        GateCase{"CrossSiteImageToCaptureRefused",
                 {},
                 "GET",
                 "/captureSignature",
                 {{"Sec-Fetch-Site", "cross-site"}},
                 403,
                 nullptr},
        GateCase{"CrossSiteFrameToPrintRefused",
                 {},
                 "GET",
                 "/printPDFTo?x=1",
                 {{"Sec-Fetch-Site", "cross-site"}},
                 403,
                 nullptr},
        GateCase{"SameSiteFetchToViewAndSignRefused",
                 {},
                 "GET",
                 "/viewAndSign",
                 {{"Sec-Fetch-Site", "same-site"}},
                 403,
                 nullptr},
        GateCase{"CrossSiteVerifyRefused", {}, "POST", "/verifyPDF", {{"Sec-Fetch-Site", "cross-site"}}, 403, nullptr},
        GateCase{"SameSiteConversionRefused",
                 {},
                 "GET",
                 "/ConvertBiometricSignatureData",
                 {{"Sec-Fetch-Site", "same-site"}},
                 403,
                 nullptr},
        GateCase{"CrossSiteWithAllowedOriginServed",
                 {},
                 "POST",
                 "/verifyPDF",
                 {{"Sec-Fetch-Site", "cross-site"}, {"Origin", "http://localhost:8000"}},
                 200,
                 "http://localhost:8000"},
        GateCase{"SameOriginWithoutOriginServed",
                 {},
                 "GET",
                 "/verifyPDF",
                 {{"Sec-Fetch-Site", "same-origin"}},
                 200,
                 nullptr},
        GateCase{"UserNavigationServed", {}, "GET", "/captureSignature", {{"Sec-Fetch-Site", "none"}}, 200, nullptr},
        GateCase{"CrossSiteVersionServed", {}, "GET", "/version", {{"Sec-Fetch-Site", "cross-site"}}, 200, nullptr},
        GateCase{
            "CrossSiteBridgePageServed", {}, "GET", "/proxy.html", {{"Sec-Fetch-Site", "cross-site"}}, 200, nullptr},
        GateCase{"SameSiteBridgeScriptServed",
                 {},
                 "GET",
                 "/js/xdomain_mod.min.js",
                 {{"Sec-Fetch-Site", "same-site"}},
                 200,
                 nullptr},
        GateCase{"CrossSiteStaticFileNotRefused",
                 {},
                 "GET",
                 "/index.html",
                 {{"Sec-Fetch-Site", "cross-site"}},
                 404,
                 nullptr}));

// The head decides: a refused request is answered before its body is read.
TEST(RequestMapper, HeadIsDecidedBeforeTheBody)
{
    RequestMapper mapper(OriginPolicy(), nullptr);
    struct Case {
        QByteArray head;
        bool accepted;
    };
    // Each head announces 9 bytes of body that are never sent, so whatever answer appears can rest
    // on the head alone.
    const Case cases[] = {
        {"POST /verifyPDF HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: https://evil.example\r\nContent-Length: 9\r\n\r\n",
         false},
        {"POST /verifyPDF HTTP/1.1\r\nHost: evil.example\r\nContent-Length: 9\r\n\r\n", false},
        {"POST /captureSignature?a=1 HTTP/1.1\r\nSec-Fetch-Site: cross-site\r\nContent-Length: 9\r\n\r\n", false},
        {"POST /verifyPDF HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://localhost:1\r\nContent-Length: 9\r\n\r\n",
         true},
    };
    for (const Case& c : cases) {
        HttpRequest request{HttpRequest::Limits()};
        // Feeding stops once the head is complete. With the default end state the request would be
        // left waiting for its body all the same, but the state asserted next would not be the
        // stated goal.
        HttpExchange::feed(request, c.head, HttpRequest::ReadingBody);
        ASSERT_EQ(request.getStatus(), HttpRequest::ReadingBody);
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        HttpResponse response(&out);
        EXPECT_EQ(mapper.acceptHead(request, response), c.accepted) << c.head.constData();
        // A refusal has to be written by acceptHead itself; for an accepted head no 403 may have
        // been written, as the request goes on to its body.
        EXPECT_EQ(out.data().startsWith("HTTP/1.1 403 forbidden\r\n"), !c.accepted) << out.data().constData();
    }
}

namespace {

// Holds the service lock on a thread of its own while it lives, as a request being served does.
class ServiceHeld {
public:
    // Returns only once the holder thread has the lock, so the service is busy from the first
    // statement after the construction. The service must be free at that moment: if the lock is
    // not obtained, held stays false and the constructor goes on waiting.
    explicit ServiceHeld(RequestMapper& mapper)
        : holder([this, &mapper] {
              WebReply unused;
              // Declared outside the inner block so that it lives until the thread function
              // returns, which is after the wait for released.
              const RequestMapper::ServiceLock lock = mapper.tryLockService(unused);
              {
                  std::lock_guard<std::mutex> guard(state);
                  held = bool(lock);
              }
              changed.notify_all();
              std::unique_lock<std::mutex> guard(state);
              // The predicate is tested before sleeping, so a release that was signalled before
              // this thread got here is not missed, and a stray wake-up does not end the hold.
              changed.wait(guard, [this] { return released; });
          })
    {
        std::unique_lock<std::mutex> guard(state);
        changed.wait(guard, [this] { return held; });
    }
    // Joining after the signal means that the lock has been given up when the destructor returns,
    // so the next statement of a test finds the service free again.
    ~ServiceHeld()
    {
        {
            // The flag changes under the mutex, so the change cannot fall between the holder's
            // test of the flag and its going to sleep.
            std::lock_guard<std::mutex> guard(state);
            released = true;
        }
        changed.notify_all();
        holder.join();
    }

private:
    std::mutex state;
    std::condition_variable changed;
    // Both flags are read and written under state, the first set by the holder and the second by
    // the destructor.
    bool held = false;
    bool released = false;
    // Has to stay the last member: members are constructed in the order of declaration, and the
    // thread uses the mutex, the condition variable and both flags as soon as it starts.
    std::thread holder;
};

}  // namespace

// A capture's pictures are decoded while its body arrives only while the service is free: a
// request whose head comes while another request is served, or whose body is still arriving when
// another takes the service, decodes nothing early (it would be answered busy); its pictures are
// decoded once it is read, should the service be free by then.
TEST(RequestMapper, NothingIsDecodedEarlyWhileTheServiceIsBusy)
{
    RequestMapper mapper(OriginPolicy(), nullptr);
    const QByteArray head = "POST /captureSignature HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000000\r\n\r\n";
    // Sends just the head of a capture and returns the picture watcher that acceptHead attached to
    // the request. The result is null when there is no watcher or one of another type. The shared
    // pointer keeps the watcher alive after the request and its response are gone.
    const auto watcherOf = [&] {
        HttpRequest request{HttpRequest::Limits()};
        HttpExchange::feed(request, head, HttpRequest::ReadingBody);
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        HttpResponse response(&out);
        EXPECT_TRUE(mapper.acceptHead(request, response));
        return std::dynamic_pointer_cast<EarlyPictureWatcher>(request.getBodyWatcher());
    };
    {
        // The block ends the hold, so the head sent after it meets a free service.
        ServiceHeld busy(mapper);
        EXPECT_EQ(watcherOf(), nullptr) << "a head that comes while the service is busy";
    }
    const std::shared_ptr<EarlyPictureWatcher> watcher = watcherOf();
    ASSERT_NE(watcher, nullptr) << "a head that comes while the service is free";

    // A body whose first string is a PNG picture's text, longer than the least one decoded early.
    QImage noise(256, 256, QImage::Format_RGB32);
    // Random pixels hardly compress, which keeps the PNG long: 256 × 256 pixels of 3 random bytes
    // are 196608 bytes, about 262000 characters in base64. The fixed seed gives the same picture
    // in every run.
    std::mt19937 random(131);
    for (int y = 0; y < noise.height(); ++y) {
        for (int x = 0; x < noise.width(); ++x)
            noise.setPixel(x, y, random() & 0xFFFFFF);
    }
    QByteArray png;
    QBuffer encoded(&png);
    encoded.open(QIODevice::WriteOnly);
    ASSERT_TRUE(noise.save(&encoded, "PNG"));
    const QByteArray text = png.toBase64();
    // More than twice the least length ensures that the first part, cut below, ends inside the
    // picture's text and leaves much of it for the second call.
    ASSERT_GT(text.size(), 2 * TORVEX::SignPad::EarlyPictures::shortest_text);
    const QByteArray body = "{\"backgroundImage\":{\"format\":\"png\",\"image\":\"" + text + "\"}}";
    // The body has 44 characters before the picture's text, so this cut leaves 56 characters more
    // than the least length: enough to start decoding while the string is still open.
    const int half = int(TORVEX::SignPad::EarlyPictures::shortest_text) + 100;
    // The watcher is given the body from its start at each call, not only the new bytes; the flag
    // is true in the last call, when the body is whole.
    watcher->bodyGrew(body.left(half), false);
    EXPECT_NE(watcher->pictures(), nullptr) << "decoded as it arrives";
    {
        // The hold is on another thread, as with a second request, and begins between the two
        // calls. The pictures started by the first call must be dropped by the second.
        ServiceHeld busy(mapper);
        watcher->bodyGrew(body, true);
    }
    // Checked after the hold has ended: the watcher does not take up the dropped pictures again by
    // itself.
    EXPECT_EQ(watcher->pictures(), nullptr) << "stopped once the service became busy";
}

// Every route of the table decides whether it runs a service, can be reached, and is gated
// accordingly: a cross-site request without an origin is refused exactly by the routes that
// run a service.
TEST(RequestMapper, EveryRouteIsReachableAndDecidesItsGate)
{
    // The file and the callback exist so that the routes which ask the registry have something to
    // match; without them no request could reach those routes.
    const QString file = TestEnv::writeFile(TestEnv::root() + "/table.html", "<p>table</p>");
    publishedFileRegistry.add("/tableFile.html", file, 60, false);
    publishedFileRegistry.registerApiFunction("/tableCallback", "onTable");
    RequestMapper mapper(OriginPolicy(), nullptr);

    // Routes that are not found by a prefix of their own are reached by one of these three paths;
    // the prefixes of the whole table are added after them.
    QList<QByteArray> paths = {"/", "/tableFile.html", "/tableCallback"};
    for (const Route& route : mapper.routes())
        paths.append(route.prefix);
    for (const Route& route : mapper.routes()) {
        SCOPED_TRACE(route.name);
        EXPECT_NE(route.gate, Route::Gate::Undecided);
        // Exactly one of the two must be set. Both set, or neither, makes the two values equal and
        // fails.
        EXPECT_NE(bool(route.controller), bool(route.streamer));
        // A route that names no method is tried with GET.
        const QByteArray method = route.method.isEmpty() ? QByteArray("GET") : route.method;
        QByteArray reaching;
        for (const QByteArray& path : paths) {
            // The addresses are compared, so a path counts only if the mapper picks this very
            // entry; a path that another route catches first is passed over.
            if (!path.isEmpty() && mapper.routeFor(method, path) == &route) {
                reaching = path;
                break;
            }
        }
        // Ends the test, because the request below cannot be built without a path.
        ASSERT_FALSE(reaching.isEmpty()) << "no request reaches the route";

        HttpRequest request{HttpRequest::Limits()};
        // The request is cross-site and has no Origin, and its head is all that is sent. Host is a
        // loopback address, so the fetch metadata is what decides.
        HttpExchange::feed(request,
                           method + " " + reaching +
                               " HTTP/1.1\r\nHost: 127.0.0.1\r\nSec-Fetch-Site: cross-site\r\n"
                               "Content-Length: 2\r\n\r\n",
                           HttpRequest::ReadingBody);
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        HttpResponse response(&out);
        // Both directions are checked: a route that serves content must accept this request, and a
        // route with any other gate must refuse it.
        EXPECT_EQ(mapper.acceptHead(request, response), route.gate == Route::Gate::ServesContent)
            << reaching.constData();
    }
    // The registry is shared by the tests of this program, so the entries are taken out again
    // before the next test routes its requests.
    publishedFileRegistry.unregisterApiFunction("/tableCallback");
    publishedFileRegistry.unpublishFile(file);
}

// Both paths are found in the same registry, yet a cross-site request gets the file with 200 and
// is refused with 403 at the callback. The gate therefore has to tell the two kinds of entry
// apart.
TEST(RequestMapper, CallbacksOfThePageAreServicesPublishedFilesAreNot)
{
    const QString file = TestEnv::writeFile(TestEnv::root() + "/doc.html", "<p>doc</p>");
    publishedFileRegistry.add("/publishedDoc.html", file, 60, false);
    publishedFileRegistry.registerApiFunction("/pageCallback", "onSigned");
    RequestMapper mapper(OriginPolicy(), nullptr);
    const Headers crossSite = {{"Sec-Fetch-Site", "cross-site"}};
    EXPECT_EQ(HttpExchange::run(mapper, "GET", "/publishedDoc.html", crossSite).status, 200);
    EXPECT_EQ(HttpExchange::run(mapper, "GET", "/pageCallback", crossSite).status, 403);
    publishedFileRegistry.unregisterApiFunction("/pageCallback");
    publishedFileRegistry.unpublishFile(file);
}

TEST(OriginPolicy, NormalizesAndParsesSettings)
{
    // The scheme and host become lower case, and the default port 443 and the closing slash go.
    // The next line shows that a port other than the default stays.
    EXPECT_EQ(OriginPolicy::normalize("HTTPS://App.Example.com:443/"), "https://app.example.com");
    EXPECT_EQ(OriginPolicy::normalize("http://localhost:8000"), "http://localhost:8000");
    // An empty result marks text that is no usable origin: here no host, then a path, then a port
    // above 65535.
    EXPECT_EQ(OriginPolicy::normalize("file://"), "");
    EXPECT_EQ(OriginPolicy::normalize("http://a.example/path"), "");
    EXPECT_EQ(OriginPolicy::normalize("http://a.example:99999"), "");
    // The header's bytes and its text give the same answer.
    const std::vector<std::pair<QByteArray, bool>> hosts = {
        {"LOCALHOST:1", true},        {"[::1]:8080", true},     {"127.0.0.1", true},
        {"127.0.0.1:65535", true},    {" localhost:80 ", true}, {"127.0.0.1.nip.io", false},
        {"127.0.0.10", false},        {"localhost:", false},    {"localhost:080", false},
        {"localhost:65536", false},   {"localhost:0", false},   {"localhost:8o", false},
        {"localhost.evil:80", false}, {"[::1]x", false},        {"", false},
    };
    for (const auto& [host, loopback] : hosts) {
        EXPECT_EQ(OriginPolicy::isLoopbackHost(QString::fromLatin1(host)), loopback) << host.constData();
        EXPECT_EQ(OriginPolicy::isLoopbackHostHeader(host), loopback) << host.constData();
    }

    const QString ini = TestEnv::writeFile(TestEnv::root() + "/origins.ini",
                                           "[listener]\nallowedOrigins=https://a.example, http://localhost:8000\n");
    // QSettings splits an unquoted INI value at its commas, so the policy receives a list; the
    // space after the comma must not end up in the second origin.
    QSettings settings(ini, QSettings::IniFormat);
    const OriginPolicy policy = OriginPolicy::fromSettings(settings);
    EXPECT_EQ(policy.allowedOrigins(), (QStringList{"https://a.example", "http://localhost:8000"}));
    // With a configured list the bridge admits exactly those origins; a default policy admits
    // loopback pages on any port instead, as the next line checks.
    EXPECT_EQ(policy.bridgeMasters(), policy.allowedOrigins());
    EXPECT_TRUE(OriginPolicy().bridgeMasters().contains("http://127.0.0.1:*"));
}

TEST(RequestMapper, VersionReply)
{
    RequestMapper mapper(OriginPolicy(), nullptr);
    // The additional path segment and the query show that the route matches by prefix.
    const HttpExchange e = HttpExchange::run(mapper, "GET", "/version/extra?x=1");
    ASSERT_EQ(e.status, 200);
    // HttpExchange::parse trims the line, so a space after the code would not be noticed here.
    EXPECT_EQ(e.statusLine, "HTTP/1.1 200");
    EXPECT_EQ(e.headers.value("content-type"), "application/json;charset=UTF-8");
    const QJsonObject json = QJsonDocument::fromJson(e.body).object();
    // QJsonObject returns its keys sorted, so the expected list is alphabetical, whatever order
    // the reply has.
    EXPECT_EQ(json.keys(),
              (QStringList{"capabilities", "devices", "identifier", "printers", "selectedDeviceIndex", "version"}));
    // The index is sent as text, and toString() on a number would give an empty string, so the
    // type is checked first.
    EXPECT_TRUE(json.value("selectedDeviceIndex").isString());
    EXPECT_EQ(json.value("selectedDeviceIndex").toString(), "0");
    EXPECT_EQ(json.value("identifier").toString(), "5d2c9a71-e0b4-4f38-a6c2-91b7d3e0f845");
    EXPECT_TRUE(json.value("printers").isArray());
    EXPECT_EQ(json.value("version").toString(), "2.6.14.469");
    // This side captures and the viewer has no PDF tools configured: no capability.
    EXPECT_EQ(json.value("capabilities").toArray().size(), 0);
}

TEST(RequestMapper, BridgePageAndScript)
{
    RequestMapper mapper(OriginPolicy({"https://app.example.com"}), nullptr);
    const HttpExchange page = HttpExchange::run(mapper, "GET", "/proxy.html");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.headers.value("content-type"), "text/html");
    EXPECT_TRUE(page.body.startsWith("<!DOCTYPE HTML><script src=\"js/xdomain_mod.min.js\"></script>"));
    // The configured origin must appear in the page itself, with every path allowed to it, and the
    // wildcard master must not.
    EXPECT_TRUE(page.body.contains("xdomain.masters({\"https://app.example.com\":\"*\"})"));
    EXPECT_FALSE(page.body.contains("master=\"*\""));

    const HttpExchange script = HttpExchange::run(mapper, "GET", "/js/xdomain_mod.min.js");
    EXPECT_EQ(script.status, 200);
    EXPECT_EQ(script.headers.value("content-type"), "application/javascript");
    // A least size and one word are enough to show that the script is delivered, without tying the
    // test to its exact text.
    EXPECT_GT(script.body.size(), 10000);
    EXPECT_TRUE(script.body.contains("masters"));
}

// The HTTP status stays 200 and the failure is told in the JSON body. The message ends after the
// colon because the unreadable body supplies no contentType; the request's own Content-Type header
// is not used for it.
TEST(RequestMapper, VerifyPdfWithMalformedBodyAnswersMinus300)
{
    RequestMapper mapper(OriginPolicy(), nullptr);
    const HttpExchange e =
        HttpExchange::run(mapper, "POST", "/verifyPDF", {{"Content-Type", "application/json"}}, "{not json");
    EXPECT_EQ(e.status, 200);
    EXPECT_FALSE(e.headers.contains("content-type"));  // a failed validation sets none
    // Compared as bytes, so the names, their order and the empty lists are all fixed, which a
    // comparison of parsed objects would not show.
    EXPECT_EQ(e.body, R"({"certificates":[],"error":-300,"errorMessage":"Unknown contentType: ","filename":"",)"
                      R"("result":"","signatures":[],"timestamps":[]})");
}

TEST(RequestMapper, UnbuiltOperationsAnswerAnError)
{
    RequestMapper mapper(OriginPolicy(), nullptr);
    for (const char* path : {"/captureSignature", "/printPDFTo", "/viewAndSign", "/ConvertBiometricSignatureData"}) {
        const HttpExchange e =
            HttpExchange::run(mapper, "POST", path, {}, R"({"contentType":"files","files":["/tmp/x.pdf"]})");
        const QJsonObject json = QJsonDocument::fromJson(e.body).object();
        // The default of 1 makes a reply without a numeric error fail, where toInt() alone would
        // give 0 and pass.
        EXPECT_EQ(json.value("error").toInt(1), 0) << path;
        EXPECT_EQ(json.value("errorMessage").toString(), "Not implemented.") << path;
    }
    // The verification runs in the signing library: a missing document fails to load.
    const HttpExchange e =
        HttpExchange::run(mapper, "POST", "/verifyPDF", {}, R"({"contentType":"files","files":["/tmp/x.pdf"]})");
    // The file must not exist for this to hold: -1 comes from the failed load, unlike the -300 for
    // a body that names no contentType.
    EXPECT_EQ(QJsonDocument::fromJson(e.body).object().value("error").toInt(1), -1);
}

TEST(RequestMapper, BusyReplyWhileLockIsHeld)
{
    RequestMapper mapper(OriginPolicy(), nullptr);
    // Atomic because the two threads share them without a mutex: held tells the test that the lock
    // is taken, release tells the holder to let it go.
    std::atomic<bool> held{false};
    std::atomic<bool> release{false};
    std::thread holder([&] {
        WebReply unused;
        const RequestMapper::ServiceLock lock = mapper.tryLockService(unused);
        ASSERT_TRUE(lock);
        held = true;
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    while (!held)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));

    const auto start = std::chrono::steady_clock::now();
    // Asked while the lock is held, so a prompt reply shows that the version route does not wait
    // for the service.
    const HttpExchange version = HttpExchange::run(mapper, "GET", "/version");
    const auto versionTime = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(version.status, 200);

    const HttpExchange busy = HttpExchange::run(mapper, "POST", "/verifyPDF", {}, "{}");
    // Taking off versionTime leaves the second request alone: with 10 ms for the version and 1015
    // ms since start, busyTime is 1005 ms.
    const auto busyTime = std::chrono::steady_clock::now() - start - versionTime;
    release = true;
    // The holder's lock is gone once the join returns, which the request at the end of the test
    // relies on.
    holder.join();

    EXPECT_LT(versionTime, std::chrono::milliseconds(900));
    // The busy answer comes only after a wait of about a second, which gives a short operation
    // time to finish; the bound is set slightly lower.
    EXPECT_GE(busyTime, std::chrono::milliseconds(950));
    EXPECT_EQ(busy.status, 200);
    EXPECT_EQ(busy.headers.value("content-type"), "text/html");
    const QJsonObject json = QJsonDocument::fromJson(busy.body).object();
    EXPECT_EQ(json.value("error").toInt(), -301);
    EXPECT_EQ(json.value("result").toString(), QString::fromUtf8("TORVEX Quorvane\u00aeZENTREL is busy."));
    EXPECT_TRUE(
        json.value("errorMessage").toString().startsWith(QString::fromUtf8("TORVEX Quorvane\u00aeZENTREL is busy")));
    // Checked on the raw text, since the parsed object no longer shows that error is written
    // first.
    EXPECT_TRUE(busy.body.startsWith("{\"error\":-301,\"errorMessage\":"));

    // Released: the lock is free again for the next request.
    const HttpExchange after = HttpExchange::run(mapper, "POST", "/verifyPDF", {}, "{}");
    // The empty object is rejected for its content, which happens only once the request has
    // obtained the lock.
    EXPECT_EQ(QJsonDocument::fromJson(after.body).object().value("error").toInt(), -300);
}

// Both published names begin with the prefix of a service route, so the order of the table decides
// who answers: the registry wins over the capture, while the verification wins over the registry
// and finds no document to check.
TEST(RequestMapper, RegistryIsAskedBeforeCaptureButAfterVerifyPdf)
{
    const QString file = TestEnv::writeFile(TestEnv::root() + "/page.html", "<p>published</p>");
    publishedFileRegistry.add("/captureSignatureDoc.html", file, 60, false);
    publishedFileRegistry.add("/verifyPDFDoc.html", file, 60, false);
    RequestMapper mapper(OriginPolicy(), nullptr);

    const HttpExchange served = HttpExchange::run(mapper, "GET", "/captureSignatureDoc.html");
    EXPECT_EQ(served.status, 200);
    EXPECT_EQ(served.body, "<p>published</p>");
    EXPECT_EQ(served.headers.value("cache-control"), "no-cache");

    const HttpExchange verify = HttpExchange::run(mapper, "GET", "/verifyPDFDoc.html");
    EXPECT_EQ(QJsonDocument::fromJson(verify.body).object().value("error").toInt(), -300);
    // Each call removes one entry of the file, the first in path order, so two published paths
    // need two calls.
    publishedFileRegistry.unpublishFile(file);
    publishedFileRegistry.unpublishFile(file);
}
