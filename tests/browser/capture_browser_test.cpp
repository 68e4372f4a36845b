// A web page captures a signature through the real program: headless Chromium posts the
// request from its page while the simulated pad is signed. The allowed origin gets the same
// reply as any client; a foreign origin is refused before anything reaches the pad.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QUrl>
#include <memory>

#include "TestEnv.h"

namespace {

// Runs the service, a small Python web server and headless Chromium as separate processes and
// follows one capture from a web page to its reply. The page posts the request to the service and
// then reports the outcome by loading an image address from its own web server, whose request log
// the fixture reads. SetUp() has to finish first, as the page and the settings contain the ports
// chosen there. The test then opens the page, signs on the simulated pad and waits for the report.
QByteArray capturePage(quint16 api, const QByteArray& body)
{
    return R"(<!DOCTYPE html><html><body><div id="capture">pending</div><script>
function report(id, text) {
  document.getElementById(id).textContent = text;
  new Image().src = "/result?" + id + "=" + encodeURIComponent(text);
}
fetch("http://127.0.0.1:)" +
           QByteArray::number(api) + R"(/captureSignature", {method: "POST",
  headers: {"Content-Type": "application/json"}, body: JSON.stringify()" +
           body + R"()})
  .then(r => r.json())
  .then(j => report("capture", "ok:" + j.error + ":" + (j.signature.image.length > 100) + ":" + j.device_info.manufacturer))
  .catch(e => report("capture", "refused"));
</script></body></html>)";
}

// A single short attempt; SetUp() repeats it until both servers accept connections.
bool listening(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost("127.0.0.1", port);
    return socket.waitForConnected(200);
}

// Owns the three processes and their ports. gtest calls TearDown() even when SetUp() fails or
// skips, so any of the pointers may still be null there.
class BrowserCapture : public ::testing::Test {
protected:
    void SetUp() override
    {
        chromium = QStandardPaths::findExecutable("chromium");
        if (chromium.isEmpty())
            GTEST_SKIP() << "chromium is not installed";
        apiPort = TestEnv::freePort();
        webPort = TestEnv::freePort();
        // A port that was found free is not held, so the second search may return the same one.
        while (webPort == apiPort)
            webPort = TestEnv::freePort();
        const QString prog = TestEnv::makeDir("prog");
        QFile::copy(TestEnv::builtProgram("zentrel"), prog + "/zentrel");
        QFile::setPermissions(prog + "/zentrel", QFile::permissions(TestEnv::builtProgram("zentrel")));
        // The decoder of pictures from requests is run from the program's folder.
        QFile::link(TestEnv::builtProgram("zentrel-picture"), prog + "/zentrel-picture");
        logFile = prog + "/zentrel.log";
        allowed = "http://localhost:" + QByteArray::number(webPort);
        // Plain HTTP (the certificate is pointed where none can be made), the page's origin
        // allowed, and a simulated pad attached from the start.
        TestEnv::writeFile(prog + "/zentrel.ini",
                           "[logging]\nfileName=" + logFile.toUtf8() +
                               "\n[listener]\nports=" + QByteArray::number(apiPort) + "\nallowedOrigins=" + allowed +
                               "\nuseSystemCertStore=true\nsslCertFile=" + prog.toUtf8() +
                               "/no-tls/Varnook.crt\nsslKeyFile=" + prog.toUtf8() + "/no-tls/Varnook.pem" +
                               "\n[signpad]\nstuSimulatorControl=true\nstuSimulatorPads=0xA5\n");
        TestEnv::writeFile(prog + "/no-tls", "a file, so no certificate folder can be made here");
        const QString www = TestEnv::makeDir("www");
        TestEnv::writeFile(
            www + "/capture.html",
            capturePage(apiPort, TestEnv::readFile(ZENTREL_SOURCE_DIR "/tests/fixtures/capture/basic.json")));

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ZENTREL_ALLOW_ROOT", "1");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        service.reset(new QProcess);
        service->setProcessEnvironment(env);
        service->setWorkingDirectory(prog);
        service->start(prog + "/zentrel", {"-intray"});
        ASSERT_TRUE(service->waitForStarted(10000));
        web.reset(new QProcess);
        web->setWorkingDirectory(www);
        // Serves the working directory and writes a line for each request to standard error, where
        // result() looks for the page's report.
        web->start("python3", {"-m", "http.server", QString::number(webPort), "--bind", "127.0.0.1"});
        ASSERT_TRUE(web->waitForStarted(10000));
        ASSERT_TRUE(TestEnv::waitFor([&] { return listening(apiPort) && listening(webPort); }, 15000));
        // An open port does not yet mean that start-up is complete, so the log line is awaited as
        // well.
        ASSERT_TRUE(TestEnv::waitFor([&] { return log().contains("Application has started"); }, 20000));
    }

    void TearDown() override
    {
        for (auto* p : {browser.get(), service.get(), web.get()}) {
            if (p && p->state() != QProcess::NotRunning) {
                p->terminate();
                // Asks the process to end and kills it if it is still running after 5 seconds, so
                // that no server or browser outlives the test.
                if (!p->waitForFinished(5000)) {
                    p->kill();
                    p->waitForFinished(5000);
                }
            }
        }
    }

    QString log() const { return QString::fromUtf8(TestEnv::readFile(logFile)); }

    void open(const QString& url)
    {
        // Replacing the QProcess kills a browser that is still running from an earlier call.
        browser.reset(new QProcess);
        browser->start(chromium, {"--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                                  "--disable-background-networking", "--disable-component-update", "--disable-sync",
                                  "--user-data-dir=" + TestEnv::makeDir("profile"), url});
        // A failure here returns from open() only; the test goes on and fails at its next wait.
        ASSERT_TRUE(browser->waitForStarted(10000));
    }

    // What the page reported, or "pending".
    QString result(int timeoutMs)
    {
        // Stays at this value if no report arrives in time.
        QString found = "pending";
        const QRegularExpression line("GET /result\\?capture=([^ ]*) HTTP");
        TestEnv::waitFor(
            [&] {
                // Each read drains the pipe, so the output is collected in webLog, where a line
                // that arrives in pieces becomes whole. The first match counts, so webLog must be
                // cleared before another page is opened.
                webLog += web->readAllStandardError();
                const auto m = line.match(QString::fromUtf8(webLog));
                if (m.hasMatch())
                    found = QUrl::fromPercentEncoding(m.captured(1).toUtf8());
                return m.hasMatch();
            },
            timeoutMs);
        return found;
    }

    static void stupad(const QStringList& args)
    {
        EXPECT_EQ(TestEnv::run("python3", QStringList{ZENTREL_SOURCE_DIR "/tools/stupad.py"} + args), 0)
            << args.join(' ').toStdString();
    }

    QString chromium;
    quint16 apiPort = 0;
    quint16 webPort = 0;
    QString logFile;
    QByteArray allowed;
    QByteArray webLog;
    std::unique_ptr<QProcess> service, web, browser;
};

}  // namespace

TEST_F(BrowserCapture, AllowedOriginCapturesAForeignOneIsRefused)
{
    open(allowed + "/capture.html");
    // The pen input below is sent only after the log shows that the capture is running.
    ASSERT_TRUE(TestEnv::waitFor([&] { return log().contains("SignPadController::sign(): capturing"); }, 60000))
        << log().toStdString();
    stupad({"stroke", "1", ZENTREL_SOURCE_DIR "/tests/fixtures/pad/zigzag.json"});
    stupad({"tap", "1", "112", "427"});  // Confirm, where basic.json puts it
    // The parts are the reply's error value, whether the image text is longer than 100 characters,
    // and the manufacturer.
    EXPECT_EQ(result(30000), "ok:1:true:WACOM") << log().toStdString();

    // Otherwise result() would find the report of the first page again.
    webLog.clear();
    open("http://127.0.0.1:" + QString::number(webPort) + "/capture.html");
    EXPECT_EQ(result(30000), "refused");
    // The page says "refused" for any failed fetch, so the log has to show the cause: the count
    // stays at 1, and the refused origin is recorded.
    EXPECT_EQ(log().count("SignPadController::sign(): capturing"), 1);
    EXPECT_TRUE(TestEnv::waitFor([&] { return log().contains("RequestMapper: refused origin"); }, 5000))
        << log().toStdString();
    // The refusal itself: status 403 before any work.
    QByteArray head;
    // curl sends the Origin header itself and prints the status code alone, which the page's
    // script cannot see for a refused request.
    TestEnv::run(
        "curl",
        {"-s", "-o", "/dev/null", "-w", "%{http_code}", "-H", "Origin: http://127.0.0.1:" + QString::number(webPort),
         "--data-binary", "{}", "http://127.0.0.1:" + QString::number(apiPort) + "/captureSignature"},
        &head);
    EXPECT_EQ(head, "403");
    EXPECT_EQ(log().count("SignPadController::sign(): capturing"), 1);
}
