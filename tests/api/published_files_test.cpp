// Published temporary files: URL paths, lifetimes, removal and the callback paths.
#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>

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
