// The real program behind a real browser: pages on a second loopback server call the API
// directly and through the bridge page; only the allowed origin gets through.
#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpSocket>

#include <memory>

#include <gtest/gtest.h>

namespace {

QByteArray directPage(quint16 api)
{
    const QByteArray base = "http://127.0.0.1:" + QByteArray::number(api);
    return R"(<!DOCTYPE html><html><body><div id="direct">pending</div><div id="post">pending</div><script>
fetch(")" + base + R"(/version").then(r => r.json())
  .then(j => { document.getElementById("direct").textContent = "ok:" + j.version; })
  .catch(e => { document.getElementById("direct").textContent = "refused"; });
fetch(")" + base + R"(/verifyPDF", {method: "POST", mode: "no-cors", headers: {"Content-Type": "text/plain"},
  body: '{"contentType":"files","files":["/tmp/none.pdf"]}'})
  .then(r => { document.getElementById("post").textContent = "sent"; })
  .catch(e => { document.getElementById("post").textContent = "failed"; });
</script></body></html>)";
}

QByteArray bridgePage(quint16 api)
{
    const QByteArray base = "http://127.0.0.1:" + QByteArray::number(api);
    return R"(<!DOCTYPE html><html><body><div id="bridge">pending</div>
<script src=")" + base + R"(/js/xdomain_mod.min.js" slave=")" + base + R"(/proxy.html"></script>
<script>
var xhr = new XMLHttpRequest();
xhr.open("GET", ")" + base + R"(/version");
xhr.onload = function () { document.getElementById("bridge").textContent = "ok:" + JSON.parse(xhr.responseText).version; };
xhr.onerror = function () { document.getElementById("bridge").textContent = "refused"; };
xhr.send();
</script></body></html>)";
}

class BrowserOrigins : public ::testing::Test {
protected:
    void SetUp() override
    {
        chromium = QStandardPaths::findExecutable("chromium");
        if (chromium.isEmpty())
            GTEST_SKIP() << "chromium is not installed";
        apiPort = TestEnv::freePort();
        webPort = TestEnv::freePort();
        while (webPort == apiPort)
            webPort = TestEnv::freePort();

        const QString prog = TestEnv::makeDir("prog");
        QDir().mkpath(prog + "/etc");
        QFile::copy(TestEnv::builtProgram("zentrel"), prog + "/zentrel");
        QFile::setPermissions(prog + "/zentrel", QFile::permissions(TestEnv::builtProgram("zentrel")));
        logFile = prog + "/zentrel.log";
        allowed = "http://localhost:" + QByteArray::number(webPort);
        TestEnv::writeFile(prog + "/etc/zentrel.ini", "[logging]\nfileName=" + logFile.toUtf8() +
                                                          "\nminLevel=0\n[listener]\nports=" +
                                                          QByteArray::number(apiPort) + "\nallowedOrigins=" + allowed +
                                                          // Plain HTTP: the origin rules do not depend on TLS, and
                                                          // the certificate is pointed where none can be made.
                                                          "\nuseSystemCertStore=true\nsslCertFile=" + prog.toUtf8() +
                                                          "/no-tls/Varnook.crt\nsslKeyFile=" + prog.toUtf8() +
                                                          "/no-tls/Varnook.pem" +
                                                          "\n[docroot]\npath=" + prog.toUtf8() + "/docroot\n");
        TestEnv::writeFile(prog + "/no-tls", "a file, so no certificate folder can be made here");
        const QString www = TestEnv::makeDir("www");
        TestEnv::writeFile(www + "/direct.html", directPage(apiPort));
        TestEnv::writeFile(www + "/bridge.html", bridgePage(apiPort));

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ZENTREL_ALLOW_ROOT", "1");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("ZENTREL_MACHINE_CERTSTORE", TestEnv::makeDir("machine-certstore"));
        service.reset(new QProcess);
        service->setProcessEnvironment(env);
        service->setWorkingDirectory(prog);
        service->start(prog + "/zentrel", QStringList());
        ASSERT_TRUE(service->waitForStarted(10000));

        web.reset(new QProcess);
        web->setWorkingDirectory(www);
        web->start("python3", {"-m", "http.server", QString::number(webPort), "--bind", "127.0.0.1"});
        ASSERT_TRUE(web->waitForStarted(10000));

        ASSERT_TRUE(TestEnv::waitFor([&] { return listening(apiPort) && listening(webPort); }, 15000))
            << readLog().toStdString();
    }

    void TearDown() override
    {
        for (auto* p : {service.get(), web.get()}) {
            if (p && p->state() != QProcess::NotRunning) {
                p->terminate();
                if (!p->waitForFinished(5000)) {
                    p->kill();
                    p->waitForFinished(5000);
                }
            }
        }
    }

    static bool listening(quint16 port)
    {
        QTcpSocket socket;
        socket.connectToHost("127.0.0.1", port);
        return socket.waitForConnected(200);
    }

    QByteArray readLog() const { return TestEnv::readFile(logFile); }

    // The text of each <div id="..."> in the page's DOM after its scripts ran.
    QMap<QString, QString> load(const QString& url)
    {
        QByteArray dom;
        const int rc = TestEnv::run(chromium,
                                    {"--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                                     "--disable-background-networking", "--disable-component-update",
                                     "--disable-sync", "--user-data-dir=" + TestEnv::makeDir("profile"),
                                     // The bridge frame comes from another site; keep it in the page's own
                                     // renderer so that the virtual-time budget also waits for its requests.
                                     "--disable-site-isolation-trials", "--disable-features=site-per-process,IsolateOrigins",
                                     "--virtual-time-budget=15000", "--dump-dom", url},
                                    &dom, 90000);
        EXPECT_EQ(rc, 0);
        QMap<QString, QString> divs;
        const QRegularExpression div("<div id=\"([a-z]+)\">([^<]*)</div>");
        for (auto it = div.globalMatch(QString::fromUtf8(dom)); it.hasNext();) {
            const auto m = it.next();
            divs.insert(m.captured(1), m.captured(2));
        }
        return divs;
    }

    int countLines(const QByteArray& needle) const { return readLog().count(needle); }

    QString chromium;
    quint16 apiPort = 0;
    quint16 webPort = 0;
    QString logFile;
    QByteArray allowed;
    std::unique_ptr<QProcess> service;
    std::unique_ptr<QProcess> web;
};

}  // namespace

TEST_F(BrowserOrigins, AllowedOriginIsServedDirectlyAndThroughTheBridge)
{
    const QMap<QString, QString> direct = load(allowed + "/direct.html");
    EXPECT_EQ(direct.value("direct"), "ok:2.6.14.469");

    // Through the bridge page the request reaches the service from its own origin and the
    // reply travels back to the page.
    const QMap<QString, QString> bridge = load(allowed + "/bridge.html");
    EXPECT_EQ(bridge.value("bridge"), "ok:2.6.14.469") << readLog().toStdString();
}

TEST_F(BrowserOrigins, ForeignOriginIsRefusedBothWaysAndItsPostDoesNoWork)
{
    const QString foreign = "http://127.0.0.1:" + QString::number(webPort);
    const QMap<QString, QString> direct = load(foreign + "/direct.html");
    EXPECT_EQ(direct.value("direct"), "refused");
    EXPECT_EQ(direct.value("post"), "sent");  // an opaque reply: the page learns nothing

    const QByteArray log = readLog();
    EXPECT_TRUE(log.contains("RequestMapper: refused origin (host=127.0.0.1:" + QByteArray::number(apiPort) +
                             ", origin=" + foreign.toUtf8() + ", method=POST, url=/verifyPDF)"))
        << log.toStdString();
    EXPECT_FALSE(log.contains("RequestMapper: method=POST, url=/verifyPDF"));
    EXPECT_FALSE(log.contains("BrevanatController"));

    // The bridge page does not take this page as a master: nothing is asked of the service.
    const QMap<QString, QString> bridge = load(foreign + "/bridge.html");
    EXPECT_FALSE(bridge.value("bridge").startsWith("ok:"));
    EXPECT_FALSE(readLog().mid(log.size()).contains("RequestMapper: method=GET, url=/version"))
        << readLog().mid(log.size()).toStdString();
}

TEST_F(BrowserOrigins, CurlOptionsOriginsAndHosts)
{
    const QString base = "http://127.0.0.1:" + QString::number(apiPort);
    struct Case {
        QStringList args;
        const char* statusLine;
        QByteArray mustContain;
        QByteArray mustNotContain;
    };
    const QList<Case> cases = {
        {{"-X", "OPTIONS", base + "/no/such/path", "-H", "Origin: " + allowed}, "HTTP/1.1 200",
         "Access-Control-Allow-Origin: " + allowed, "404"},
        {{base + "/version", "-H", "Origin: " + allowed}, "HTTP/1.1 200", "\"version\":\"2.6.14.469\"",
         "Access-Control-Allow-Origin: *"},
        {{base + "/version", "-H", "Origin: https://evil.example"}, "HTTP/1.1 403 forbidden", "403 forbidden",
         "Access-Control-Allow-Origin"},
        {{"-X", "OPTIONS", base + "/verifyPDF", "-H", "Origin: https://evil.example"}, "HTTP/1.1 403 forbidden",
         "403 forbidden", "Access-Control-Allow-Private-Network"},
        {{base + "/version", "-H", "Host: rebind.example:" + QString::number(apiPort)}, "HTTP/1.1 403 forbidden",
         "403 forbidden", "\"version\""},
        {{"-X", "POST", base + "/verifyPDF", "-d", "{malformed"}, "HTTP/1.1 200", "\"error\":-300",
         "Access-Control-Allow-Origin"},
    };
    for (const Case& c : cases) {
        QByteArray out;
        ASSERT_EQ(TestEnv::run("curl", QStringList{"-s", "-i", "--max-time", "10"} + c.args, &out), 0);
        EXPECT_TRUE(out.startsWith(c.statusLine)) << c.args.join(' ').toStdString() << "\n" << out.toStdString();
        EXPECT_TRUE(out.contains(c.mustContain)) << c.args.join(' ').toStdString() << "\n" << out.toStdString();
        EXPECT_FALSE(out.contains(c.mustNotContain)) << c.args.join(' ').toStdString() << "\n" << out.toStdString();
    }
}
