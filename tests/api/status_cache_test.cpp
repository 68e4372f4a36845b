// The printers and the viewer's tools of "/version" come from a cache that its own thread
// keeps fresh; requests never ask the sources themselves.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <atomic>
#include <mutex>

#include "HttpExchange.h"
#include "TestEnv.h"
#include "api/OriginPolicy.h"
#include "api/RequestMapper.h"
#include "api/ServiceHooks.h"
#include "api/StatusCache.h"

namespace {

// A print system whose printers the test adds and removes; it counts how often it is asked.
struct FakePrintSystem {
    std::mutex lock;
    QStringList printers;
    std::atomic<int> asked{0};

    StatusCache::Sources sources(const QStringList& watched = {})
    {
        StatusCache::Sources s;
        s.printers = [this] {
            ++asked;
            std::lock_guard<std::mutex> guard(lock);
            return printers;
        };
        s.pdfTools = [] { return true; };
        s.printerPaths = watched;
        return s;
    }
    void set(const QStringList& names)
    {
        std::lock_guard<std::mutex> guard(lock);
        printers = names;
    }
};

// Routes "/version" through the given cache, as the service host does.
struct VersionWithCache {
    explicit VersionWithCache(StatusCache& cache) : previous(ServiceHooks::current())
    {
        ServiceHooks hooks = previous;
        hooks.printers = [&cache] { return cache.printers(); };
        hooks.pdfTools = [&cache] { return cache.hasPdfTools(); };
        ServiceHooks::install(hooks);
    }
    ~VersionWithCache() { ServiceHooks::install(previous); }

    QStringList printers()
    {
        const HttpExchange e = HttpExchange::run(mapper, "GET", "/version");
        QStringList names;
        for (const QJsonValue& v : QJsonDocument::fromJson(e.body).object().value("printers").toArray())
            names << v.toString();
        return names;
    }
    QJsonArray capabilities()
    {
        return QJsonDocument::fromJson(HttpExchange::run(mapper, "GET", "/version").body)
            .object()
            .value("capabilities")
            .toArray();
    }

    ServiceHooks previous;
    RequestMapper mapper{OriginPolicy(), nullptr};
};

}  // namespace

TEST(StatusCache, PrintersAddedAndRemovedShowWithinTheCachePeriod)
{
    FakePrintSystem print;
    print.set({"Office"});
    constexpr int period = 300;
    StatusCache cache(print.sources(), period);
    VersionWithCache version(cache);
    EXPECT_EQ(version.printers(), QStringList{"Office"});
    EXPECT_EQ(version.capabilities(), QJsonArray{"RAW_PDF"});

    // Requests copy the cache: a burst of them does not ask the print system.
    const int askedBefore = print.asked;
    for (int i = 0; i < 200; ++i)
        version.printers();
    EXPECT_LE(print.asked - askedBefore, 5);

    struct Step {
        QStringList installed;
    };
    const Step steps[] = {{{"Office", "Label printer"}}, {{"Label printer"}}, {{}}};
    for (const Step& step : steps) {
        print.set(step.installed);
        QElapsedTimer clock;
        clock.start();
        EXPECT_TRUE(TestEnv::waitFor([&] { return version.printers() == step.installed; }, 5000))
            << step.installed.join(',').toStdString();
        // Within the period, with slack for a loaded machine.
        EXPECT_LT(clock.elapsed(), period + 3000);
    }
}

TEST(StatusCache, AChangeOfTheWatchedFolderIsReadAtOnce)
{
    const QString folder = TestEnv::makeDir("cups");
    FakePrintSystem print;
    // A period far beyond the test: only the change notice can bring the new printer.
    StatusCache cache(print.sources({folder}), 600000);
    VersionWithCache version(cache);
    EXPECT_TRUE(version.printers().isEmpty());
    print.set({"Plotter"});
    TestEnv::writeFile(folder + "/printers.conf", "<Printer Plotter>\n");
    EXPECT_TRUE(TestEnv::waitFor([&] { return version.printers() == QStringList{"Plotter"}; }, 10000));
}
