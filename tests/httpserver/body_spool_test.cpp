// A body larger than what is kept in memory goes to a file without a name while it arrives: the
// request handler gets it whole all the same, a body watcher sees it grow on the listener's
// thread, and nothing of it stays on disk once the request is gone.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QThread>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "FeedDevice.h"
#include "ServerFixture.h"
#include "channels/PayloadStreamer.h"
#include "httpserver/HttpBodyWatcher.h"

namespace {

// The files of the temporary folder this process holds open without a name, with their modes.
std::vector<mode_t> namelessSpoolFiles()
{
    std::vector<mode_t> modes;
    const QDir descriptors("/proc/self/fd");
    for (const QString& fd : descriptors.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        const QString target = QFile::symLinkTarget(descriptors.filePath(fd));
        if (!target.startsWith(QDir::tempPath() + "/") || !target.endsWith(" (deleted)"))
            continue;
        struct stat info {};
        if (::stat(QFile::encodeName(descriptors.filePath(fd)).constData(), &info) == 0)
            modes.push_back(info.st_mode & 0777);
    }
    return modes;
}

// Records what it is shown: each size, whether the bytes so far are the body's, and the end.
class RecordingWatcher : public HttpBodyWatcher {
public:
    explicit RecordingWatcher(QByteArray expected) : expected(std::move(expected)) {}
    void bodyGrew(const QByteArray& body, bool complete) override
    {
        std::lock_guard<std::mutex> guard(lock);
        sizes.push_back(body.size());
        sameBytes = sameBytes && body == expected.left(body.size());
        completeTold += complete ? 1 : 0;
        threads.push_back(QThread::currentThread());
    }
    std::mutex lock;
    QByteArray expected;
    std::vector<int> sizes;
    std::vector<QThread*> threads;
    bool sameBytes = true;
    int completeTold = 0;
};

QByteArray patterned(int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char('a' + (i * 13 + i / 97) % 26);
    return bytes;
}

// Bodies below, at and above the bound, fed in pieces: the request has them whole, a larger one
// from a file of the temporary folder that has no name and only its owner may read, which goes
// with the request; a watcher sees the body grow, the same bytes, and its end once.
TEST(BodySpool, ALargeBodyGoesToAFileWithoutANameAndComesBackWhole)
{
    struct Case {
        const char* name;
        int size;
        bool spooled;
    };
    const Case table[] = {
        {"below the bound", 900, false},
        {"at the bound", 1000, false},
        {"above the bound", 5000, true},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.name);
        const QByteArray body = patterned(c.size);
        HttpRequest::Limits limits;
        limits.bodyInMemory = 1000;
        auto request = std::make_unique<HttpRequest>(limits);
        auto watcher = std::make_shared<RecordingWatcher>(body);
        FeedDevice device;
        device.push("POST /p HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: " +
                    QByteArray::number(c.size) + "\r\n\r\n");
        while (device.bytesAvailable() > 0 && request->getStatus() < HttpRequest::ReadingBody)
            request->feed(&device);
        ASSERT_EQ(request->getStatus(), HttpRequest::ReadingBody);
        request->setBodyWatcher(watcher);
        for (int at = 0; at < body.size(); at += 700) {
            device.push(body.mid(at, 700));
            while (device.bytesAvailable() > 0 && request->getStatus() == HttpRequest::ReadingBody)
                request->feed(&device);
        }
        ASSERT_EQ(request->getStatus(), HttpRequest::Complete);
        EXPECT_EQ(request->isBodySpooled(), c.spooled);
        const std::vector<mode_t> spools = namelessSpoolFiles();
        EXPECT_EQ(spools.size(), c.spooled ? 1u : 0u);
        for (const mode_t mode : spools)
            EXPECT_EQ(mode, mode_t(0600));
        EXPECT_TRUE(request->getBody() == body);
        EXPECT_TRUE(watcher->sameBytes);
        EXPECT_EQ(watcher->completeTold, 1);
        ASSERT_FALSE(watcher->sizes.empty());
        EXPECT_EQ(watcher->sizes.back(), c.size);
        // The forwarding form carries the body as any other.
        PayloadStreamer streamer;
        request->writeTo(streamer);
        const std::vector<uint8_t> payload = streamer.payload();
        const QByteArray form(reinterpret_cast<const char*>(payload.data()), int(payload.size()));
        EXPECT_TRUE(form.endsWith(body));
        request.reset();
        EXPECT_TRUE(namelessSpoolFiles().empty());
    }
}

// Watches a body on the listener's thread, as a route that reads its body while it arrives.
class WatchingHandler : public BodyDigestHandler {
public:
    bool acceptHead(HttpRequest& request, HttpResponse&) override
    {
        request.setBodyWatcher(watcher);
        return true;
    }
    void service(HttpRequest& request, HttpResponse& response) override
    {
        servedOn = QThread::currentThread();
        BodyDigestHandler::service(request, response);
    }
    std::shared_ptr<RecordingWatcher> watcher;
    std::atomic<QThread*> servedOn{nullptr};
};

// A 3 MiB body sent in pieces: the handler serves it whole once it is, the watcher saw it grow
// on another thread than the handler's, and no file of it is left open afterwards.
TEST(BodySpool, TheListenerTakesABodyInWholeBeforeAHandlerServesIt)
{
    const QByteArray body = patterned(3 * 1024 * 1024);
    WatchingHandler handler;
    handler.watcher = std::make_shared<RecordingWatcher>(body);
    TestServer server(&handler, "");
    TestClient client;
    ASSERT_TRUE(client.connect(server.port));
    client.send("POST /up HTTP/1.1\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n");
    for (int at = 0; at < body.size(); at += 256 * 1024) {
        client.send(body.mid(at, 256 * 1024));
        TestEnv::processEventsFor(20);
    }
    const QByteArray answer = okReply(BodyDigestHandler::digestOf(body));
    EXPECT_TRUE(client.waitUntil([&](const QByteArray& d) { return d.size() >= answer.size(); }, 20000));
    EXPECT_EQ(client.received, answer);
    std::lock_guard<std::mutex> guard(handler.watcher->lock);
    EXPECT_TRUE(handler.watcher->sameBytes);
    EXPECT_EQ(handler.watcher->completeTold, 1);
    EXPECT_GT(handler.watcher->sizes.size(), 1u);
    for (QThread* thread : handler.watcher->threads) {
        EXPECT_NE(thread, handler.servedOn.load());
        EXPECT_NE(thread, QThread::currentThread());
    }
    EXPECT_TRUE(TestEnv::waitFor([] { return namelessSpoolFiles().empty(); }));
}

// Like a picture's decoder that a watcher started, winds down only when the test lets it.
class SlowToEndWatcher : public HttpBodyWatcher {
public:
    ~SlowToEndWatcher() override
    {
        ending = true;
        while (!released)
            QThread::msleep(5);
    }
    void bodyGrew(const QByteArray&, bool) override {}
    static std::atomic<bool> ending;
    static std::atomic<bool> released;
};
std::atomic<bool> SlowToEndWatcher::ending{false};
std::atomic<bool> SlowToEndWatcher::released{false};

class SlowWatchingHandler : public EchoHandler {
public:
    bool acceptHead(HttpRequest& request, HttpResponse&) override
    {
        if (request.getMethod() == "POST")
            request.setBodyWatcher(std::make_shared<SlowToEndWatcher>());
        return true;
    }
};

// A client leaves in the middle of a watched body: the request goes while its watcher winds down
// elsewhere, and the listener takes and answers the next connection meanwhile.
TEST(BodySpool, AWatchedBodyThatEndsEarlyHoldsUpNoOtherConnection)
{
    SlowWatchingHandler handler;
    TestServer server(&handler, "");
    {
        TestClient leaving;
        ASSERT_TRUE(leaving.connect(server.port));
        leaving.send("POST /watched HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 1000\r\n\r\n");
        ASSERT_TRUE(leaving.waitUntil([](const QByteArray& d) { return d.contains("100 Continue"); }));
        leaving.socket.abort();
    }
    ASSERT_TRUE(TestEnv::waitFor([] { return SlowToEndWatcher::ending.load(); }));
    TestClient next;
    ASSERT_TRUE(next.connect(server.port));
    next.send("GET /next HTTP/1.1\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(next.waitForClose());
    EXPECT_EQ(next.received, okReply("GET /next"));
    SlowToEndWatcher::released = true;
}

}  // namespace
