// The web API object in one process: how it arranges the window roles for each split and
// session mode (local windows from a recording factory, proxies for the other side), its
// window operations, the files pages may name, and the forwarding form of a capture request
// run through the real route table.
#include "syncview/WebApi.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QStandardPaths>
#include <QSurfaceFormat>
#include <QWebEngineProfile>
#include <QWidget>
#include <QWindow>
#include <atomic>
#include <thread>

#include "RecordingWindow.h"
#include "SyncViewTestSupport.h"
#include "TestEnv.h"
#include "api/PublishedFileRegistry.h"
#include "api/RequestMapper.h"
#include "api/ServiceHooks.h"
#include "api/WebRequest.h"
#include "channels/DataPacket.h"
#include "channels/LocalSocketTransport.h"
#include "channels/PayloadStreamer.h"
#include "syncview/ForwardedRequest.h"
#include "syncview/PageFiles.h"
#include "syncview/SyncViewDispatcher.h"
#include "syncview/SyncViewPacket.h"
#include "syncview/SyncWindowFactory.h"

namespace {

using Kind = SyncWindowFactory::Kind;

const char* kindName(Kind kind)
{
    switch (kind) {
        case Kind::Toolbox:
            return "Toolbox";
        case Kind::Display:
            return "Display";
        case Kind::Preview:
            return "Preview";
        case Kind::Mirror:
            return "Mirror";
        case Kind::FakeMaster:
            return "FakeMaster";
    }
    return "?";
}

// Every window made, loaded and disposed of, in order, with the tray's state.
std::vector<std::string> journal;

class RoleWindow : public RecordingWindow {
public:
    explicit RoleWindow(const char* kind) : kind(kind) { journal.push_back(std::string("create ") + kind); }
    void api_destroy() override
    {
        journal.push_back(std::string("destroy ") + kind);
        delete this;
    }
    void api_loadDefaultPage() override { journal.push_back(std::string(kind) + ".loadDefaultPage"); }
    const char* const kind;
};

class RoleFactory : public SyncWindowFactory {
public:
    BrowserWindowApi* create(Kind kind, SyncViewDispatcher&, BrowserWindowApi*) override
    {
        if (onCreate)
            onCreate(kind);
        return new RoleWindow(kindName(kind));
    }
    std::function<void(Kind)> onCreate;
};

class WebApiRoles : public ::testing::Test {
protected:
    void SetUp() override
    {
        api = WebApi::webapi();
        // The web engine's set-up, which the new object leaves to the event loop, is done.
        TestEnv::processEventsFor(50);
        auto made = std::make_unique<RoleFactory>();
        factory = made.get();
        api->setWindowFactory(std::move(made));
        api->setTrayDisabledHook([](bool off) { journal.push_back(off ? "tray disabled" : "tray enabled"); });
        journal.clear();
    }
    void TearDown() override
    {
        WebApi::destroyInstance();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        serverapi::instance().ZENTRELMODE = serverapi::AUTO;
    }

    // Arranges for (split mode by the working mode, session mode) and returns what happened.
    std::vector<std::string> arrange(int workingMode, serverapi::SessionMode session)
    {
        journal.clear();
        serverapi::instance().ZENTRELMODE = workingMode;
        api->changeMode(session);
        TestEnv::processEventsFor(60);
        return journal;
    }

    bool isLocal(const char* role) { return api->findWindow(role) && api->findWindow(role)->api_isLocal(); }
    bool isProxy(const char* role) { return api->findWindow(role) && !api->findWindow(role)->api_isLocal(); }

    WebApi* api = nullptr;
    RoleFactory* factory = nullptr;
};

using Steps = std::vector<std::string>;

}  // namespace

// One session's life on each side, step by step: what each mode change does to the slots, and
// that a repeated mode changes nothing.
TEST_F(WebApiRoles, ModeChangesArrangeTheSlotsByTheTable)
{
    const int both = serverapi::DESKTOP;  // a working mode whose split mode is Both
    const int none = serverapi::SERVER;   // ... and None
    EXPECT_EQ(arrange(both, serverapi::DesktopMode),
              (Steps{"create Toolbox", "create Display", "create Preview", "tray enabled", "Toolbox.loadDefaultPage"}));
    EXPECT_EQ(arrange(both, serverapi::DesktopMode), Steps{});

    // The client side: the toolbox is the server's, display and preview stay local.
    EXPECT_EQ(arrange(both, serverapi::ClientMode), (Steps{"destroy Toolbox", "tray disabled"}));
    EXPECT_TRUE(isProxy("toolbox"));
    EXPECT_TRUE(isLocal("display"));
    EXPECT_TRUE(isLocal("preview"));

    // Back on the desktop: the toolbox is rebuilt even though one (a proxy) is there, and the
    // existing display loads its default page.
    EXPECT_EQ(arrange(both, serverapi::DesktopMode),
              (Steps{"create Toolbox", "Display.loadDefaultPage", "tray enabled", "Toolbox.loadDefaultPage"}));

    // The server side: local preview and display go, a placeholder and a proxy display come.
    EXPECT_EQ(arrange(none, serverapi::ServerMode),
              (Steps{"destroy Preview", "destroy Display", "create FakeMaster", "tray enabled"}));
    EXPECT_TRUE(isLocal("toolbox"));
    EXPECT_TRUE(isProxy("display"));
    EXPECT_EQ(api->findWindow("preview"), nullptr);
    EXPECT_NE(api->fakeMaster(), nullptr);

    // Forwarding without a session: everything but a local display goes.
    EXPECT_EQ(arrange(none, serverapi::DesktopMode),
              (Steps{"destroy Toolbox", "create Display", "tray enabled", "Display.loadDefaultPage"}));
    EXPECT_EQ(api->findWindow("toolbox"), nullptr);

    // Forwarding as a client (fetcher): only a proxy display, the tray disabled.
    EXPECT_EQ(arrange(none, serverapi::ClientMode), (Steps{"destroy Display", "tray disabled"}));
    EXPECT_TRUE(isProxy("display"));
}

// A mode change that comes while a window of the previous one is being built (its constructor
// runs an event loop) is applied after that arrangement has finished.
TEST_F(WebApiRoles, ModeChangeDuringAnArrangementWaitsForIt)
{
    serverapi::instance().ZENTRELMODE = serverapi::DESKTOP;
    bool asked = false;
    factory->onCreate = [&](Kind kind) {
        if (kind != Kind::Toolbox || asked)
            return;
        asked = true;
        api->changeMode(serverapi::ClientMode);
        TestEnv::processEventsFor(30);
    };
    api->changeMode(serverapi::DesktopMode);
    TestEnv::processEventsFor(150);
    EXPECT_EQ(journal, (Steps{"create Toolbox", "create Display", "create Preview", "tray enabled",
                              "Toolbox.loadDefaultPage", "destroy Toolbox", "tray disabled"}));
    EXPECT_EQ(api->sessionModeArranged(), serverapi::ClientMode);
}

// Opening and closing: only the preview opens, a mirror with useMirror; closing an empty or
// unknown role does nothing; the client side's window states are kept on top; the capture's
// start and end reach every page, also when told from another thread.
TEST_F(WebApiRoles, WindowOperations)
{
    api->useMirror = true;
    arrange(serverapi::DESKTOP, serverapi::ClientMode);
    EXPECT_EQ(api->findWindow("preview"), nullptr);
    journal.clear();
    api->openWindow("display");
    api->openWindow("preview");
    api->openWindow("preview");
    EXPECT_EQ(journal, Steps{"create Mirror"});
    api->closeWindow("preview");
    api->closeWindow("preview");
    api->closeWindow("nonsense");
    EXPECT_EQ(journal, (Steps{"create Mirror", "destroy Mirror"}));
    api->useMirror = false;

    auto* display = static_cast<RecordingWindow*>(api->findWindow("display"));
    ASSERT_NE(display, nullptr);
    api->setWindowState(WebApi::Visible, WebApi::Visible, "display");
    api->setWindowState(WebApi::Minimized, 0, "display");
    EXPECT_EQ(api->getWindowState("nonsense"), 0);
    std::thread capture([&] {
        api->notifyVarnookEvent(true);
        api->notifyVarnookEvent(false);
    });
    capture.join();
    TestEnv::processEventsFor(30);
    EXPECT_EQ(display->calls(), (Steps{"setWindowState(3, 3)", "setWindowState(8, 0)",
                                       "notify({source:QString=\"varnook\", type:QString=\"signStart\"})",
                                       "notify({source:QString=\"varnook\", type:QString=\"signStop\"})"}));
}

// On the server side the preview is the client's: opening it makes a proxy, shows the local
// placeholder and asks the client (which is not there: logged, nothing else happens); closing it
// hides the placeholder again. A request of the other side to open or close never asks back.
TEST_F(WebApiRoles, ServerSideOpensAndClosesThePreviewOnTheClient)
{
    arrange(serverapi::SERVER, serverapi::ServerMode);
    serverapi::instance().sessionMode = serverapi::ServerMode;
    auto* placeholder = static_cast<RecordingWindow*>(api->fakeMaster());
    ASSERT_NE(placeholder, nullptr);
    api->openWindow("preview");
    EXPECT_TRUE(isProxy("preview"));
    api->closeWindow("preview");
    EXPECT_EQ(api->findWindow("preview"), nullptr);
    api->openWindow("preview", true);
    api->closeWindow("preview", true);
    EXPECT_EQ(placeholder->calls(), (Steps{"setWindowState(1, 1)", "setWindowState(1, 0)"}));
    serverapi::instance().sessionMode = serverapi::DesktopMode;
}

// Without a peer a forwarded capture answers -8 at once, in the reply's own content type.
TEST_F(WebApiRoles, ForwardingWithoutPeerAnswersClientDisconnected)
{
    WebRequest request;
    request.method = "POST";
    request.path = "/captureSignature";
    request.body = "{}";
    const WebReply reply = api->forwardHttpRequest(request);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.contentType, "application/json;charset=UTF-8");
    EXPECT_EQ(reply.body, R"({"error":-8,"errorMessage":"Client disconnected."})");
    EXPECT_EQ(api->getRemoteCapabilities(), QString());
    EXPECT_EQ(api->getRemoteVarnookMode(), int(serverapi::AUTO));
}

// With the display window on the other side a published file goes there too; one larger than
// the other side takes ("maxPacketSize") is refused (empty) instead of being published here
// only, or sent and dropped there.
TEST_F(WebApiRoles, FilesTooLargeForTheOtherSideAreNotPublished)
{
    arrange(serverapi::SERVER, serverapi::ServerMode);
    ASSERT_TRUE(isProxy("display"));
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::TempLocation);
    const QString small = TestEnv::writeFile(folder + "/zentrel-publish-small.txt", "small\n");
    const QString large = folder + "/zentrel-publish-large.bin";
    {
        QFile file(large);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(qint64(LocalSocketTransport::configuredMaxPacketSize()) + 1));
    }
    EXPECT_FALSE(api->publishFile(small, 60).isEmpty());
    EXPECT_TRUE(api->publishFile(large, 60).isEmpty());
    EXPECT_FALSE(api->publishFileContent("note.txt", QByteArray("note").toBase64(), 60).isEmpty());
    QFile::remove(small);
    QFile::remove(large);
}

// The forwarding form of a request value made without an HTTP request, run on the executing
// side through the real route table: the capture service sees the request as forwarded, and
// its reply comes back whole. Other paths and foreign origins never reach a controller.
TEST(ForwardedRequest, RoundTripThroughTheRouteTable)
{
    std::atomic<int> served{0};
    ServiceHooks hooks = ServiceHooks::current();
    ServiceHooks saved = hooks;
    hooks.capture = [&](const WebRequest& request) {
        ++served;
        WebReply reply;
        reply.reason = QByteArray();
        reply.contentType = "application/json";
        reply.body = "{\"fromListener\":" + QByteArray(request.fromListener ? "true" : "false") +
                     ",\"body\":" + request.body + ",\"path\":\"" + request.path + "\"}";
        return reply;
    };
    ServiceHooks::install(hooks);
    RequestMapper mapper(OriginPolicy(), nullptr);

    const struct {
        const char* path;
        const char* origin;
        int status;
    } cases[] = {
        {"/captureSignature", "", 200},
        {"/viewAndSign", "http://localhost:3000", 200},
        {"/captureSignature", "https://evil.example", 403},
        {"/verifyPDF", "", 403},
        {"/captureSignatureAndMore", "", 403},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + std::string(" ") + c.origin);
        WebRequest request;
        request.method = "POST";
        request.path = c.path;
        request.origin = c.origin;
        request.contentType = "application/json";
        request.body = R"({"a":"b c"})";
        DataPacket response(SYNCVIEW_CMD_HTTP_RESPONSE,
                            ForwardedRequest::execute(ForwardedRequest::payloadOf(request), mapper));
        const WebReply reply = ForwardedRequest::replyOf(response);
        EXPECT_EQ(reply.status, c.status);
        if (c.status == 200) {
            EXPECT_EQ(reply.contentType, "application/json");
            EXPECT_EQ(reply.body, QByteArray(R"({"fromListener":false,"body":{"a":"b c"},"path":")") + c.path + "\"}");
        } else {
            EXPECT_EQ(reply.body, "403 forbidden");
        }
    }
    EXPECT_EQ(served, 2);
    ServiceHooks::install(saved);
}

namespace {

// Threads of this process now.
int threadCount()
{
    return int(QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// A forwarded request in the wire form, written field by field as the other side would: no
// parser of this side has seen it.
std::vector<std::uint8_t> forwardedForm(const QByteArray& path, const QByteArray& contentType, const QByteArray& body)
{
    PayloadStreamer out;
    const QList<QPair<QByteArray, QByteArray>> headers{
        {"Host", "127.0.0.1"}, {"Content-Type", contentType}, {"Content-Length", QByteArray::number(body.size())}};
    out.stream() << QByteArray("POST") << path << QByteArray("HTTP/1.1") << quint32(headers.size());
    for (const auto& header : headers)
        out.stream() << header.first << header.second;
    out.stream() << body;
    return out.payload();
}

// A web-API packet as the dispatcher's channel (100) receives it from the other side.
DataPacket fromOtherSide(std::uint16_t type, std::vector<std::uint8_t> payload, std::uint32_t remoteId)
{
    DataPacket packet(type, payload);
    packet.uId = SYNCVIEW_WEBAPI;
    packet.uRemoteId = remoteId;
    packet.wrap();
    packet.uId = SYNCVIEW_CHANNEL;
    packet.uLen = static_cast<std::uint32_t>(packet.payload.size());
    return packet;
}

// The answers (id 105) this process has sent to the other side so far, in order; other packets
// are dropped.
std::vector<DataPacket> answersSent()
{
    std::vector<DataPacket> answers;
    for (;;) {
        bool wellWrapped = false;
        DataPacket packet = SyncViewTest::sentPacket(*rootVirtualChannel(), &wellWrapped);
        if (packet.payload.empty() && packet.uId == 0)
            return answers;
        if (wellWrapped && packet.uId == SYNCVIEW_RESPONSE)
            answers.push_back(std::move(packet));
    }
}

// Capture requests whose bodies say which they are: the capture hook answers with the body
// after counting the threads of the process.
struct CountingCapture {
    CountingCapture(std::function<WebReply(const WebRequest&)> answer = nullptr) : saved(ServiceHooks::current())
    {
        ServiceHooks hooks = saved;
        hooks.capture = [this, answer](const WebRequest& request) {
            ++served;
            int now = threadCount();
            int seen = mostThreads.load();
            while (now > seen && !mostThreads.compare_exchange_weak(seen, now)) {
            }
            if (answer)
                return answer(request);
            WebReply reply;
            reply.contentType = "application/json";
            reply.body = request.body;
            return reply;
        };
        ServiceHooks::install(hooks);
    }
    ~CountingCapture() { ServiceHooks::install(saved); }
    ServiceHooks saved;
    std::atomic<int> served{0};
    std::atomic<int> mostThreads{0};
};

// TMPDIR as the test sets it, back as it was at the end of the scope.
struct TemporaryFolderRestored {
    TemporaryFolderRestored() = default;
    TemporaryFolderRestored(const TemporaryFolderRestored&) = delete;
    TemporaryFolderRestored& operator=(const TemporaryFolderRestored&) = delete;
    ~TemporaryFolderRestored()
    {
        if (tmpdir.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", tmpdir);
    }
    const QByteArray tmpdir = qEnvironmentVariableIsSet("TMPDIR") ? qgetenv("TMPDIR") : QByteArray();
};

}  // namespace

// Many requests forwarded by the other side at once, captures and refused paths mixed: each
// is answered once, on one thread: the GUI thread never waits in one of them (where the next
// would nest), so threads and stack stay as they were. Eight wait their turn behind the one that
// runs and are carried out in the order they came; the flood beyond them is answered busy at
// once, in order too.
TEST_F(WebApiRoles, ManyForwardedRequestsAreAnsweredInOrderOnOneThread)
{
    constexpr int count = 1000;
    // The first capture holds the service until every request has arrived, so that they all
    // come while one runs, as a flood does. A request has arrived once the GUI thread has handed
    // it in: this count is queued to that thread behind the web API's own handling of each
    // packet, not counted on the channel's thread as the packet passes, which runs ahead.
    std::atomic<int> arrived{0};
    const QMetaObject::Connection counting = QObject::connect(
        &api->syncDispatcher(), &SyncViewDispatcher::webapiEvent, api, [&](DataPacket) { ++arrived; },
        Qt::QueuedConnection);
    std::atomic<bool> first{true};
    CountingCapture capture([&](const WebRequest& request) {
        if (first.exchange(false))
            TestEnv::waitFor([&] { return arrived == count; }, 30000);
        WebReply reply;
        reply.contentType = "application/json";
        reply.body = request.body;
        return reply;
    });
    answersSent();
    const int before = threadCount();
    for (int i = 1; i <= count; ++i) {
        const QByteArray path = i % 4 == 0 ? "/verifyPDF" : "/captureSignature";
        DataPacket packet = fromOtherSide(
            SYNCVIEW_CMD_HTTP_REQUEST, forwardedForm(path, "application/json", "{\"n\":" + QByteArray::number(i) + "}"),
            std::uint32_t(i));
        rootVirtualChannel()->receive(packet);
    }
    std::vector<DataPacket> answers;
    int mostThreads = before;
    ASSERT_TRUE(TestEnv::waitFor(
        [&] {
            mostThreads = std::max(mostThreads, threadCount());
            for (DataPacket& answer : answersSent())
                answers.push_back(std::move(answer));
            return answers.size() >= std::size_t(count);
        },
        60000))
        << answers.size() << " answers";
    ASSERT_EQ(answers.size(), std::size_t(count));
    std::vector<std::uint32_t> carriedOut;
    std::vector<std::uint32_t> busy;
    int capturesCarriedOut = 0;
    for (const DataPacket& answer : answers) {
        const std::uint32_t i = answer.uRemoteId;
        SCOPED_TRACE(i);
        EXPECT_EQ(answer.uType, SYNCVIEW_CMD_HTTP_RESPONSE);
        const WebReply reply = ForwardedRequest::replyOf(answer);
        if (reply.body.contains("\"error\":-301")) {
            busy.push_back(i);
            continue;
        }
        carriedOut.push_back(i);
        if (i % 4 == 0) {
            EXPECT_EQ(reply.status, 403);
        } else {
            ++capturesCarriedOut;
            EXPECT_EQ(reply.status, 200);
            EXPECT_EQ(reply.body, "{\"n\":" + QByteArray::number(i) + "}");
        }
    }
    // The first and the eight behind it are carried out, in order; every later one is answered
    // busy, in order.
    EXPECT_EQ(carriedOut.size(), 1u + 8u);
    for (std::size_t k = 0; k < carriedOut.size(); ++k)
        EXPECT_EQ(carriedOut[k], std::uint32_t(k + 1));
    ASSERT_EQ(busy.size() + carriedOut.size(), std::size_t(count));
    for (std::size_t k = 0; k < busy.size(); ++k)
        EXPECT_EQ(busy[k], std::uint32_t(carriedOut.size() + k + 1));
    QObject::disconnect(counting);
    EXPECT_EQ(capture.served, capturesCarriedOut);
    // One thread runs them all; a few of the process's own may come and go meanwhile.
    constexpr int slack = 3;
    EXPECT_LE(std::max(mostThreads, capture.mostThreads.load()), before + 1 + slack) << "before: " << before;
}

// A response larger than the channel takes ("maxPacketSize") cannot go back: a small refusal
// that says so goes instead, so that the other side's page is answered at once.
TEST_F(WebApiRoles, AForwardedResponseTooLargeToSendIsAnsweredWithARefusal)
{
    const QByteArray large(int(LocalSocketTransport::configuredMaxPacketSize()) + 1, 'x');
    CountingCapture capture([&](const WebRequest&) {
        WebReply reply;
        reply.contentType = "application/json";
        reply.body = large;
        return reply;
    });
    answersSent();
    DataPacket packet =
        fromOtherSide(SYNCVIEW_CMD_HTTP_REQUEST, forwardedForm("/captureSignature", "application/json", "{}"), 77);
    rootVirtualChannel()->receive(packet);
    std::vector<DataPacket> answers;
    ASSERT_TRUE(TestEnv::waitFor([&] {
        answers = answersSent();
        return !answers.empty();
    }));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].uRemoteId, 77u);
    EXPECT_EQ(answers[0].uType, SYNCVIEW_CMD_HTTP_RESPONSE);
    const WebReply reply = ForwardedRequest::replyOf(answers[0]);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.contentType, "application/json;charset=UTF-8");
    EXPECT_EQ(reply.body, R"({"error":-5,"errorMessage":"Response too large to send to the server."})");
}

// The other side publishes under one URL path again and again: each new copy replaces the one
// before, which goes, so one file stays.
TEST_F(WebApiRoles, RepublishingUnderOnePathLeavesOneFile)
{
    // A temporary folder of this test's own: other test programs write theirs meanwhile.
    TemporaryFolderRestored restore;
    qputenv("TMPDIR", TestEnv::makeDir("republish-tmp").toLocal8Bit());
    const QDir temporary(QStandardPaths::writableLocation(QStandardPaths::TempLocation));
    const auto copies = [&] { return temporary.entryList({"{*}"}, QDir::Files).size(); };
    const int before = copies();
    const QString urlPath = "/a1b2c3d-4e5f-6789-abcd-ef0123456789.txt";
    for (int i = 0; i < 10; ++i) {
        const QByteArray content = "copy " + QByteArray::number(i);
        PayloadStreamer out;
        out.stream() << urlPath << qint32(60) << QString("/server/page.txt") << qint32(content.size()) << content;
        api->handleEvent(DataPacket(SYNCVIEW_CMD_PUBLISH_FILE_CONTENT, out.payload()));
    }
    const QStringList after = temporary.entryList({"{*}"}, QDir::Files);
    EXPECT_EQ(after.size(), before + 1);
    EXPECT_TRUE(publishedFileRegistry.contains(urlPath));
    // The last copy is the one kept; it goes with its entry.
    for (const QString& name : after) {
        if (TestEnv::readFile(temporary.filePath(name)) == "copy 9")
            publishedFileRegistry.unpublishFile(temporary.filePath(name));
    }
    EXPECT_FALSE(publishedFileRegistry.contains(urlPath));
    EXPECT_EQ(copies(), before);
}

// A refused path is refused on its head: a large form body is never split into parameters, so
// the request costs about its own bytes, as at the listener, which never reads such a body.
TEST(ForwardedRequest, ARefusedPathsFormBodyIsNeverSplit)
{
    // The peak resident size starts again from the present one.
    const auto resetPeak = [] {
        QFile clearRefs("/proc/self/clear_refs");
        return clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1;
    };
    if (!resetPeak())
        GTEST_SKIP() << "the peak resident size cannot be reset here";
    const auto peakKb = [] {
        const QByteArray status = TestEnv::readFile("/proc/self/status");
        const int at = status.indexOf("VmHWM:");
        return at < 0 ? 0LL
                      : status.mid(at + 6, status.indexOf('\n', at) - at - 6).trimmed().split(' ')[0].toLongLong();
    };
    QByteArray body;
    for (int i = 0; i < 7500000; ++i)
        body += "a&";
    const std::vector<std::uint8_t> payload = forwardedForm("/verifyPDF", "application/x-www-form-urlencoded", body);
    body.clear();
    ASSERT_TRUE(resetPeak());
    const long long start = peakKb();
    RequestMapper mapper(OriginPolicy(), nullptr);
    DataPacket response(SYNCVIEW_CMD_HTTP_RESPONSE, ForwardedRequest::execute(payload, mapper));
    EXPECT_EQ(ForwardedRequest::replyOf(response).status, 403);
    // The payload is 15 MB; split, it took more than 800 MB.
    EXPECT_LT(peakKb() - start, 64 * 1024) << "peak grew by " << (peakKb() - start) << " kB";
}

// Settings files as JSON that python3 parses, whatever the keys and values hold; files outside
// the allowed folders (also through a link) read as missing and are never written.
TEST(PageFiles, SettingsAndTextFilesStayInsideTheAllowedFolders)
{
    const QString dir = TestEnv::makeDir("page-files");
    const QString ini = TestEnv::writeFile(dir + "/page.ini",
                                           "[General]\nplain=value\nquoted=\"say \\\"hi\\\"\"\n"
                                           "[group]\nback=a\\\\b\nlist=1, 2\n");
    const QString json = PageFiles::getSettings(ini);
    const QString parsed = TestEnv::writeFile(dir + "/settings.json", json.toUtf8());
    QByteArray out;
    ASSERT_EQ(TestEnv::run("python3",
                           {"-c",
                            "import json,sys; d=json.load(open(sys.argv[1])); "
                            "print('|'.join('%s=%s' % kv for kv in sorted(d.items())))",
                            parsed},
                           &out),
              0)
        << json.toStdString();
    EXPECT_EQ(out.trimmed(), "group/back=a\\b|group/list=1,2|plain=value|quoted=say \"hi\"") << json.toStdString();
    EXPECT_TRUE(json.contains("\"plain\" : \"value\"")) << json.toStdString();
    EXPECT_EQ(PageFiles::getSetting(ini, "group", "back"), "a\\b");

    PageFiles::saveFile(dir + "/note.txt", "grüße\n");
    EXPECT_EQ(PageFiles::loadFile(dir + "/note.txt"), "grüße\n");

    // Outside: a system file, the same through a link in an allowed folder, a new file there.
    ASSERT_TRUE(QFile::link("/proc/version", dir + "/escape"));
    EXPECT_EQ(PageFiles::loadFile("/proc/version"), "");
    EXPECT_EQ(PageFiles::loadFile(dir + "/escape"), "");
    EXPECT_EQ(PageFiles::getSettings("/proc/self/status"), "{}");
    ASSERT_TRUE(QFile::link("/proc", dir + "/outside"));
    PageFiles::saveFile(dir + "/outside/zentrel-test", "x");
    EXPECT_TRUE(PageFiles::resolve(dir + "/outside/zentrel-test").isEmpty());
    EXPECT_FALSE(PageFiles::resolve(dir + "/fresh.txt").isEmpty());
}

// The INI search runs through the current folder and "etc" folders up to four levels above it;
// of all that a page reads the INI file only. Here the program lies in <root>/install/bin with
// its INI file in <root>/install/etc, so the search reaches /etc as an installed program's does,
// and the temporary folder is moved away from the test's folder so that only the data and
// temporary folders' own files stay readable.
TEST(PageFiles, PagesReadTheIniFileButNothingElseTheIniSearchReaches)
{
    const QString install = TestEnv::makeDir("install");
    const QString bin = install + "/bin";
    const QString ini = TestEnv::writeFile(install + "/etc/zentrel.ini", "[grp]\nkey=ini value\n");
    TestEnv::writeFile(install + "/etc/other.ini", "[grp]\nkey=other value\n");
    TestEnv::writeFile(bin + "/notes.txt", "beside the program\n");
    TestEnv::writeFile(bin + "/etc/below.txt", "in etc below the program\n");
    const QString tmp = TestEnv::makeDir("page-tmp");
    const QString temporary = TestEnv::writeFile(tmp + "/temporary.txt", "t=temporary\n");
    const QString data =
        TestEnv::writeFile(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/page-data.ini",
                           "[grp]\nkey=data value\n");
    TemporaryFolderRestored restoreTemporary;
    struct Restore {
        QString folder = QDir::currentPath();
        ~Restore() { QDir::setCurrent(folder); }
    } restore;
    QDir::setCurrent(bin);
    qputenv("TMPDIR", tmp.toLocal8Bit());
    ASSERT_FALSE(PageFiles::allowedFolders().contains(QFileInfo(TestEnv::root()).canonicalFilePath()));

    struct Case {
        QString name;
        QString text;  // what loadFile gives; empty: refused
    };
    std::vector<Case> cases = {
        {"zentrel.ini", "[grp]\nkey=ini value\n"},
        {ini, "[grp]\nkey=ini value\n"},
        {data, "[grp]\nkey=data value\n"},
        {temporary, "t=temporary\n"},
        {"other.ini", ""},
        {install + "/etc/other.ini", ""},
        {"notes.txt", ""},
        {"below.txt", ""},
        {bin + "/etc/below.txt", ""},
    };
    if (QFile::exists("/etc/hostname"))
        cases.insert(cases.end(), {{"hostname", ""}, {"/etc/hostname", ""}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(PageFiles::loadFile(c.name).toStdString(), c.text.toStdString());
        EXPECT_EQ(PageFiles::getSettings(c.name) == "{}", c.text.isEmpty())
            << PageFiles::getSettings(c.name).toStdString();
    }
    EXPECT_EQ(PageFiles::getSetting("zentrel.ini", "grp", "key"), "ini value");
    EXPECT_EQ(PageFiles::getSetting(data, "grp", "key"), "data value");
    EXPECT_EQ(PageFiles::getSetting("other.ini", "grp", "key"), "");

    // Read, never written: the INI file and the folders of its search.
    PageFiles::saveFile(ini, "[grp]\nkey=changed\n");
    PageFiles::saveFile(bin + "/notes.txt", "changed\n");
    EXPECT_EQ(TestEnv::readFile(ini), "[grp]\nkey=ini value\n");
    EXPECT_EQ(TestEnv::readFile(bin + "/notes.txt"), "beside the program\n");
}

namespace {

// A display window that is a widget, as the local windows are: its window states and paints go
// into the journal.
class WidgetDisplay : public QWidget, public RecordingWindow {
public:
    void api_setWindowState(int mask, int state) override
    {
        journal.push_back(QString("setWindowState(%1, %2)").arg(mask).arg(state).toStdString());
    }
    void api_destroy() override { delete this; }

protected:
    void paintEvent(QPaintEvent*) override { journal.push_back("paint"); }
};

class OwnedWindow : public RecordingWindow {
public:
    void api_destroy() override { delete this; }
};

class WidgetDisplayFactory : public SyncWindowFactory {
public:
    BrowserWindowApi* create(Kind kind, SyncViewDispatcher&, BrowserWindowApi*) override
    {
        if (kind != Kind::Display)
            return new OwnedWindow;
        display = new WidgetDisplay;
        return display;
    }
    WidgetDisplay* display = nullptr;
};

// Writes down every other top-level widget that is shown, hidden or goes, with its geometry.
class TopLevelWatch : public QObject {
public:
    explicit TopLevelWatch(const QWidget* display) : display(display) { qApp->installEventFilter(this); }
    ~TopLevelWatch() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject* object, QEvent* event) override
    {
        if (!object->isWidgetType() || (event->type() != QEvent::Show && event->type() != QEvent::Hide))
            return false;
        auto* widget = static_cast<QWidget*>(object);
        if (!widget->isWindow() || widget == display)
            return false;
        const QRect g = widget->geometry();
        journal.push_back(QString("%1 %2,%3 %4x%5")
                              .arg(event->type() == QEvent::Show ? "show" : "hide")
                              .arg(g.x())
                              .arg(g.y())
                              .arg(g.width())
                              .arg(g.height())
                              .toStdString());
        if (event->type() == QEvent::Show && !watched.contains(widget)) {
            watched.insert(widget);
            connect(widget, &QObject::destroyed, this, [] { journal.push_back("gone"); });
        }
        return false;
    }

private:
    const QWidget* display;
    QSet<QObject*> watched;
};

}  // namespace

// The web API sets up what every window and page of the process shares: window surfaces with an
// alpha channel; once the program serves, a web cache in the user's cache folder held in memory only.
TEST(WebApiConstruction, SurfacesWithAlphaAndAWebCacheInMemory)
{
    QWebEngineProfile* profile = QWebEngineProfile::defaultProfile();
    QSurfaceFormat::setDefaultFormat(QSurfaceFormat());

    WebApi::webapi();
    EXPECT_EQ(QSurfaceFormat::defaultFormat().alphaBufferSize(), 8);
    WebApi::prepareWebProfile();
    EXPECT_TRUE(TestEnv::waitFor([&] { return profile->httpCacheType() == QWebEngineProfile::MemoryHttpCache; }));
    EXPECT_EQ(profile->cachePath(), QStandardPaths::writableLocation(QStandardPaths::CacheLocation));
    WebApi::destroyInstance();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A disk cache that an earlier run left (at the engine's default place or below the program's
// cache folder) goes before the engine could open it; only the engine's folder goes, and a link
// is removed itself, never followed.
TEST(WebApiConstruction, AnEarlierDiskCacheGoesBeforeTheEngineStarts)
{
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    const QString engineDefault = QWebEngineProfile::defaultProfile()->cachePath();
    ASSERT_NE(engineDefault, cache);
    const QString outside = TestEnv::makeDir("outside-the-cache");
    TestEnv::writeFile(outside + "/precious", "kept");
    TestEnv::writeFile(cache + "/other/file", "kept");

    // First an old cache at the engine's default place, with a link to a folder in it; a link
    // named like the cache below the program's folder.
    TestEnv::writeFile(engineDefault + "/Cache/index", "old");
    TestEnv::writeFile(engineDefault + "/Cache/index-dir/the-real-index", "old");
    ASSERT_TRUE(QFile::link(outside, engineDefault + "/Cache/index-dir/link"));
    ASSERT_TRUE(QFile::link(outside, cache + "/Cache"));
    WebApi::prepareWebProfile();
    EXPECT_FALSE(QFileInfo::exists(engineDefault + "/Cache"));
    EXPECT_TRUE(QFileInfo(cache + "/Cache").isSymLink());
    EXPECT_EQ(TestEnv::readFile(outside + "/precious"), QByteArray("kept"));

    // Then an old cache below the program's folder, where the profile now has its cache path.
    ASSERT_TRUE(QFile::remove(cache + "/Cache"));
    TestEnv::writeFile(cache + "/Cache/index", "old");
    WebApi::prepareWebProfile();
    EXPECT_FALSE(QFileInfo::exists(cache + "/Cache"));
    EXPECT_EQ(TestEnv::readFile(cache + "/other/file"), QByteArray("kept"));
    EXPECT_EQ(TestEnv::readFile(outside + "/precious"), QByteArray("kept"));
}

// In a Citrix session the display window is taken off the top, drawn, covered for a moment by
// a window of its own geometry that then goes, and put back full screen on top; outside one
// nothing happens.
TEST(WebApiRefreshTablet, OnlyACitrixSessionRedrawsTheDisplay)
{
    const struct {
        const char* name;
        int protocol;
        Steps steps;
    } cases[] = {
        {"Citrix",
         serverapi::ICA,
         {"setWindowState(2, 0)", "paint", "show 100,50 320x240", "setWindowState(19, 19)", "hide 100,50 320x240",
          "gone"}},
        {"console", serverapi::Console, {}},
        {"RDP", serverapi::RDP, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        serverapi::instance().ZENTRELMODE = serverapi::DESKTOP;
        WebApi* api = WebApi::webapi();
        auto made = std::make_unique<WidgetDisplayFactory>();
        WidgetDisplayFactory* factory = made.get();
        api->setWindowFactory(std::move(made));
        api->changeMode(serverapi::DesktopMode);
        ASSERT_TRUE(TestEnv::waitFor([&] { return factory->display != nullptr; }));
        WidgetDisplay* display = factory->display;
        display->setGeometry(100, 50, 320, 240);
        display->QWidget::show();
        ASSERT_TRUE(TestEnv::waitFor([&] { return display->windowHandle() && display->windowHandle()->isExposed(); }));
        TestEnv::processEventsFor(50);

        serverapi::instance().sessionProtocol = c.protocol;
        TopLevelWatch watch(display);
        journal.clear();
        api->refreshTablet();
        EXPECT_EQ(journal, c.steps);

        serverapi::instance().sessionProtocol = serverapi::Console;
        WebApi::destroyInstance();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    serverapi::instance().ZENTRELMODE = serverapi::AUTO;
}
