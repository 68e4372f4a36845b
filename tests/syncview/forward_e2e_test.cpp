// Captures forwarded across a remote session, end to end with real programs: a client-side
// zentrel (console, varnook_mode=client) with a simulated STU pad, and a server-side zentrel
// (varnook_mode=server) inside an "ICA session" whose channel tools/vcpeer.py serves and relays
// to the client's TCP endpoint, as the Citrix client and its relay would. Each program has its
// own HOME, runtime, data, configuration and temporary folders and its own listener port; curl
// is the web page. Where the other side must misbehave on purpose, vcpeer.py plays it.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <memory>

#include "TestEnv.h"
#include "ZentrelUnderTest.h"

namespace {

const QString vcpeerScript = QStringLiteral(ZENTREL_SOURCE_DIR "/tools/vcpeer.py");
const QString stupadScript = QStringLiteral(ZENTREL_SOURCE_DIR "/tools/stupad.py");
const QString zigzag = QStringLiteral(ZENTREL_SOURCE_DIR "/tests/fixtures/pad/zigzag.json");
const QString captureBody = QStringLiteral(ZENTREL_SOURCE_DIR "/tests/fixtures/capture/basic.json");
// Where the capture request puts the confirm button on the 800 × 480 screen of pad model 0xA5.
const int confirmX = 112;
const int confirmY = 427;

QString scheme(quint16 port)
{
    const QString https = QString("https://127.0.0.1:%1/version").arg(port);
    return TestEnv::run("curl", {"-sfk", "--max-time", "10", https}) == 0 ? "https" : "http";
}

QJsonObject jsonOf(const QByteArray& text)
{
    QJsonParseError error{};
    const QJsonObject object = QJsonDocument::fromJson(text, &error).object();
    EXPECT_EQ(error.error, QJsonParseError::NoError) << text.toStdString();
    return object;
}

// A client-side zentrel with one simulated pad; channelsIni: further keys of its [channels].
struct ClientSide {
    explicit ClientSide(quint16 relayPort, const QString& channelsIni = QString())
        : env(privateEnvironment("client")),
          app("forward-client",
              QString("[common]\nvarnook_mode=client\n[channels]\nrelayPort=%1\n%2"
                      "[signpad]\nstuSimulatorControl=true\nstuSimulatorPads=0xA5\n")
                  .arg(relayPort)
                  .arg(channelsIni),
              env)
    {
    }

    int stupad(const QStringList& args) const
    {
        const QString socket = env.value("XDG_RUNTIME_DIR") + "/zentrel-stukit/control";
        return TestEnv::run("python3", QStringList{stupadScript, "--socket", socket} + args, nullptr, 30000);
    }

    QProcessEnvironment env;
    ZentrelUnderTest app;
};

// The client side, the relay and the server side, joined.
struct RemotePair {
    // relayOptions: further options of the relay; serverIni: further INI text of the server;
    // clientChannelsIni: further keys of the client's [channels].
    explicit RemotePair(const QStringList& relayOptions = {}, const QString& serverIni = QString(),
                        const QString& clientChannelsIni = QString())
        : relayPort(TestEnv::freePort()), client(std::make_unique<ClientSide>(relayPort, clientChannelsIni))
    {
        icaHost = TestEnv::makeDir("ica-host");
        relay.setProcessChannelMode(QProcess::MergedChannels);
        relay.start("python3", QStringList{vcpeerScript, "--relay-ica", icaHost, "--port", QString::number(relayPort)} +
                                   relayOptions);
        EXPECT_TRUE(relay.waitForStarted(10000));
        EXPECT_TRUE(TestEnv::waitFor([&] { return relayOutput().contains("channel CTXFTH served"); }, 10000));
        QProcessEnvironment serverEnv = privateEnvironment("server");
        serverEnv.insert("ZENTREL_SESSION_PROTOCOL", "ica");
        serverEnv.insert("ZENTREL_ICA_HOST", icaHost);
        server = std::make_unique<ZentrelUnderTest>("forward-server", "[common]\nvarnook_mode=server\n" + serverIni,
                                                    serverEnv);
        EXPECT_TRUE(TestEnv::waitFor(
            [&] {
                return client->app.log().contains("VC_STATE_CONNECTED received by client") &&
                       server->log().contains("VC_STATE_CONNECTED received by server");
            },
            20000))
            << relayOutput().toStdString() << "\n--- server\n"
            << server->log().toStdString();
        // The backends report the peer to the web API right after those lines.
        TestEnv::processEventsFor(500);
        serverScheme = scheme(server->port);
    }
    ~RemotePair()
    {
        server.reset();
        relay.kill();
        relay.waitForFinished(5000);
    }

    QByteArray relayOutput()
    {
        output += relay.readAll();
        return output;
    }

    QString serverUrl(const QString& path) const
    {
        return QString("%1://127.0.0.1:%2%3").arg(serverScheme).arg(server->port).arg(path);
    }

    // Starts curl posting the capture request (or another body) to the server side.
    void postCapture(QProcess& curl, const QString& body = captureBody) const
    {
        curl.start("curl", {"-sSk", "--max-time", "90", "-H", "Content-Type: application/json", "--data-binary",
                            "@" + body, serverUrl("/captureSignature")});
        EXPECT_TRUE(curl.waitForStarted(10000));
    }

    // Waits until the client side's pad waits for the pen.
    bool clientCaptures() const
    {
        return TestEnv::waitFor([&] { return client->app.log().contains("SignPadController::sign(): capturing"); },
                                30000);
    }

    quint16 relayPort;
    std::unique_ptr<ClientSide> client;
    QString icaHost;
    QProcess relay;
    QByteArray output;
    std::unique_ptr<ZentrelUnderTest> server;
    QString serverScheme;
};

}  // namespace

// The web page asks the server side; the signature is made on the client's pad and the client's
// reply comes back as the server's, byte for byte what a local capture answers. The server's
// "/version" names the client's capabilities.
TEST(ForwardAcrossSession, CaptureOnServerIsSignedOnClientsPad)
{
    RemotePair pair;
    QProcess curl;
    pair.postCapture(curl);
    ASSERT_TRUE(pair.clientCaptures()) << pair.client->app.log().toStdString() << "\n--- server\n"
                                       << pair.server->log().toStdString();
    EXPECT_EQ(pair.client->stupad({"stroke", "1", zigzag}), 0);
    EXPECT_EQ(pair.client->stupad({"tap", "1", QString::number(confirmX), QString::number(confirmY)}), 0);
    ASSERT_TRUE(curl.waitForFinished(60000));
    const QJsonObject reply = jsonOf(curl.readAllStandardOutput());
    ASSERT_EQ(reply.value("error").toInt(), 1) << QJsonDocument(reply).toJson().toStdString();
    const QByteArray png =
        QByteArray::fromBase64(reply.value("signature").toObject().value("image").toString().toLatin1());
    EXPECT_TRUE(png.startsWith("\x89PNG")) << png.left(16).toHex().toStdString();
    EXPECT_EQ(reply.value("device_info").toObject().value("manufacturer").toString(), "WACOM");
    EXPECT_TRUE(pair.client->app.log().contains("SYNCVIEW_CMD_HTTP_REQUEST: Executing serialized request."));

    // "/version": the server side captures nothing itself and lists what the client can.
    QByteArray clientVersion;
    QByteArray serverVersion;
    const QString clientUrl =
        QString("%1://127.0.0.1:%2/version").arg(scheme(pair.client->app.port)).arg(pair.client->app.port);
    ASSERT_EQ(TestEnv::run("curl", {"-sSk", "--max-time", "20", clientUrl}, &clientVersion), 0);
    ASSERT_EQ(TestEnv::run("curl", {"-sSk", "--max-time", "20", pair.serverUrl("/version")}, &serverVersion), 0);
    const QJsonArray clientCaps = jsonOf(clientVersion).value("capabilities").toArray();
    const QJsonArray serverCaps = jsonOf(serverVersion).value("capabilities").toArray();
    const QString expected = clientCaps.isEmpty() ? QString() : clientCaps.first().toString();
    ASSERT_EQ(serverCaps.size(), 1) << serverVersion.toStdString();
    EXPECT_EQ(serverCaps.first().toString(), expected) << clientVersion.toStdString();
}

// The client side goes while its pad waits: the server's client gets -8 at once instead of
// waiting for ever.
TEST(ForwardAcrossSession, ClientKilledMidCaptureAnswersClientDisconnected)
{
    RemotePair pair;
    QProcess curl;
    pair.postCapture(curl);
    ASSERT_TRUE(pair.clientCaptures()) << pair.server->log().toStdString();
    pair.client->app.process.kill();
    ASSERT_TRUE(curl.waitForFinished(30000));
    const QByteArray out = curl.readAllStandardOutput();
    const QJsonObject reply = jsonOf(out);
    EXPECT_EQ(reply.value("error").toInt(), -8) << out.toStdString();
    EXPECT_EQ(reply.value("errorMessage").toString(), "Client disconnected.");
    EXPECT_TRUE(pair.server->log().contains("Unlocking response with remote_id")) << pair.server->log().toStdString();
}

// The client's user takes longer than the server's "requestTimeout" to sign: that bounds only
// the reading of the page's request, so the signature made on the pad still comes back.
TEST(ForwardAcrossSession, CaptureSignedAfterTheRequestTimeoutIsAnswered)
{
    constexpr int requestTimeoutMs = 2000;
    RemotePair pair({}, QString("[listener]\nrequestTimeout=%1\n").arg(requestTimeoutMs));
    QProcess curl;
    pair.postCapture(curl);
    ASSERT_TRUE(pair.clientCaptures()) << pair.server->log().toStdString();
    // The user reads before signing: longer than the request time.
    TestEnv::processEventsFor(requestTimeoutMs + 1500);
    EXPECT_EQ(curl.state(), QProcess::Running) << curl.readAllStandardOutput().toStdString();
    EXPECT_EQ(pair.client->stupad({"stroke", "1", zigzag}), 0);
    EXPECT_EQ(pair.client->stupad({"tap", "1", QString::number(confirmX), QString::number(confirmY)}), 0);
    ASSERT_TRUE(TestEnv::processEnded(curl, 60000));
    const QByteArray out = curl.readAllStandardOutput();
    EXPECT_EQ(jsonOf(out).value("error").toInt(), 1) << out.toStdString();
}

// The client's answer to a forwarded capture is lost on the way (the relay drops it): the
// server's page waits past "requestTimeout", as long as the session holds, and is answered -8 as
// soon as the client side goes.
TEST(ForwardAcrossSession, AnswerDroppedOnTheWayWaitsUntilTheSessionGoes)
{
    constexpr int requestTimeoutMs = 2000;
    RemotePair pair({"--drop-answers"}, QString("[listener]\nrequestTimeout=%1\n").arg(requestTimeoutMs));
    QProcess curl;
    pair.postCapture(curl);
    ASSERT_TRUE(pair.clientCaptures()) << pair.server->log().toStdString();
    EXPECT_EQ(pair.client->stupad({"stroke", "1", zigzag}), 0);
    EXPECT_EQ(pair.client->stupad({"tap", "1", QString::number(confirmX), QString::number(confirmY)}), 0);
    EXPECT_TRUE(TestEnv::waitFor([&] { return pair.relayOutput().contains("dropped the answer to"); }, 20000))
        << pair.relayOutput().toStdString();
    TestEnv::processEventsFor(requestTimeoutMs + 1500);
    EXPECT_EQ(curl.state(), QProcess::Running) << curl.readAllStandardOutput().toStdString();
    pair.client->app.process.kill();
    ASSERT_TRUE(TestEnv::processEnded(curl, 30000));
    const QByteArray out = curl.readAllStandardOutput();
    const QJsonObject reply = jsonOf(out);
    EXPECT_EQ(reply.value("error").toInt(), -8) << out.toStdString();
    EXPECT_EQ(reply.value("errorMessage").toString(), "Client disconnected.");
    const QString log = pair.server->log();
    EXPECT_TRUE(log.contains("Unlocking response with remote_id")) << log.toStdString();
    EXPECT_FALSE(log.contains("Timeout has elapsed for sendSync message of type: 23")) << log.toStdString();
}

// A request larger than the other side takes ("maxPacketSize") is not sent, which would cost
// the link: the server's client gets -1 at once, and the client side never sees it.
TEST(ForwardAcrossSession, RequestTooLargeForTheOtherSideIsRefusedAtOnce)
{
    RemotePair pair({}, "[channels]\nmaxPacketSize=65536\n");
    const QString body = TestEnv::writeFile(TestEnv::makeDir("forward-large") + "/body.json",
                                            "{\"padding\":\"" + QByteArray(100000, 'a') + "\"}");
    QProcess curl;
    pair.postCapture(curl, body);
    ASSERT_TRUE(curl.waitForFinished(30000));
    const QByteArray out = curl.readAllStandardOutput();
    const QJsonObject reply = jsonOf(out);
    EXPECT_EQ(reply.value("error").toInt(), -1) << out.toStdString();
    EXPECT_EQ(reply.value("errorMessage").toString(), "Request too large to send to the client.");
    EXPECT_TRUE(pair.server->log().contains("is too large to send to the other side"))
        << pair.server->log().toStdString();
    EXPECT_FALSE(pair.client->app.log().contains("SYNCVIEW_CMD_HTTP_REQUEST"));
}

// The client's answer is larger than it may send ("maxPacketSize", which the request is not):
// a small refusal goes instead, and the server's page hears the reason at once, while the
// session holds, instead of waiting for an answer that never comes.
TEST(ForwardAcrossSession, ResponseTooLargeToSendBackIsAnsweredWithItsReason)
{
    RemotePair pair({}, QString(), "maxPacketSize=6000\n");
    QProcess curl;
    pair.postCapture(curl);
    ASSERT_TRUE(pair.clientCaptures()) << pair.server->log().toStdString();
    EXPECT_EQ(pair.client->stupad({"stroke", "1", zigzag}), 0);
    EXPECT_EQ(pair.client->stupad({"tap", "1", QString::number(confirmX), QString::number(confirmY)}), 0);
    ASSERT_TRUE(TestEnv::processEnded(curl, 60000)) << pair.client->app.log().toStdString();
    const QByteArray out = curl.readAllStandardOutput();
    const QJsonObject reply = jsonOf(out);
    EXPECT_EQ(reply.value("error").toInt(), -5) << out.toStdString();
    EXPECT_EQ(reply.value("errorMessage").toString(), "Response too large to send to the server.");
    EXPECT_TRUE(pair.client->app.log().contains("a refusal goes instead")) << pair.client->app.log().toStdString();
    EXPECT_FALSE(pair.server->log().contains("Unlocking response with remote_id")) << pair.server->log().toStdString();
}

// What a server side may ask of the client side: only the two capture paths, only with heads
// the client would admit through its own listener. vcpeer.py plays a server that asks for
// more; everything refused answers 403 and runs nothing.
TEST(ForwardAcrossSession, ClientRunsOnlyCapturesWithAdmissibleHeads)
{
    const quint16 relayPort = TestEnv::freePort();
    ClientSide client(relayPort);
    const QString body = TestEnv::writeFile(TestEnv::makeDir("forward-refused") + "/body", "{not json");
    const struct {
        const char* path;
        QStringList headers;
        const char* status;  // the status line vcpeer.py prints
    } cases[] = {
        {"/verifyPDF", {}, "status 403 forbidden"},
        {"/version", {}, "status 403 forbidden"},
        {"/ConvertBiometricSignatureData", {}, "status 403 forbidden"},
        {"/captureSignature", {"Origin: https://evil.example"}, "status 403 forbidden"},
        {"/captureSignature", {"Host: evil.example:8080"}, "status 403 forbidden"},
        {"/captureSignature", {"Sec-Fetch-Site: cross-site"}, "status 403 forbidden"},
        // Admitted: the capture service reads the body and answers -1.
        {"/captureSignature", {"Host: 127.0.0.1:8443", "Origin: http://localhost:8080"}, "status 200"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + c.headers.join(", ").toStdString());
        QStringList args{vcpeerScript, "--handshake", "--port", QString::number(relayPort),
                         "--forward",  c.path,        "--body", body};
        for (const QString& header : c.headers)
            args << "--header" << header;
        QByteArray out;
        EXPECT_EQ(TestEnv::run("python3", args, &out, 60000), 0) << out.toStdString();
        EXPECT_TRUE(out.contains(QByteArray(c.status))) << out.toStdString();
        if (QByteArray(c.status) == "status 200")
            EXPECT_TRUE(out.contains("\"error\":-1")) << out.toStdString();
        else
            EXPECT_TRUE(out.contains("body 403 forbidden")) << out.toStdString();
    }
}

// A file the server side publishes is served by the client side under the same URL path;
// a path not of the published form is dropped, so no route can be taken over.
TEST(ForwardAcrossSession, FilePublishedByServerIsServedOnClient)
{
    const quint16 relayPort = TestEnv::freePort();
    ClientSide client(relayPort);
    const QString dir = TestEnv::makeDir("forward-publish");
    const QString file = TestEnv::writeFile(dir + "/page.txt", "published across the session\n");
    const QString good = "/a1b2c3d-4e5f-6789-abcd-ef0123456789.txt";
    const QString bad = "/captureSignature";
    for (const QString& urlPath : {good, bad}) {
        QByteArray out;
        EXPECT_EQ(TestEnv::run("python3",
                               {vcpeerScript, "--handshake", "--port", QString::number(relayPort), "--publish", urlPath,
                                file, "--hold", "1"},
                               &out, 30000),
                  0)
            << out.toStdString();
    }
    const QString base = QString("%1://127.0.0.1:%2").arg(scheme(client.app.port)).arg(client.app.port);
    QByteArray served;
    EXPECT_EQ(TestEnv::run("curl", {"-sSfk", "--max-time", "20", base + good}, &served), 0);
    EXPECT_EQ(served, "published across the session\n");
    EXPECT_TRUE(client.app.log().contains("URL path \"/captureSignature\" is dropped"))
        << client.app.log().toStdString();
    // The capture route is still the capture service's.
    QByteArray capture;
    EXPECT_EQ(TestEnv::run("curl", {"-sSk", "--max-time", "20", "--data-binary", "{not json", base + bad}, &capture),
              0);
    EXPECT_EQ(jsonOf(capture).value("error").toInt(), -1) << capture.toStdString();
}
