// The real zentrel asked to end while it works: a capture waiting on the (simulated) pad ends
// as the pad's Cancel ends it, its page gets that answer, and the program then ends cleanly and
// soon, whichever way it was asked; a second headless start leaves the running one running.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSslCertificate>
#include <QSslSocket>
#include <QtEndian>
#include <csignal>
#include <cstdio>
#include <functional>

#include "HelperProcesses.h"
#include "TestEnv.h"
#include "ZentrelUnderTest.h"
#include "shared/QtLocalPeer.h"

namespace {

const QString captureBody = QStringLiteral(ZENTREL_SOURCE_DIR "/tests/fixtures/capture/basic.json");

// How long a quitting program may take, from the request to its end.
constexpr qint64 quitLimitMs = 5000;

QString urlOf(const ZentrelUnderTest& app, const QString& path)
{
    const QString https = QString("https://127.0.0.1:%1/version").arg(app.port);
    const QString scheme = TestEnv::run("curl", {"-sfk", "--max-time", "10", https}) == 0 ? "https" : "http";
    return QString("%1://127.0.0.1:%2%3").arg(scheme).arg(app.port).arg(path);
}

// Waits for the program to end; how long that took from timer's start, -1 when it did not.
qint64 waitForEnd(ZentrelUnderTest& app, const QElapsedTimer& timer, int limitMs)
{
    if (!TestEnv::waitFor([&] { return app.process.state() == QProcess::NotRunning; }, limitMs))
        return -1;
    return timer.elapsed();
}

// A message of a later start as the running program reads it: its length, then its text.
QByteArray frame(const QByteArray& text)
{
    QByteArray bytes(4, '\0');
    qToBigEndian<quint32>(quint32(text.size()), bytes.data());
    return bytes + text;
}

// Asks the starting program to end: "Quit" as a later start sends it through peer (left
// connected for the answer), anything else as SIGTERM.
void askToStop(const char* ask, const QProcess& zentrel, const QProcessEnvironment& env, QLocalSocket& peer)
{
    if (QByteArray(ask) == "Quit") {
        peer.connectToServer(env.value("XDG_RUNTIME_DIR") + "/" +
                             QtLocalPeer::socketNameFor(QStringLiteral("zentrel"), false, 0));
        ASSERT_TRUE(peer.waitForConnected(5000));
        peer.write(frame("Quit"));
        ASSERT_TRUE(peer.waitForBytesWritten(5000));
    } else {
        ASSERT_EQ(::kill(pid_t(zentrel.processId()), SIGTERM), 0);
    }
}

void expectCleanEnd(ZentrelUnderTest& app)
{
    EXPECT_EQ(app.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.process.exitCode(), 0);
    const QString log = app.log();
    EXPECT_TRUE(log.endsWith("Logging is stopped!\n")) << log.right(1500).toStdString();
    EXPECT_FALSE(log.contains("FATAL")) << log.toStdString();
}

// A PDF whose one object stream lists `entries` objects, each named by its cross-reference stream:
// reading it keeps the verifying process busy for many seconds (a million entries: minutes),
// whatever the machine.
QByteArray slowPdf(int entries)
{
    constexpr int firstPacked = 5;
    QByteArray header;
    for (int i = 0; i < entries; ++i)
        header += QByteArray::number(firstPacked + i) + " 0 ";
    // qCompress puts the length before the zlib stream.
    const auto deflated = [](const QByteArray& bytes) { return qCompress(bytes, 9).mid(4); };
    const QByteArray data = deflated(header + "<< >>");
    QByteArray pdf = "%PDF-1.7\n";
    QList<int> offsets{pdf.size()};
    pdf += "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
    offsets << pdf.size();
    pdf += "2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n";
    offsets << pdf.size();
    pdf += "3 0 obj\n<< /Type /ObjStm /N " + QByteArray::number(entries) + " /First " +
           QByteArray::number(header.size()) + " /Filter /FlateDecode /Length " + QByteArray::number(data.size()) +
           " >>\nstream\n" + data + "\nendstream\nendobj\n";
    const int xref = pdf.size();
    offsets << xref;
    // Entries of one type byte, four bytes and two, most significant first.
    QByteArray table;
    const auto entry = [&table](char type, quint32 second, quint16 third) {
        char bytes[7];
        bytes[0] = type;
        qToBigEndian<quint32>(second, bytes + 1);
        qToBigEndian<quint16>(third, bytes + 5);
        table.append(bytes, sizeof bytes);
    };
    entry(0, 0, 0xFFFF);
    for (int offset : offsets)
        entry(1, quint32(offset), 0);
    for (int i = 0; i < entries; ++i)
        entry(2, 3, quint16(i));
    const QByteArray packed = deflated(table);
    pdf += "4 0 obj\n<< /Type /XRef /Size " + QByteArray::number(entries + firstPacked) +
           " /W [1 4 2] /Root 1 0 R /Filter /FlateDecode /Length " + QByteArray::number(packed.size()) +
           " >>\nstream\n" + packed + "\nendstream\nendobj\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

// Gone, or a zombie waiting to be reaped by whoever took it over.
bool processGone(pid_t pid)
{
    const QByteArray stat = TestEnv::readFile(QString("/proc/%1/stat").arg(pid));
    const int close = stat.lastIndexOf(')');
    return stat.isEmpty() || (close > 0 && stat.mid(close + 2, 1) == "Z");
}

}  // namespace

// Asked to end while its process verifies a PDF that takes minutes: the process is ended at once,
// the page is told that the program is quitting (in the words a print is told), and the program
// ends within two seconds, whichever way it was asked. Only the stop can end the verification:
// its time limits are far past the test's.
TEST(ShutdownProgram, QuitDuringAVerificationEndsItAtOnce)
{
    constexpr qint64 verificationQuitMs = 2000;
    const QString document = TestEnv::writeFile(TestEnv::makeDir("slow-pdf") + "/slow.pdf", slowPdf(1000000));
    const QString ini = "[signing]\npdfWorkerSeconds=600\npdfWorkerFloorSeconds=600\n";
    for (const char* ask : {"SIGTERM", "Quit"}) {
        SCOPED_TRACE(ask);
        ZentrelUnderTest app(QString("quit-verify-") + ask, ini);
        const pid_t service = pid_t(app.process.processId());
        const pid_t worker = HelperProcesses::waitForChild(service, "zentrel-pdf-worker");
        ASSERT_NE(worker, 0) << app.log().toStdString();

        QProcess curl;
        curl.start("curl", {"-sSk", "--max-time", "120", "-H", "Content-Type: application/json", "--data-binary",
                            R"({"contentType":"files","files":[")" + document + R"("]})", urlOf(app, "/verifyPDF")});
        ASSERT_TRUE(curl.waitForStarted(10000));
        // The service holds the document it hands its process while that verifies it.
        ASSERT_TRUE(TestEnv::waitFor([&] { return HelperProcesses::holdsMemoryFile(service); }, 30000))
            << app.log().toStdString();

        QElapsedTimer timer;
        timer.start();
        QLocalSocket peer;
        askToStop(ask, app.process, QProcessEnvironment::systemEnvironment(), peer);
        const qint64 took = waitForEnd(app, timer, 30000);
        ASSERT_TRUE(TestEnv::processEnded(curl, 30000));
        const QByteArray reply = curl.readAllStandardOutput();
        const QJsonObject answer = QJsonDocument::fromJson(reply).object();
        EXPECT_EQ(answer.value("error").toInt(-99), -1)
            << reply.toStdString() << curl.readAllStandardError().toStdString();
        EXPECT_EQ(answer.value("errorMessage").toString(),
                  "Verification was stopped because the program is quitting; the document was not verified.");
        ASSERT_GE(took, 0) << app.log().right(3000).toStdString();
        std::printf("%s: the program ended %lld ms after it was asked\n", ask, static_cast<long long>(took));
        EXPECT_LT(took, verificationQuitMs) << app.log().right(3000).toStdString();
        // Killed by the service as it stopped, not left to run on without it.
        EXPECT_TRUE(TestEnv::waitFor([&] { return processGone(worker); }, 5000));
        expectCleanEnd(app);
    }
}

// The pad waits for the signer when the program is asked to end: by a signal (a logout, the
// service manager's stop, Ctrl-C) or by "Quit" from another program (the update program; the
// tray's Quit takes the same way).
TEST(ShutdownProgram, QuitDuringACaptureAnswersCancelThenEnds)
{
    const struct {
        const char* name;
        std::function<void(ZentrelUnderTest&)> ask;
    } table[] = {
        {"SIGTERM", [](ZentrelUnderTest& app) { ASSERT_EQ(::kill(pid_t(app.process.processId()), SIGTERM), 0); }},
        {"SIGINT", [](ZentrelUnderTest& app) { ASSERT_EQ(::kill(pid_t(app.process.processId()), SIGINT), 0); }},
        {"Quit",
         [](ZentrelUnderTest&) {
             QtLocalPeer peer(nullptr, QStringLiteral("zentrel"), false, 0);
             EXPECT_TRUE(peer.sendMessage(QStringLiteral("Quit"), 5000));
         }},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        ZentrelUnderTest app(QString("quit-capture-") + row.name,
                             "[signpad]\nstuSimulatorControl=true\nstuSimulatorPads=0xA5\n");
        const QString control =
            QProcessEnvironment::systemEnvironment().value("XDG_RUNTIME_DIR") + "/zentrel-stukit/control";
        ASSERT_TRUE(TestEnv::waitFor([&] { return QFileInfo::exists(control); }, 5000));

        QProcess curl;
        curl.start("curl", {"-sSk", "--max-time", "60", "-H", "Content-Type: application/json", "--data-binary",
                            "@" + captureBody, urlOf(app, "/captureSignature")});
        ASSERT_TRUE(curl.waitForStarted(10000));
        ASSERT_TRUE(TestEnv::waitFor([&] { return app.log().contains("SignPadController::sign(): capturing"); }, 20000))
            << app.log().toStdString();

        QElapsedTimer timer;
        timer.start();
        row.ask(app);
        ASSERT_TRUE(curl.waitForFinished(quitLimitMs + 5000));
        const QByteArray reply = curl.readAllStandardOutput();
        const QJsonObject answer = QJsonDocument::fromJson(reply).object();
        EXPECT_EQ(answer.value("error").toInt(-99), 0)
            << reply.toStdString() << curl.readAllStandardError().toStdString();
        EXPECT_EQ(answer.value("errorMessage").toString(), "Signing cancelled");

        const qint64 took = waitForEnd(app, timer, int(quitLimitMs) + 20000);
        ASSERT_GE(took, 0) << app.log().right(3000).toStdString();
        EXPECT_LT(took, quitLimitMs) << app.log().right(3000).toStdString();
        expectCleanEnd(app);
        EXPECT_FALSE(QFileInfo::exists(control));
    }
}

// A second start of a service without a display (as scripts/run starts it) wakes the running
// one, which must not try for a rendering path the display-less platform does not have: it
// stays up and keeps answering.
TEST(ShutdownProgram, SecondHeadlessStartLeavesTheFirstRunning)
{
    QProcessEnvironment env = ZentrelUnderTest::privateEnvironment("headless");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.remove("QT_QUICK_BACKEND");
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    ZentrelUnderTest app("headless", QString(), env);

    QProcess second;
    second.setProcessEnvironment(env);
    second.start(app.program, QStringList());
    ASSERT_TRUE(second.waitForFinished(15000));
    EXPECT_EQ(second.exitCode(), 0);
    ASSERT_TRUE(TestEnv::waitFor([&] { return app.log().contains("IPC message received: Wakeup"); }, 5000))
        << app.log().toStdString();

    // Whatever the wake-up opened has had its time to fail.
    TestEnv::processEventsFor(5000);
    EXPECT_EQ(app.process.state(), QProcess::Running) << app.log().right(3000).toStdString();
    EXPECT_EQ(TestEnv::run("curl", {"-sfk", "--max-time", "10", urlOf(app, "/version")}, nullptr, 15000), 0);

    QElapsedTimer timer;
    timer.start();
    ASSERT_EQ(::kill(pid_t(app.process.processId()), SIGTERM), 0);
    ASSERT_GE(waitForEnd(app, timer, 20000), 0);
    expectCleanEnd(app);
}

// Every working mode ends soon and cleanly on either request, with its session channels (the
// client side's relay endpoint, the server side's wait for a peer) and command backend.
TEST(ShutdownProgram, EveryModeEndsSoonOnEitherRequest)
{
    for (const char* mode : {"desktop", "server", "client"}) {
        for (const bool bySignal : {true, false}) {
            SCOPED_TRACE(std::string(mode) + (bySignal ? " SIGTERM" : " Quit"));
            ZentrelUnderTest app(
                QString("mode-%1-%2").arg(mode).arg(bySignal ? "signal" : "quit"),
                QString("[common]\nvarnook_mode=%1\n[channels]\nrelayPort=%2\n").arg(mode).arg(TestEnv::freePort()));
            // Its mode is set up, and the pages its windows opened have loaded or failed (in the
            // test's home the web engine does not trust the service's certificate: a failure
            // logged then belongs to the start, not to the stop).
            ASSERT_TRUE(TestEnv::waitFor(
                [&] {
                    const QString log = app.log();
                    return log.contains("set_mode_text_in_tray_menu_slot") &&
                           log.count("::api_loadUrl:") <= log.count("::onLoadFinished:");
                },
                20000))
                << app.log().toStdString();
            const int logBefore = app.log().size();
            QElapsedTimer timer;
            timer.start();
            if (bySignal) {
                ASSERT_EQ(::kill(pid_t(app.process.processId()), SIGTERM), 0);
            } else {
                QtLocalPeer peer(nullptr, QStringLiteral("zentrel"), false, 0);
                EXPECT_TRUE(peer.sendMessage(QStringLiteral("Quit"), 5000));
            }
            const qint64 took = waitForEnd(app, timer, int(quitLimitMs) + 20000);
            ASSERT_GE(took, 0) << app.log().right(3000).toStdString();
            EXPECT_LT(took, quitLimitMs) << app.log().right(3000).toStdString();
            expectCleanEnd(app);
            // A clean stop is nothing to alarm anyone about.
            const QString stop = app.log().mid(logBefore);
            EXPECT_FALSE(stop.contains("CRITICAL")) << stop.toStdString();
        }
    }
}

// Either side of a remote session stopped while the two are joined (a server-side zentrel in an
// RDP session whose channel tools/vdphost serves and relays to a client-side zentrel): the side
// that ends hears its channel go as it releases it, which is no alarm.
TEST(ShutdownProgram, JoinedSidesEndWithoutCriticalLines)
{
    for (const bool stopServer : {true, false}) {
        SCOPED_TRACE(stopServer ? "server side stopped" : "client side stopped");
        const quint16 relayPort = TestEnv::freePort();
        ZentrelUnderTest client("joined-client",
                                QString("[common]\nvarnook_mode=client\n[channels]\nrelayPort=%1\n").arg(relayPort),
                                ZentrelUnderTest::privateEnvironment("joined-client"));
        const QString hostFolder = TestEnv::root() + "/joined-vdp-host";
        QProcess host;
        host.setProcessEnvironment(ZentrelUnderTest::privateEnvironment("joined-vdphost"));
        host.start(VDPHOST_PATH, {"--folder", hostFolder, "--port", QString::number(relayPort)});
        ASSERT_TRUE(host.waitForStarted(10000));
        QByteArray hostOutput;
        ASSERT_TRUE(TestEnv::waitFor(
            [&] {
                hostOutput += host.readAllStandardOutput();
                return hostOutput.contains("listening ");
            },
            10000))
            << hostOutput.toStdString();
        QProcessEnvironment serverEnv = ZentrelUnderTest::privateEnvironment("joined-server");
        serverEnv.insert("ZENTREL_SESSION_PROTOCOL", "rdp");
        serverEnv.insert("ZENTREL_VDP_HOST", hostFolder);
        ZentrelUnderTest server("joined-server", "[common]\nvarnook_mode=server\n", serverEnv);
        ASSERT_TRUE(TestEnv::waitFor(
            [&] {
                return client.log().contains("VC_STATE_CONNECTED received by client") &&
                       server.log().contains("VC_STATE_CONNECTED received by server: Zentrel client connected");
            },
            20000))
            << server.log().toStdString();
        // Each side has taken its joined mode: what it logs on the way there (a pad monitor not
        // found on this desktop) belongs to the start, not to the stop.
        ASSERT_TRUE(TestEnv::waitFor(
            [&] {
                return server.log().contains("SessionMode::ServerMode") &&
                       client.log().contains("SessionMode::ClientMode");
            },
            20000))
            << server.log().toStdString() << client.log().toStdString();

        ZentrelUnderTest& stopped = stopServer ? server : client;
        const int logBefore = stopped.log().size();
        QElapsedTimer timer;
        timer.start();
        ASSERT_EQ(::kill(pid_t(stopped.process.processId()), SIGTERM), 0);
        const qint64 took = waitForEnd(stopped, timer, int(quitLimitMs) + 20000);
        ASSERT_GE(took, 0) << stopped.log().right(3000).toStdString();
        expectCleanEnd(stopped);
        const QString stop = stopped.log().mid(logBefore);
        EXPECT_FALSE(stop.contains("CRITICAL")) << stop.toStdString();

        host.terminate();
        if (!host.waitForFinished(5000))
            host.kill();
        host.waitForFinished(5000);
    }
}

namespace {

// An X server of the test's own, on the display number it picked itself.
struct XServer {
    XServer()
    {
        process.start("Xvfb", {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1024x768x24"});
        if (!process.waitForStarted(10000))
            return;
        QByteArray number;
        if (TestEnv::waitFor(
                [&] {
                    number += process.readAllStandardOutput();
                    return number.contains('\n') || process.state() == QProcess::NotRunning;
                },
                20000) &&
            number.contains('\n'))
            display = ":" + QString::fromLatin1(number.trimmed());
    }
    ~XServer()
    {
        process.terminate();
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    QProcess process;
    QString display;  // empty when the server did not start
};

}  // namespace

// A logout, a service manager's stop or the update program's "Quit" may come while the program
// still starts. On a first start on a desktop, start-up waits in the notice that a certificate is
// being installed, and takes the request there: the program finishes its start (the certificate
// made whole) and then ends soon, without serving, as a stop ends it.
TEST(ShutdownProgram, StopDuringStartUpEndsItOnceStarted)
{
    const struct {
        const char* name;
        const char* logged;
    } table[] = {{"SIGTERM", "Received SIGTERM: quitting"}, {"Quit", "Received Quit: quitting"}};
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        XServer x;
        ASSERT_FALSE(x.display.isEmpty()) << x.process.readAllStandardError().toStdString();
        QProcessEnvironment env = ZentrelUnderTest::privateEnvironment(QString("start-stop-") + row.name);
        env.insert("DISPLAY", x.display);
        env.insert("QT_QPA_PLATFORM", "xcb");

        const QString folder = TestEnv::makeDir(QString("start-stop-") + row.name);
        const QString program = folder + "/zentrel";
        ASSERT_TRUE(QFile::copy(TestEnv::builtProgram("zentrel"), program));
        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QString logFile = folder + "/logs/zentrel.log";
        TestEnv::writeFile(folder + "/zentrel.ini", QString("[logging]\nfileName=%1\n[listener]\nports=%2\n"
                                                            "[common]\nvarnook_mode=server\n")
                                                        .arg(logFile)
                                                        .arg(TestEnv::freePort())
                                                        .toUtf8());
        auto log = [&] { return QString::fromUtf8(TestEnv::readFile(logFile)); };

        QProcess zentrel;
        zentrel.setProcessChannelMode(QProcess::ForwardedChannels);
        zentrel.setProcessEnvironment(env);
        // With its window, so that notices are shown, not logged.
        zentrel.start(program, QStringList());
        ASSERT_TRUE(zentrel.waitForStarted(10000));
        // The program takes the signals and listens for later starts from before it opens its
        // log; its start-up has begun.
        ASSERT_TRUE(TestEnv::waitFor([&] { return log().contains("##### STARTING"); }, 20000)) << log().toStdString();
        ASSERT_FALSE(log().contains("Application has started")) << log().toStdString();
        QLocalSocket peer;
        ASSERT_NO_FATAL_FAILURE(askToStop(row.name, zentrel, env, peer));

        ASSERT_TRUE(TestEnv::waitFor(
            [&] { return log().contains("Application has started") || zentrel.state() == QProcess::NotRunning; },
            60000))
            << log().toStdString();
        QElapsedTimer timer;
        timer.start();
        const bool ended =
            TestEnv::waitFor([&] { return zentrel.state() == QProcess::NotRunning; }, int(quitLimitMs) + 5000);
        if (!ended) {
            zentrel.kill();
            zentrel.waitForFinished(5000);
        }
        const QString text = log();
        ASSERT_TRUE(ended) << text.right(3000).toStdString();
        EXPECT_LT(timer.elapsed(), quitLimitMs) << text.right(3000).toStdString();
        EXPECT_EQ(zentrel.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(zentrel.exitCode(), 0);
        EXPECT_TRUE(text.contains(row.logged)) << text.toStdString();
        EXPECT_TRUE(text.contains("quitting without serving")) << text.toStdString();
        EXPECT_TRUE(text.endsWith("Logging is stopped!\n")) << text.right(1500).toStdString();

        // The certificate it was making is whole: the listener's certificate and key, and the root.
        const QString data = env.value("XDG_DATA_HOME") + "/TORVEX/Zentrel/";
        EXPECT_EQ(QSslCertificate::fromPath(data + "Varnook.crt").size(), 1);
        EXPECT_EQ(QSslCertificate::fromPath(data + "VarnookRoot.crt").size(), 1);
        EXPECT_TRUE(TestEnv::readFile(data + "Varnook.pem").contains("PRIVATE KEY-----")) << data.toStdString();
    }
}

// A stop that comes while start-up runs no event loop (here: it reads the session host's session
// number, which the test gives only after asking for the stop) waits unread until start-up has
// ended. It is taken then, before anything is served: a page that connected meanwhile gets no
// answer, and the program ends as a stop ends it.
TEST(ShutdownProgram, StopWhileStartUpRunsNoEventLoopEndsItWithNothingServed)
{
    for (const char* ask : {"SIGTERM", "Quit"}) {
        SCOPED_TRACE(ask);
        const QString name = QString("held-start-") + ask;
        QProcessEnvironment env = ZentrelUnderTest::privateEnvironment(name);
        env.insert("QT_QPA_PLATFORM", "offscreen");
        const QString hostFolder = TestEnv::makeDir(name + "-vdp-host");
        QFile::setPermissions(hostFolder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QByteArray sessionId = QFile::encodeName(hostFolder + "/session-id");
        ASSERT_EQ(::mkfifo(sessionId.constData(), 0600), 0);
        env.insert("ZENTREL_SESSION_PROTOCOL", "rdp");
        env.insert("ZENTREL_VDP_HOST", hostFolder);

        const QString folder = TestEnv::makeDir(name);
        const QString program = folder + "/zentrel";
        ASSERT_TRUE(QFile::copy(TestEnv::builtProgram("zentrel"), program));
        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QString logFile = folder + "/logs/zentrel.log";
        const quint16 port = TestEnv::freePort();
        TestEnv::writeFile(folder + "/zentrel.ini", QString("[logging]\nfileName=%1\n[listener]\nports=%2\n"
                                                            "[common]\nvarnook_mode=server\n")
                                                        .arg(logFile)
                                                        .arg(port)
                                                        .toUtf8());
        auto log = [&] { return QString::fromUtf8(TestEnv::readFile(logFile)); };

        QProcess zentrel;
        zentrel.setProcessChannelMode(QProcess::ForwardedChannels);
        zentrel.setProcessEnvironment(env);
        zentrel.start(program, {"-intray"});
        ASSERT_TRUE(zentrel.waitForStarted(10000));
        // Start-up reads the session number as it sets up the session channels, after the
        // listener listens: from when it has opened the (empty) pipe, it waits there.
        int writer = -1;
        ASSERT_TRUE(TestEnv::waitFor(
            [&] {
                writer = ::open(sessionId.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                return writer >= 0 || zentrel.state() == QProcess::NotRunning;
            },
            60000))
            << log().toStdString();
        ASSERT_GE(writer, 0) << log().toStdString();

        // A page connects and starts its handshake; the program is asked to end.
        QSslSocket page;
        page.setPeerVerifyMode(QSslSocket::VerifyNone);
        page.connectToHostEncrypted("127.0.0.1", port);
        ASSERT_TRUE(page.waitForConnected(10000)) << page.errorString().toStdString();
        QLocalSocket peer;
        ASSERT_NO_FATAL_FAILURE(askToStop(ask, zentrel, env, peer));
        // Start-up goes on.
        ASSERT_EQ(::write(writer, "1\n", 2), 2);
        ::close(writer);

        QByteArray answer;
        if (page.waitForEncrypted(20000)) {
            page.write("GET /version HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
            while (page.waitForReadyRead(20000))
                answer += page.readAll();
        }
        EXPECT_EQ(answer, QByteArray());

        const bool ended = TestEnv::waitFor([&] { return zentrel.state() == QProcess::NotRunning; }, 30000);
        if (!ended) {
            zentrel.kill();
            zentrel.waitForFinished(5000);
        }
        const QString text = log();
        ASSERT_TRUE(ended) << text.right(3000).toStdString();
        EXPECT_EQ(zentrel.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(zentrel.exitCode(), 0);
        EXPECT_TRUE(text.contains(QString("Received %1: quitting").arg(ask))) << text.toStdString();
        EXPECT_TRUE(text.contains("quitting without serving")) << text.toStdString();
        EXPECT_TRUE(text.endsWith("Logging is stopped!\n")) << text.right(1500).toStdString();
        if (QByteArray(ask) == "Quit") {
            // The later start heard that its message arrived.
            QByteArray ack;
            while (ack.size() < 3 && (peer.bytesAvailable() > 0 || peer.waitForReadyRead(5000)))
                ack += peer.readAll();
            EXPECT_EQ(ack, "ack");
        }
        // It was listening with its certificate: the page would have been answered over TLS.
        EXPECT_EQ(QSslCertificate::fromPath(env.value("XDG_DATA_HOME") + "/TORVEX/Zentrel/Varnook.crt").size(), 1);
    }
}
