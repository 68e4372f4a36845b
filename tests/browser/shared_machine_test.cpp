// Two users' services on one machine: each user's programs reach only that user's own
// service, and a page in the second user's browser, trying the ports in order, ends on its
// own service. Needs root (to run the second user's programs as nobody) and zentrel built.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <memory>

#include "TestEnv.h"

namespace {

const QString kNobody = "65534";

// The second user's commands: setpriv with nobody's uid and gid and no extra groups.
QStringList asNobody(const QStringList& command)
{
    return QStringList{"--reuid=" + kNobody, "--regid=" + kNobody, "--clear-groups"} + command;
}

// One user's service: its own program folder with an INI, its own HOME and runtime folder.
struct Service {
    QString folder;
    QString logFile;
    std::unique_ptr<QProcess> process;
    quint16 port = 0;
};

class SharedMachine : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to run a second user's programs";
        if (QStandardPaths::findExecutable("setpriv").isEmpty() || QStandardPaths::findExecutable("curl").isEmpty())
            GTEST_SKIP() << "setpriv and curl are needed";
        // A folder the second user can enter (the test's own root is private).
        shared = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/zentrel-shared-XXXXXX");
        ASSERT_TRUE(shared->isValid());
        QFile::setPermissions(shared->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                  QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                                  QFile::ExeOther);
        // The ports a page tries in order; both services take the first free one.
        first = TestEnv::freePort();
        ports = QString("%1-%2").arg(first).arg(first + 3);
    }
    void TearDown() override
    {
        for (Service* s : {&own, &other}) {
            if (s->process && s->process->state() != QProcess::NotRunning) {
                s->process->terminate();
                if (!s->process->waitForFinished(5000)) {
                    s->process->kill();
                    s->process->waitForFinished(5000);
                }
            }
        }
    }

    // Starts a service in shared/<name>; as nobody when asNobody is set. It serves
    // /who.txt = its name from its document root.
    void start(Service& service, const QString& name, bool runAsNobody, const QByteArray& extraListenerKeys = "")
    {
        service.folder = shared->path() + "/" + name;
        QDir().mkpath(service.folder + "/etc");
        QDir().mkpath(service.folder + "/home/run");
        QFile::copy(TestEnv::builtProgram("zentrel"), service.folder + "/zentrel");
        QFile::setPermissions(service.folder + "/zentrel", QFile::permissions(TestEnv::builtProgram("zentrel")));
        service.logFile = service.folder + "/zentrel.log";
        TestEnv::writeFile(service.folder + "/docroot/who.txt", name.toUtf8());
        TestEnv::writeFile(service.folder + "/no-tls", "a file, so no certificate folder can be made here");
        const QByteArray f = service.folder.toUtf8();
        TestEnv::writeFile(service.folder + "/etc/zentrel.ini",
                           "[logging]\nfileName=" + service.logFile.toUtf8() +
                               "\nminLevel=0\n[listener]\nports=" + ports.toUtf8() + "\nallowedOrigins=" + webOrigin() +
                               // Plain HTTP: who is served does not depend on TLS.
                               "\nuseSystemCertStore=true\nsslCertFile=" + f + "/no-tls/Varnook.crt\nsslKeyFile=" + f +
                               "/no-tls/Varnook.pem\n" + extraListenerKeys + "[docroot]\npath=" + f + "/docroot\n");
        if (runAsNobody) {
            ASSERT_EQ(TestEnv::run("chown", {"-R", kNobody + ":" + kNobody, service.folder}), 0);
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ZENTREL_ALLOW_ROOT", "1");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("HOME", service.folder + "/home");
        env.insert("XDG_RUNTIME_DIR", service.folder + "/home/run");
        for (const char* xdg : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
            env.remove(xdg);
        env.insert("ZENTREL_MACHINE_CERTSTORE", service.folder + "/machine-certstore");
        service.process = std::make_unique<QProcess>();
        service.process->setProcessEnvironment(env);
        service.process->setWorkingDirectory(service.folder);
        if (runAsNobody)
            service.process->start("setpriv", asNobody({service.folder + "/zentrel"}));
        else
            service.process->start(service.folder + "/zentrel", QStringList());
        ASSERT_TRUE(service.process->waitForStarted(10000));
        // The port it took, from the file it writes for web pages and other programs.
        const QString portFile = service.folder + "/home/.local/share/TORVEX/Zentrel/current.port";
        ASSERT_TRUE(TestEnv::waitFor(
            [&] {
                service.port = quint16(TestEnv::readFile(portFile).toUInt());
                return service.port != 0;
            },
            60000))
            << "no port in " << portFile.toStdString() << ": " << TestEnv::readFile(service.logFile).toStdString();
    }

    QByteArray webOrigin() const { return "http://localhost:" + QByteArray::number(webPort); }

    // What curl prints for /who.txt on port, run as root or as nobody; "closed" when the
    // connection ends without a reply.
    QString who(quint16 port, bool runAsNobody) const
    {
        const QStringList curl = {"curl", "-s", "--max-time", "30",
                                  "http://127.0.0.1:" + QString::number(port) + "/who.txt"};
        QByteArray out;
        const int code =
            runAsNobody ? TestEnv::run("setpriv", asNobody(curl), &out) : TestEnv::run(curl.first(), curl.mid(1), &out);
        // 52: empty reply; 56: connection reset.
        if (code == 52 || code == 56)
            return "closed";
        return code == 0 ? QString::fromUtf8(out) : QString("curl exit %1").arg(code);
    }

    std::unique_ptr<QTemporaryDir> shared;
    quint16 first = 0;
    quint16 webPort = 0;
    QString ports;
    Service own;
    Service other;
};

}  // namespace

TEST_F(SharedMachine, EachUserReachesOnlyTheirOwnServiceAndTheRefusalIsLoggedOnce)
{
    start(own, "own", false);
    start(other, "other", true);
    ASSERT_NE(own.port, other.port);

    EXPECT_EQ(who(own.port, false), "own");
    EXPECT_EQ(who(other.port, true), "other");
    EXPECT_EQ(who(own.port, true), "closed");
    EXPECT_EQ(who(other.port, false), "closed");
    EXPECT_EQ(who(own.port, true), "closed");

    const QByteArray refusal = "refusing connections of user " + kNobody.toUtf8();
    QByteArray log;
    ASSERT_TRUE(TestEnv::waitFor([&] { return (log = TestEnv::readFile(own.logFile)).contains(refusal); }, 30000));
    TestEnv::processEventsFor(1300);
    EXPECT_EQ(TestEnv::readFile(own.logFile).count(refusal), 1);
}

TEST_F(SharedMachine, AllowOtherUsersSharesTheServiceAgain)
{
    start(own, "own", false, "allowOtherUsers=true\n");
    start(other, "other", true);
    EXPECT_EQ(who(own.port, true), "own");
    EXPECT_EQ(who(other.port, false), "closed");  // the second user's service keeps the default
}

TEST_F(SharedMachine, TheSecondUsersPageTriesThePortsInOrderAndEndsOnItsOwnService)
{
    const QString chromium = QStandardPaths::findExecutable("chromium");
    if (chromium.isEmpty())
        GTEST_SKIP() << "chromium is not installed";
    webPort = TestEnv::freePort();
    while (webPort >= first && webPort <= first + 3)
        webPort = TestEnv::freePort();
    start(own, "own", false);
    start(other, "other", true);
    ASSERT_LT(own.port, other.port);

    // The page asks every port of the range in turn for "/version", as a web application
    // looks for the service, and reports the first that answers.
    const QString www = shared->path() + "/www";
    TestEnv::writeFile(www + "/find.html", QString(R"(<!DOCTYPE html><html><body><script>
(async () => {
  let found = "none";
  for (let port = %1; port <= %2; ++port) {
    try {
      const reply = await fetch("http://127.0.0.1:" + port + "/version");
      if (reply.ok) { found = String(port); break; }
    } catch (e) {}
  }
  new Image().src = "/result?found=" + found;
})();
</script></body></html>)")
                                               .arg(first)
                                               .arg(first + 3)
                                               .toUtf8());
    QProcess web;
    web.setWorkingDirectory(www);
    web.start("python3", {"-m", "http.server", QString::number(webPort), "--bind", "127.0.0.1"});
    ASSERT_TRUE(web.waitForStarted(10000));
    ASSERT_TRUE(TestEnv::waitFor(
        [&] {
            QTcpSocket socket;
            socket.connectToHost("127.0.0.1", webPort);
            return socket.waitForConnected(200);
        },
        15000));

    const QString profile = shared->path() + "/profile";
    QDir().mkpath(profile);
    ASSERT_EQ(TestEnv::run("chown", {"-R", kNobody + ":" + kNobody, profile}), 0);
    QProcess browser;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", profile);
    browser.setProcessEnvironment(env);
    browser.start("setpriv",
                  asNobody({chromium, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                            "--disable-background-networking", "--disable-component-update", "--disable-sync",
                            "--user-data-dir=" + profile, QString(webOrigin()) + "/find.html"}));
    ASSERT_TRUE(browser.waitForStarted(10000));
    QString found;
    QByteArray webLog;
    const QRegularExpression line("GET /result\\?found=([a-z0-9]+) HTTP");
    TestEnv::waitFor(
        [&] {
            webLog += web.readAllStandardError();
            const auto m = line.match(QString::fromUtf8(webLog));
            if (m.hasMatch())
                found = m.captured(1);
            return !found.isEmpty();
        },
        60000);
    browser.kill();
    browser.waitForFinished(5000);
    web.kill();
    web.waitForFinished(5000);
    EXPECT_EQ(found, QString::number(other.port)) << webLog.toStdString();
}
