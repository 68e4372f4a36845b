// Published temporary files: URL paths, lifetimes, removal and the callback paths.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QThread>

#include "HttpExchange.h"
#include "TestEnv.h"
#include "api/PublishedFileRegistry.h"

namespace {

// Serves through the registry as the router does for a registered path.
class RegistryHandler : public HttpRequestHandler {
public:
    explicit RegistryHandler(PublishedFileRegistry& r) : registry(r) {}
    void service(HttpRequest& request, HttpResponse& response) override { registry.serve(request, response); }
    PublishedFileRegistry& registry;
};

}  // namespace

TEST(PublishedFiles, UrlPathShape)
{
    PublishedFileRegistry registry;
    const QString dotted = registry.publishFile("/tmp/report.final.pdf", 0, false);
    EXPECT_TRUE(QRegularExpression("^/[0-9a-f]{7}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\.final\\.pdf$")
                    .match(dotted)
                    .hasMatch())
        << dotted.toStdString();
    const QString bare = registry.publishFile("/tmp/README", 0, false);
    EXPECT_EQ(bare.size(), 1 + 35 + 1);
    EXPECT_TRUE(bare.endsWith('.'));
    EXPECT_TRUE(registry.contains(dotted));
    EXPECT_FALSE(registry.contains(dotted.toUpper()));
}

TEST(PublishedFiles, ServingLifetimesAndErrors)
{
    PublishedFileRegistry registry;
    RegistryHandler handler(registry);
    const QString dir = TestEnv::makeDir("pub");
    const QString empty = TestEnv::writeFile(dir + "/empty.txt", QByteArray());
    QByteArray big(200000, 'x');
    big[199999] = 'y';
    const QString large = TestEnv::writeFile(dir + "/large.bin", big);
    const QString unreadable = TestEnv::writeFile(dir + "/secret.txt", "s");
    QFile::setPermissions(unreadable, QFileDevice::Permissions());

    const QString emptyPath = registry.publishFile(empty, 0, false);
    const QString largePath = registry.publishFile(large, 60, false);
    const QString expiredPath = registry.publishFile(large, -1, false);
    const QString missingPath = registry.publishFile(dir + "/missing.txt", 60, false);
    const QString unreadablePath = registry.publishFile(unreadable, 60, false);

    EXPECT_TRUE(registry.contains(expiredPath));  // counts until a request purges it

    HttpExchange e = HttpExchange::run(handler, "GET", emptyPath.toUtf8());
    EXPECT_EQ(e.status, 200);
    EXPECT_EQ(e.body, "");
    EXPECT_EQ(e.headers.value("cache-control"), "no-cache");

    e = HttpExchange::run(handler, "GET", largePath.toUtf8());
    EXPECT_EQ(e.status, 200);
    EXPECT_EQ(e.body, big);

    e = HttpExchange::run(handler, "GET", expiredPath.toUtf8());
    EXPECT_EQ(e.status, 404);
    EXPECT_EQ(e.body, "404 not found");
    EXPECT_FALSE(registry.contains(expiredPath));

    e = HttpExchange::run(handler, "GET", missingPath.toUtf8());
    EXPECT_EQ(e.status, 404);

    if (geteuid() != 0) {  // root reads any file
        e = HttpExchange::run(handler, "GET", unreadablePath.toUtf8());
        EXPECT_EQ(e.status, 403);
        EXPECT_EQ(e.body, "403 forbidden");
    }
}

TEST(PublishedFiles, UnpublishRemovesFirstInPathOrderAndDeletesWhenAsked)
{
    const QString dir = TestEnv::makeDir("unpub");
    const QString file = TestEnv::writeFile(dir + "/doc.pdf", "pdf");
    PublishedFileRegistry registry;
    registry.add("/b.pdf", file, 60, false);
    registry.add("/a.pdf", file, 60, false);
    registry.unpublishFile(file);
    EXPECT_FALSE(registry.contains("/a.pdf"));
    EXPECT_TRUE(registry.contains("/b.pdf"));
    EXPECT_TRUE(QFile::exists(file));

    // Replacing an entry keeps the replaced entry's file; removal deletes a delete-after file.
    const QString temp = TestEnv::writeFile(dir + "/temp.pdf", "t");
    registry.add("/b.pdf", temp, 60, true);
    EXPECT_TRUE(QFile::exists(file));
    registry.unpublishFile(temp);
    EXPECT_FALSE(QFile::exists(temp));

    // The registry deletes remaining delete-after files when it goes away, expired or not.
    const QString leftover = TestEnv::writeFile(dir + "/left.pdf", "l");
    {
        PublishedFileRegistry scoped;
        scoped.add("/l.pdf", leftover, -5, true);
    }
    EXPECT_FALSE(QFile::exists(leftover));
}

TEST(PublishedFiles, CallbackPathAnswersEmpty200)
{
    PublishedFileRegistry registry;
    RegistryHandler handler(registry);
    registry.registerApiFunction("/callback", "onCallback");
    EXPECT_TRUE(registry.contains("/callback"));
    const HttpExchange e = HttpExchange::run(handler, "POST", "/callback", {}, "payload");
    EXPECT_EQ(e.status, 200);
    EXPECT_EQ(e.body, "");
    registry.unregisterApiFunction("/callback");
    EXPECT_FALSE(registry.contains("/callback"));
}

// Publishing under one URL path again replaces the earlier temporary file, which goes (a file
// the registry does not own stays). What is published at once is bounded in files and in bytes
// of temporary files; beyond either a publication is refused, a refused temporary file goes,
// and expired entries count no more.
TEST(PublishedFiles, RepublishingLeavesOneFileAndTheBoundsRefuse)
{
    const QString dir = TestEnv::makeDir("bounded");
    PublishedFileRegistry registry;
    registry.setLimits({3, 100});
    const auto temporary = [&](const QString& name, int bytes) {
        return TestEnv::writeFile(dir + "/" + name, QByteArray(bytes, 't'));
    };
    const auto filesLeft = [&] { return QDir(dir).entryList(QDir::Files).size(); };

    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(registry.add("/same.bin", temporary(QString("copy%1").arg(i), 10), 60, true), "/same.bin");
    EXPECT_EQ(QDir(dir).entryList(QDir::Files), QStringList{"copy9"});

    // Bytes: 10 + 95 is over; replacing the 10 with 95 is not.
    const QString big = temporary("big", 95);
    EXPECT_EQ(registry.add("/big.bin", big, 60, true), QString());
    EXPECT_FALSE(QFile::exists(big));
    EXPECT_FALSE(registry.contains("/big.bin"));
    EXPECT_EQ(registry.add("/same.bin", temporary("replacement", 95), 60, true), "/same.bin");
    EXPECT_EQ(QDir(dir).entryList(QDir::Files), QStringList{"replacement"});

    // Files: a page's own file counts too, and stays when refused.
    const QString own = TestEnv::makeDir("bounded-own") + "/own.txt";
    TestEnv::writeFile(own, "own");
    EXPECT_FALSE(registry.publishFile(own, 60, false).isEmpty());
    EXPECT_EQ(registry.add("/expiring.txt", own, 1, false), "/expiring.txt");
    EXPECT_TRUE(registry.publishFile(own, 60, false).isEmpty());
    EXPECT_TRUE(QFile::exists(own));
    EXPECT_EQ(filesLeft(), 1);
    // ... and the entry that expires makes room once it has, though it stays until a request
    // purges it.
    QThread::sleep(2);
    EXPECT_FALSE(registry.publishFile(own, 60, false).isEmpty());
    EXPECT_TRUE(registry.contains("/expiring.txt"));
}
