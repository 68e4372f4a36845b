// The real program behind a real browser: pages on a second loopback server call the API
// directly and through the bridge page; only the allowed origin gets through.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QUrl>
#include <algorithm>
#include <memory>

#include "TestEnv.h"

namespace {

// Each outcome is shown in the page and sent back to the page's own server as a request
// "/result?<id>=<text>", which the test reads from that server's request log.
QByteArray reportScript()
{
    return R"(function report(id, text) {
  document.getElementById(id).textContent = text;
  new Image().src = "/result?" + id + "=" + encodeURIComponent(text);
})";
}

QByteArray directPage(quint16 api)
{
    const QByteArray base = "http://127.0.0.1:" + QByteArray::number(api);
    return R"(<!DOCTYPE html><html><body><div id="direct">pending</div><div id="post">pending</div><script>
)" + reportScript() +
           R"(
fetch(")" + base +
           R"(/version").then(r => r.json())
  .then(j => { report("direct", "ok:" + j.version); })
  .catch(e => { report("direct", "refused"); });
fetch(")" + base +
           R"(/verifyPDF", {method: "POST", mode: "no-cors", headers: {"Content-Type": "text/plain"},
  body: '{"contentType":"files","files":["/tmp/none.pdf"]}'})
  .then(r => { report("post", "sent"); })
  .catch(e => { report("post", "failed"); });
</script></body></html>)";
}

const QStringList serviceRouteList = {"/captureSignature", "/printPDF",  "/printPDFTo",
                                      "/viewAndSign",      "/verifyPDF", "/ConvertBiometricSignatureData"};

QByteArray serviceRoutes()
{
    return "[\"" + serviceRouteList.join("\", \"").toUtf8() + "\"]";
}

QByteArray bridgePage(quint16 api)
{
    const QByteArray base = "http://127.0.0.1:" + QByteArray::number(api);
    return R"(<!DOCTYPE html><html><body><div id="bridge">pending</div>
<script src=")" +
           base + R"(/js/xdomain_mod.min.js" slave=")" + base + R"(/proxy.html"></script>
<script>
)" + reportScript() +
           R"(
var xhr = new XMLHttpRequest();
xhr.open("GET", ")" +
           base + R"(/version");
xhr.onload = function () { report("bridge", "ok:" + JSON.parse(xhr.responseText).version); };
xhr.onerror = function () { report("bridge", "refused"); };
xhr.onabort = function () { report("bridge", "aborted"); };
xhr.send();
</script></body></html>)";
}

// Images, frames and no-cors fetches carry no Origin; each reaches every service route
// under its own sub-path. Then a POST whose announced body is too large and carries a
// whole request of its own at its start.
QByteArray routesPage(quint16 api)
{
    const QByteArray base = "http://127.0.0.1:" + QByteArray::number(api);
    return R"(<!DOCTYPE html><html><body><div id="routes">pending</div><script>
)" + reportScript() +
           R"(
const base = ")" +
           base + R"(";
const routes = )" +
           serviceRoutes() + R"(;
let pending = 0;
function settle() { if (--pending === 0) report("routes", "done"); }
for (const r of routes) {
  pending += 3;
  const img = new Image();
  img.onload = img.onerror = settle;
  img.src = base + r + "/image";
  const frame = document.createElement("iframe");
  frame.onload = settle;
  frame.src = base + r + "/frame";
  document.body.appendChild(frame);
  fetch(base + r + "/fetch", {mode: "no-cors"}).then(settle, settle);
}
pending += 1;
fetch(base + "/verifyPDF", {method: "POST", mode: "no-cors", headers: {"Content-Type": "text/plain"},
  body: "GET /smuggled HTTP/1.1\r\nHost: 127.0.0.1:)" +
           QByteArray::number(api) + R"(\r\n\r\n" + "x".repeat(2000000)})
  .then(settle, settle);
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
        // The decoder of pictures from requests is run from the program's folder.
        QFile::link(TestEnv::builtProgram("zentrel-picture"), prog + "/zentrel-picture");
        logFile = prog + "/zentrel.log";
        allowed = "http://localhost:" + QByteArray::number(webPort);
        TestEnv::writeFile(prog + "/etc/zentrel.ini",
                           "[logging]\nfileName=" + logFile.toUtf8() +
                               "\nminLevel=0\n[listener]\nports=" + QByteArray::number(apiPort) +
                               "\nallowedOrigins=" + allowed + "\nmaxRequestSize=1000000" +
                               // The pages open many connections at once, and a closed
                               // one frees its handler only a little later: the pool's
                               // limit is not what these tests are about.
                               "\nmaxThreads=40" +
                               // Plain HTTP: the origin rules do not depend on TLS, and
                               // the certificate is pointed where none can be made.
                               "\nuseSystemCertStore=true\nsslCertFile=" + prog.toUtf8() +
                               "/no-tls/Varnook.crt\nsslKeyFile=" + prog.toUtf8() + "/no-tls/Varnook.pem" +
                               "\n[docroot]\npath=" + prog.toUtf8() + "/docroot\n");
        TestEnv::writeFile(prog + "/no-tls", "a file, so no certificate folder can be made here");
        const QString www = TestEnv::makeDir("www");
        TestEnv::writeFile(www + "/direct.html", directPage(apiPort));
        TestEnv::writeFile(www + "/bridge.html", bridgePage(apiPort));
        TestEnv::writeFile(www + "/routes.html", routesPage(apiPort));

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
    // The service writes its log out every second (critical records at once).
    QByteArray logAfterFlush() const
    {
        TestEnv::processEventsFor(1300);
        return readLog();
    }
    // The log from offset from once it holds every one of needles (on a busy machine the
    // service's flush may come late), or what it holds after timeoutMs.
    QByteArray logWith(qsizetype from, const QList<QByteArray>& needles, int timeoutMs = 20000) const
    {
        QByteArray log;
        TestEnv::waitFor(
            [&] {
                log = readLog().mid(from);
                return std::all_of(needles.begin(), needles.end(),
                                   [&](const QByteArray& needle) { return log.contains(needle); });
            },
            timeoutMs);
        return log;
    }

    // The outcomes the page at url reports for the given ids; an id that reports nothing
    // within timeoutMs is "pending". Real time throughout: the bridge frame's messages and
    // requests take as long as they take on a loaded machine.
    QMap<QString, QString> load(const QString& url, const QStringList& ids, int timeoutMs = 30000)
    {
        QProcess browser;
        browser.start(chromium,
                      {"--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                       "--disable-background-networking", "--disable-component-update", "--disable-sync",
                       // The bridge frame is another site; in its own renderer process its
                       // first messages to the page were seen to get lost.
                       "--disable-site-isolation-trials", "--disable-features=site-per-process,IsolateOrigins",
                       "--user-data-dir=" + TestEnv::makeDir("profile"), url});
        EXPECT_TRUE(browser.waitForStarted(10000));
        QMap<QString, QString> results;
        const QRegularExpression line("GET /result\\?([a-z]+)=([^ ]*) HTTP");
        TestEnv::waitFor(
            [&] {
                webLog += web->readAllStandardError();
                for (auto it = line.globalMatch(QString::fromUtf8(webLog)); it.hasNext();) {
                    const auto m = it.next();
                    results.insert(m.captured(1), QUrl::fromPercentEncoding(m.captured(2).toUtf8()));
                }
                for (const QString& id : ids)
                    if (!results.contains(id))
                        return false;
                return true;
            },
            timeoutMs);
        browser.kill();
        browser.waitForFinished(5000);
        webLog.clear();
        for (const QString& id : ids)
            if (!results.contains(id))
                results.insert(id, "pending");
        return results;
    }

    int countLines(const QByteArray& needle) const { return readLog().count(needle); }

    QString chromium;
    quint16 apiPort = 0;
    quint16 webPort = 0;
    QString logFile;
    QByteArray allowed;
    QByteArray webLog;
    std::unique_ptr<QProcess> service;
    std::unique_ptr<QProcess> web;
};

}  // namespace

TEST_F(BrowserOrigins, AllowedOriginIsServedDirectlyAndThroughTheBridge)
{
    const QMap<QString, QString> direct = load(allowed + "/direct.html", {"direct", "post"});
    EXPECT_EQ(direct.value("direct"), "ok:2.6.14.469");

    // Through the bridge page the request reaches the service from its own origin and the
    // reply travels back to the page.
    const QMap<QString, QString> bridge = load(allowed + "/bridge.html", {"bridge"});
    EXPECT_EQ(bridge.value("bridge"), "ok:2.6.14.469") << readLog().toStdString();
}

TEST_F(BrowserOrigins, ForeignOriginIsRefusedBothWaysAndItsPostDoesNoWork)
{
    const QString foreign = "http://127.0.0.1:" + QString::number(webPort);
    const QMap<QString, QString> direct = load(foreign + "/direct.html", {"direct", "post"});
    EXPECT_EQ(direct.value("direct"), "refused");
    EXPECT_EQ(direct.value("post"), "sent");  // an opaque reply: the page learns nothing

    const QByteArray refusal = "RequestMapper: refused origin (host=127.0.0.1:" + QByteArray::number(apiPort) +
                               ", origin=" + foreign.toUtf8() + ", method=POST, url=/verifyPDF)";
    const QByteArray log = logWith(0, {refusal});
    EXPECT_TRUE(log.contains(refusal)) << log.toStdString();
    EXPECT_FALSE(log.contains("RequestMapper: method=POST, url=/verifyPDF"));
    EXPECT_FALSE(log.contains("BrevanatController"));

    // The bridge page does not take this page as a master: nothing is asked of the service.
    const QMap<QString, QString> bridge = load(foreign + "/bridge.html", {"bridge"}, 8000);
    EXPECT_FALSE(bridge.value("bridge").startsWith("ok:"));
    const QByteArray later = logAfterFlush().mid(log.size());
    EXPECT_FALSE(later.contains("RequestMapper: method=GET, url=/version")) << later.toStdString();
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
        {{"-X", "OPTIONS", base + "/no/such/path", "-H", "Origin: " + allowed},
         "HTTP/1.1 200",
         "Access-Control-Allow-Origin: " + allowed,
         "HTTP/1.1 404"},  // a port may hold "404"
        {{base + "/version", "-H", "Origin: " + allowed},
         "HTTP/1.1 200",
         "\"version\":\"2.6.14.469\"",
         "Access-Control-Allow-Origin: *"},
        {{base + "/version", "-H", "Origin: https://evil.example"},
         "HTTP/1.1 403 forbidden",
         "403 forbidden",
         "Access-Control-Allow-Origin"},
        {{"-X", "OPTIONS", base + "/verifyPDF", "-H", "Origin: https://evil.example"},
         "HTTP/1.1 403 forbidden",
         "403 forbidden",
         "Access-Control-Allow-Private-Network"},
        {{base + "/version", "-H", "Host: rebind.example:" + QString::number(apiPort)},
         "HTTP/1.1 403 forbidden",
         "403 forbidden",
         "\"version\""},
        {{"-X", "POST", base + "/verifyPDF", "-d", "{malformed"},
         "HTTP/1.1 200",
         "\"error\":-300",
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

// Without Origin, but marked by the browser as coming from another site, no request runs a
// service; and the request smuggled into a refused body is never served. The same page
// from the allowed origin gets the same answers: those requests carry no Origin either.
TEST_F(BrowserOrigins, RequestsOfOtherSitesWithoutOriginRunNoService)
{
    for (const QString& site : {"http://127.0.0.1:" + QString::number(webPort), QString::fromUtf8(allowed)}) {
        SCOPED_TRACE(site.toStdString());
        const qsizetype before = logAfterFlush().size();
        load(site + "/routes.html", {"routes"});
        const QByteArray refused = "RequestMapper: refused request from another site without origin (host=127.0.0.1:" +
                                   QByteArray::number(apiPort) + ", origin=, method=GET, url=";
        QList<QByteArray> urls;
        QList<QByteArray> refusals;
        for (const QString& route : serviceRouteList) {
            for (const char* kind : {"/image", "/frame", "/fetch"}) {
                urls << (route + kind).toUtf8();
                refusals << refused + urls.last() + ")";
            }
        }
        const QByteArray log = logWith(before, refusals);
        for (int i = 0; i < urls.size(); ++i) {
            EXPECT_TRUE(log.contains(refusals[i])) << urls[i].constData() << "\n" << log.toStdString();
            EXPECT_FALSE(log.contains("RequestMapper: method=GET, url=" + urls[i])) << urls[i].constData();
        }
        EXPECT_FALSE(log.contains("/smuggled")) << log.toStdString();
    }
}

TEST_F(BrowserOrigins, ARefusedHeadEndsTheConnectionBeforeTheBody)
{
    QTcpSocket socket;
    socket.connectToHost("127.0.0.1", apiPort);
    ASSERT_TRUE(socket.waitForConnected(5000));
    socket.write("POST /verifyPDF HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(apiPort) +
                 "\r\nOrigin: https://evil.example\r\nContent-Type: text/plain\r\nContent-Length: 900000\r\n\r\n");
    QByteArray received;
    EXPECT_TRUE(TestEnv::waitFor(
        [&] {
            received += socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState;
        },
        5000));  // half the read timeout: the body is not waited for
    received += socket.readAll();
    EXPECT_EQ(received.toStdString(),
              "HTTP/1.1 403 forbidden\r\nConnection: close\r\nContent-Length: 13\r\nVary: Origin\r\n\r\n403 forbidden");
}

TEST_F(BrowserOrigins, LogRecordsEscapeRequestTextsAndKeepFormValuesOut)
{
    const QString url = "http://127.0.0.1:" + QString::number(apiPort) + "/verifyPDF";
    QByteArray out;
    ASSERT_EQ(TestEnv::run("curl",
                           {"-s", "--max-time", "10", "-X", "POST", url, "--data-binary",
                            R"({"contentType":"x\r\nFORGED CRITICAL line","files":[]})"},
                           &out),
              0);
    EXPECT_TRUE(out.contains("\"error\":-300")) << out.toStdString();
    ASSERT_EQ(
        TestEnv::run(
            "curl", {"-s", "--max-time", "10", url, "-F", "pin=4711-secret-pin", "-F", "password=secret-password-0815"},
            &out),
        0);
    const QByteArray log = logAfterFlush();
    EXPECT_TRUE(log.contains("Unknown contentType: x\\r\\nFORGED CRITICAL line")) << log.toStdString();
    EXPECT_FALSE(log.contains("\nFORGED")) << log.toStdString();
    EXPECT_FALSE(log.contains("4711-secret-pin"));
    EXPECT_FALSE(log.contains("secret-password-0815"));
}
