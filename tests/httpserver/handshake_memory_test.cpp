// The real program after a burst of 10,000 TLS handshakes, as many of them at once as the
// descriptors allow: what their connections took goes back to the system once the burst is over.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include "TestEnv.h"
#include "ZentrelUnderTest.h"

namespace {

constexpr qint64 mib = 1024 * 1024;

TEST(HandshakeMemory, TenThousandHandshakesLeaveNoMemoryBehind)
{
#ifdef ZENTREL_SANITIZED_BUILD
    GTEST_SKIP() << "the address sanitizer's allocator keeps freed memory in its quarantine";
#endif
    // The client and the program share this process's descriptor limit: connections held open
    // together stay well inside it.
    rlimit files{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
    const qint64 limit = files.rlim_cur == RLIM_INFINITY ? 20000 : qint64(files.rlim_cur);
    constexpr int threads = 20;
    const int hold = int(qBound<qint64>(1, (limit / 2 - 200) / threads, 500));

    QProcessEnvironment environment = privateEnvironment("handshakes");
    // The localhost certificate goes beside the program folder, its root into a store of the
    // test's own: nothing is asked.
    environment.insert("ZENTREL_ALLOW_ROOT", "1");
    environment.insert("ZENTREL_MACHINE_CERTSTORE", TestEnv::makeDir("handshakes-machine-store"));
    environment.insert("ZENTREL_SYSTEM_TRUST_BUNDLE", "");
    ZentrelUnderTest zentrel(
        "handshakes-program",
        "useSystemCertStore=true\nmaxWaitingConnections=" + QString::number(threads * hold + 100) + "\n", environment);
    const QString url = QString("https://127.0.0.1:%1/version").arg(zentrel.port);
    QByteArray out;
    ASSERT_TRUE(TestEnv::waitFor(
        [&] {
            return TestEnv::run("curl", {"-sSk", "--max-time", "10", url}, &out) == 0 && out.contains("version");
        },
        20000))
        << zentrel.log().right(3000).toStdString();
    const qint64 pid = zentrel.process.processId();
    const qint64 before = TestEnv::residentBytes(pid);
    ASSERT_GT(before, 0);

    const QString client = QStringLiteral(TEST_SOURCE_DIR) + "/handshake_burst.py";
    ASSERT_EQ(
        TestEnv::run("python3",
                     {client, QString::number(zentrel.port), "10000", QString::number(threads), QString::number(hold)},
                     &out, 120000),
        0);
    const QJsonObject counts = QJsonDocument::fromJson(out).object();
    EXPECT_EQ(counts.value("done").toInt(), 10000) << out.toStdString();
    const qint64 peak = TestEnv::residentBytes(pid);

    qint64 after = 0;
    EXPECT_TRUE(TestEnv::waitFor(
        [&] {
            after = TestEnv::residentBytes(pid);
            return after > 0 && after <= before + 64 * mib;
        },
        20000))
        << "before " << before / mib << " MiB, at the end of the burst " << peak / mib << " MiB, after " << after / mib
        << " MiB";
    EXPECT_EQ(TestEnv::run("curl", {"-sSk", "--max-time", "10", url}, &out), 0);
    EXPECT_TRUE(out.contains("version"));
}

}  // namespace
