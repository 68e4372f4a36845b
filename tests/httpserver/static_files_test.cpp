// The static file controller, called the way a connection handler calls it.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QThread>
#include <memory>

#include "FeedDevice.h"
#include "TestEnv.h"
#include "httpserver/HttpRequest.h"
#include "httpserver/HttpResponse.h"
#include "httpserver/StaticFileController.h"

namespace {

struct Reply {
    QByteArray statusLine;
    QMap<QByteArray, QByteArray> headers;
    QByteArray body;
};

// Splits a reply into status line, headers and (de-chunked) body.
Reply parseReply(const QByteArray& wire)
{
    Reply reply;
    const int headEnd = wire.indexOf("\r\n\r\n");
    const QList<QByteArray> lines = wire.left(headEnd).split('\n');
    reply.statusLine = lines.value(0).trimmed();
    for (int i = 1; i < lines.size(); ++i) {
        const int colon = lines[i].indexOf(':');
        reply.headers.insert(lines[i].left(colon), lines[i].mid(colon + 1).trimmed());
    }
    QByteArray rest = wire.mid(headEnd + 4);
    if (reply.headers.value("Transfer-Encoding") != "chunked") {
        reply.body = rest;
        return reply;
    }
    for (;;) {
        const int lineEnd = rest.indexOf("\r\n");
        const int size = rest.left(lineEnd).toInt(nullptr, 16);
        if (size == 0)
            break;
        reply.body += rest.mid(lineEnd + 2, size);
        rest = rest.mid(lineEnd + 2 + size + 2);
    }
    return reply;
}

class StaticFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = TestEnv::makeDir("docroot-test");
        TestEnv::writeFile(root + "/site/index.html", "<h1>home</h1>");
        TestEnv::writeFile(root + "/site/a.txt", "text a");
        TestEnv::writeFile(root + "/site/img.PNG", "png?");
        TestEnv::writeFile(root + "/site/x..y.txt", "two dots");
        TestEnv::writeFile(root + QString::fromUtf8("/site/caf\xC3\xA9.txt"), "accent");
        TestEnv::writeFile(root + "/site/sub/index.html", "<p>sub</p>");
        TestEnv::writeFile(root + "/site/data.json", "{}");
        TestEnv::writeFile(root + "/site/secret.ini", "[s]");
        TestEnv::writeFile(root + "/site/server.PEM", "key");
        TestEnv::writeFile(root + "/site/store.p12", "p12");
        TestEnv::writeFile(root + "/site/.hidden", "dot");
        TestEnv::writeFile(root + "/site/.git/config", "git");
        TestEnv::writeFile(root + "/site-secret/leak.txt", "sibling");
        QFile::link(root + "/site/secret.ini", root + "/site/innocent.txt");
        TestEnv::writeFile(root + "/site/big.bin", QByteArray(200000, 'q'));
    }

    std::unique_ptr<StaticFileController> controller(const QByteArray& keys = QByteArray())
    {
        ini = TestEnv::writeFile(root + "/zentrel.ini", "[docroot]\npath=site\n" + keys);
        QSettings settings(ini, QSettings::IniFormat);
        settings.beginGroup("docroot");
        return std::make_unique<StaticFileController>(&settings);
    }

    Reply get(StaticFileController& files, const QByteArray& path)
    {
        HttpRequest request{HttpRequest::Limits()};
        feedWhole(request, "GET " + path + " HTTP/1.1\r\n\r\n");
        QByteArray wire;
        QBuffer output(&wire);
        output.open(QIODevice::WriteOnly);
        HttpResponse response(&output);
        files.service(request, response);
        if (!response.lastPartSent())
            response.write(QByteArray(), true);
        return parseReply(wire);
    }

    QString root;
    QString ini;
};

TEST_F(StaticFiles, ServesRefusesAndTypesFiles)
{
    QuietLog quiet;
    auto files = controller();
    EXPECT_EQ(files->documentRoot(), root + "/site");
    struct Case {
        QByteArray path;
        QByteArray status;
        QByteArray contentType;  // "-" for none
        QByteArray body;
    };
    const Case table[] = {
        {"/", "200 OK", "text/html; charset=UTF-8", "<h1>home</h1>"},
        {"/a.txt", "200 OK", "text/plain; charset=UTF-8", "text a"},
        {"/a%2Etxt?x=1", "200 OK", "text/plain; charset=UTF-8", "text a"},
        {"/sub", "200 OK", "text/html; charset=UTF-8", "<p>sub</p>"},
        {"/img.PNG", "200 OK", "-", "png?"},
        {"/data.json", "200 OK", "-", "{}"},
        {"/x..y.txt", "200 OK", "text/plain; charset=UTF-8", "two dots"},
        {"/caf%C3%A9.txt", "200 OK", "text/plain; charset=UTF-8", "accent"},
        {"/x.%E2%84%AAEY", "403 forbidden", "-", "403 forbidden"},  // Kelvin sign: ".key" in any case
        {"/missing.txt", "404 not found", "-", "404 not found"},
        {"/../zentrel.ini", "403 forbidden", "-", "403 forbidden"},
        {"/sub/..%2fa.txt", "403 forbidden", "-", "403 forbidden"},
        {"/sub/%2e%2e/a.txt", "403 forbidden", "-", "403 forbidden"},
        {"/.../a.txt", "403 forbidden", "-", "403 forbidden"},
        {"/secret.ini", "403 forbidden", "-", "403 forbidden"},
        {"/server.PEM", "403 forbidden", "-", "403 forbidden"},
        {"/store.p12", "403 forbidden", "-", "403 forbidden"},
        {"/.hidden", "403 forbidden", "-", "403 forbidden"},
        {"/.git/config", "403 forbidden", "-", "403 forbidden"},
        {"/innocent.txt", "403 forbidden", "-", "403 forbidden"},
        {"/secret.ini%00.txt", "403 forbidden", "-", "403 forbidden"},
        {"-secret/leak.txt", "403 forbidden", "-", "403 forbidden"},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.path.toStdString());
        const Reply reply = get(*files, c.path);
        EXPECT_EQ(reply.statusLine, "HTTP/1.1 " + c.status);
        EXPECT_EQ(reply.headers.value("Content-Type", "-"), c.contentType);
        EXPECT_EQ(reply.body, c.body);
        if (c.status == "200 OK") {
            EXPECT_EQ(reply.headers.value("Cache-Control"), "max-age=60");
        }
    }
}

TEST_F(StaticFiles, TheIniFileIsNotServedEvenFromItsOwnFolder)
{
    QuietLog quiet;
    TestEnv::writeFile(root + "/zentrel.ini", "[docroot]\npath=.\n");
    QSettings settings(root + "/zentrel.ini", QSettings::IniFormat);
    settings.beginGroup("docroot");
    StaticFileController files(&settings);
    EXPECT_EQ(get(files, "/zentrel.ini").statusLine, "HTTP/1.1 403 forbidden");
    EXPECT_EQ(get(files, "/ZENTREL.INI").statusLine, "HTTP/1.1 403 forbidden");
    EXPECT_EQ(get(files, "/site/a.txt").body, "text a");
}

TEST_F(StaticFiles, CacheKeepsSmallFilesForTheCacheTime)
{
    QuietLog quiet;
    auto files = controller("maxAge=1999\n");
    EXPECT_EQ(get(*files, "/a.txt").headers.value("Cache-Control"), "max-age=1");
    TestEnv::writeFile(root + "/site/a.txt", "changed");
    EXPECT_EQ(get(*files, "/a.txt").body, "text a");  // cached
    // "/" is cached under its own name and typed by the file it read; "/index.html" is an
    // entry of its own.
    EXPECT_EQ(get(*files, "/").body, "<h1>home</h1>");
    TestEnv::writeFile(root + "/site/index.html", "new home");
    const Reply hit = get(*files, "/");
    EXPECT_EQ(hit.body, "<h1>home</h1>");
    EXPECT_EQ(hit.headers.value("Content-Type"), "text/html; charset=UTF-8");
    EXPECT_EQ(get(*files, "/index.html").body, "new home");
    // Larger files are streamed whole, never cached.
    EXPECT_EQ(get(*files, "/big.bin").body, QByteArray(200000, 'q'));
    TestEnv::writeFile(root + "/site/big.bin", "small now");
    EXPECT_EQ(get(*files, "/big.bin").body, "small now");

    // A cache time well above what the steps below take, also under a sanitizer on a loaded
    // machine; should they take longer all the same, the hit is not asked for.
    constexpr int cacheTimeMs = 1000;
    auto shortLived = controller("cacheTime=" + QByteArray::number(cacheTimeMs) + "\n");
    QElapsedTimer sinceCached;
    sinceCached.start();
    const Reply fresh = get(*shortLived, "/a.txt");
    EXPECT_EQ(fresh.body, "changed");
    // Each controller answers with its own settings, also when one thread serves both.
    EXPECT_EQ(fresh.headers.value("Cache-Control"), "max-age=60");
    EXPECT_EQ(get(*files, "/a.txt").headers.value("Cache-Control"), "max-age=1");
    TestEnv::writeFile(root + "/site/a.txt", "changed again");
    const QByteArray beforeExpiry = get(*shortLived, "/a.txt").body;
    if (sinceCached.elapsed() < cacheTimeMs) {
        EXPECT_EQ(beforeExpiry, "changed");
    }
    QThread::msleep(cacheTimeMs + 100);
    EXPECT_EQ(get(*shortLived, "/a.txt").body, "changed again");

    auto noCache = controller("cacheSize=0\n");
    EXPECT_EQ(get(*noCache, "/a.txt").body, "changed again");
    TestEnv::writeFile(root + "/site/a.txt", "third");
    EXPECT_EQ(get(*noCache, "/a.txt").body, "third");

    // Two files of 10,000 bytes fit into 25,000 bytes with their names and bookkeeping, three
    // do not: the least recently used goes.
    for (const char* name : {"p1", "p2", "p3"})
        TestEnv::writeFile(root + "/site/" + name + ".txt", QByteArray(10000, name[1]));
    auto tiny = controller("cacheSize=25000\n");
    EXPECT_EQ(get(*tiny, "/p1.txt").body, QByteArray(10000, '1'));
    EXPECT_EQ(get(*tiny, "/p2.txt").body, QByteArray(10000, '2'));
    EXPECT_EQ(get(*tiny, "/p3.txt").body, QByteArray(10000, '3'));  // "/p1.txt" is evicted
    TestEnv::writeFile(root + "/site/p1.txt", "fourth");
    TestEnv::writeFile(root + "/site/p2.txt", "changed p2");
    EXPECT_EQ(get(*tiny, "/p2.txt").body, QByteArray(10000, '2'));  // still cached
    EXPECT_EQ(get(*tiny, "/p1.txt").body, "fourth");
}

// However a file is named ("//a.txt", "/a%2Etxt", a link to it, a folder's index page with or
// without its name), it is answered with that file. Each spelling is an entry of its own whose
// name counts with its bytes: a thousand spellings push out what was cached before them rather
// than grow the cache past its size.
TEST_F(StaticFiles, SpellingsOfAFileStayWithinTheCacheSize)
{
    QuietLog quiet;
    QFile::link(root + "/site/a.txt", root + "/site/alias.txt");
    TestEnv::writeFile(root + "/site/keep.txt", QByteArray(1000, 'k'));
    // Room for the bytes of all the spellings below, not for their names and bookkeeping.
    auto files = controller("cacheSize=20000\n");
    ASSERT_EQ(get(*files, "/keep.txt").body, QByteArray(1000, 'k'));

    QList<QByteArray> spellings = {"/a%2Etxt", "/alias.txt", "//alias.txt",      "/sub",
                                   "/sub/",    "//sub//",    "/sub//index.html", "///sub///index.html"};
    constexpr int slashes = 1000;
    for (int n = 2; n <= slashes; ++n)
        spellings.append(QByteArray(n, '/') + "a.txt");
    for (const QByteArray& path : spellings) {
        const Reply reply = get(*files, path);
        ASSERT_EQ(reply.body, path.contains("sub") ? "<p>sub</p>" : "text a") << path.toStdString();
        ASSERT_EQ(reply.headers.value("Content-Type"),
                  path.contains("sub") ? "text/html; charset=UTF-8" : "text/plain; charset=UTF-8")
            << path.toStdString();
    }

    TestEnv::writeFile(root + "/site/a.txt", "changed");
    TestEnv::writeFile(root + "/site/keep.txt", "changed");
    EXPECT_EQ(get(*files, "/keep.txt").body, "changed");
    EXPECT_EQ(get(*files, "//a.txt").body, "changed");
    // The most recent spellings are still cached.
    EXPECT_EQ(get(*files, QByteArray(slashes, '/') + "a.txt").body, "text a");
}

// An empty file's entry costs what it holds: empty files leave the cache like any other, and
// push out what was there before them.
TEST_F(StaticFiles, EmptyFilesAreEvictedWithinTheCacheSize)
{
    QuietLog quiet;
    constexpr int emptyFiles = 200;
    for (int i = 0; i < emptyFiles; ++i)
        TestEnv::writeFile(root + QString("/site/empty/%1.txt").arg(i), QByteArray());
    auto files = controller("cacheSize=8000\n");
    EXPECT_EQ(get(*files, "/a.txt").body, "text a");
    for (int i = 0; i < emptyFiles; ++i)
        ASSERT_EQ(get(*files, "/empty/" + QByteArray::number(i) + ".txt").statusLine, "HTTP/1.1 200 OK");
    TestEnv::writeFile(root + "/site/a.txt", "changed");
    TestEnv::writeFile(root + "/site/empty/0.txt", "filled");
    EXPECT_EQ(get(*files, "/a.txt").body, "changed");
    EXPECT_EQ(get(*files, "/empty/0.txt").body, "filled");
}

}  // namespace
