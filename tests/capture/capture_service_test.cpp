// "/captureSignature" end to end: the real zentrel with a simulated STU pad, a web client
// (curl) posting the request while tools/stupad.py signs on the pad; the reply's picture read
// by python3. (Pads of this kind carry no biometric data; the encryption of a capture's
// biometric data is tested on a pen display in x11/service_windows_test.cpp.)
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "BusyLoops.h"
#include "HelperProcesses.h"
#include "HostilePictures.h"
#include "ScanRepeatingJpeg.h"
#include "ScannedPage.h"
#include "TestEnv.h"
#include "ZentrelUnderTest.h"
#include "platform/toolrun/ToolRun.h"

namespace {

const QString stupadScript = QStringLiteral(ZENTREL_SOURCE_DIR "/tools/stupad.py");
const QString zigzag = QStringLiteral(ZENTREL_SOURCE_DIR "/tests/fixtures/pad/zigzag.json");
// The pad plugged at start-up, and where the request below puts its buttons on the 800 × 480
// screen of that model.
const QString pad = QStringLiteral("1");
const QPoint confirmButton(112, 427);
const QPoint cancelButton(496, 427);

QJsonObject basicRequest()
{
    return QJsonDocument::fromJson(TestEnv::readFile(ZENTREL_SOURCE_DIR "/tests/fixtures/capture/basic.json")).object();
}

int stupad(const QStringList& args)
{
    QByteArray out;
    return TestEnv::run("python3", QStringList{stupadScript} + args, &out, 30000);
}

void tap(const QPoint& point)
{
    EXPECT_EQ(stupad({"tap", pad, QString::number(point.x()), QString::number(point.y())}), 0);
}

void stroke(const QString& file)
{
    EXPECT_EQ(stupad({"stroke", pad, file}), 0);
}

// zentrel with the pad simulator and a pad of model 0xA5 attached from the start.
class CaptureService : public ::testing::Test {
protected:
    // Pictures are decoded within 384 MiB, so that a picture past that is affordable here; a
    // request's pictures within 30 s, which four large ones take on a loaded machine.
    static void SetUpTestSuite() { start(30); }
    // decoderSeconds: the processor time of one picture, unless the default.
    static void start(int requestSeconds, int decoderSeconds = 0, qint64 decoderMemory = 402653184)
    {
        const QString built = QFileInfo(TestEnv::builtProgram("zentrel")).absolutePath();
        app = new ZentrelUnderTest(
            "capture-service",
            "[signpad]\nstuSimulatorControl=true\nstuSimulatorPads=0xA5\n"
            "[pictures]\ndecoderMemory=" +
                QString::number(decoderMemory) + "\nrequestSeconds=" + QString::number(requestSeconds) + "\n" +
                (decoderSeconds > 0 ? "decoderSeconds=" + QString::number(decoderSeconds) + "\n" : QString()),
            QProcessEnvironment(), [&](const QString& folder) {
                // The viewer library goes beside the program, where it is looked for.
                QFile::copy(built + "/libLectorn.so", folder + "/libLectorn.so");
            });
        scheme = TestEnv::run("curl", {"-sfk", "--max-time", "10", url("/version")}) == 0 ? "https" : "http";
    }
    static void TearDownTestSuite()
    {
        delete app;
        app = nullptr;
    }

    static QString url(const QString& path, const QString& withScheme = "https")
    {
        return QString("%1://127.0.0.1:%2%3").arg(withScheme).arg(app->port).arg(path);
    }

    // Posts body to path while pen() acts on the pad once the capture waits for it; the reply
    // and how long the request took.
    static QJsonObject capture(const QJsonObject& body, const std::function<void()>& pen, qint64* elapsedMs = nullptr,
                               const QString& path = "/captureSignature")
    {
        const int before = app->log().count("SignPadController::sign(): capturing");
        const QString file = TestEnv::writeFile(TestEnv::makeDir("capture-body") + "/body.json",
                                                QJsonDocument(body).toJson(QJsonDocument::Compact));
        QProcess curl;
        QElapsedTimer timer;
        timer.start();
        curl.start("curl", {"-sSk", "--max-time", "120", "-H", "Content-Type: application/json", "--data-binary",
                            "@" + file, url(path, scheme)});
        EXPECT_TRUE(curl.waitForStarted(10000));
        if (pen) {
            // Large pictures are decoded before the capture starts (each in a program of its own).
            EXPECT_TRUE(TestEnv::waitFor(
                [&] { return app->log().count("SignPadController::sign(): capturing") > before; }, 60000))
                << app->log().toStdString();
            pen();
        }
        EXPECT_TRUE(TestEnv::processEnded(curl, 120000));
        if (elapsedMs)
            *elapsedMs = timer.elapsed();
        const QByteArray reply = curl.readAllStandardOutput();
        QJsonParseError error{};
        const QJsonObject object = QJsonDocument::fromJson(reply, &error).object();
        EXPECT_EQ(error.error, QJsonParseError::NoError) << reply.toStdString();
        return object;
    }

    static ZentrelUnderTest* app;
    static QString scheme;
};

ZentrelUnderTest* CaptureService::app = nullptr;
QString CaptureService::scheme;

// The same with a request's pictures held to 3 s.
class TightPictureBudget : public CaptureService {
protected:
    static void SetUpTestSuite() { start(3); }
};

// The same with a request's pictures held to 3 s and each picture to 1 s.
class SharedPictureBudget : public CaptureService {
protected:
    static void SetUpTestSuite() { start(3, 1); }
};

// The same with the default budget of a request and memory of a decoder.
class PicturesInBounds : public CaptureService {
protected:
    static void SetUpTestSuite() { start(5, 0, qint64(1) << 30); }
};

void expectEmptyDevice(const QJsonObject& reply)
{
    const QJsonObject device = reply.value("device_info").toObject();
    for (const char* name : {"name", "serial", "type", "manufacturer", "zentrel_guid"}) {
        EXPECT_TRUE(device.contains(name)) << name;
        EXPECT_EQ(device.value(name).toString(), "") << name;
    }
}

}  // namespace

// Nothing is parked yet (each test has its own zentrel), so both attempts really open the
// pad, and both fail.
TEST_F(CaptureService, TwoFailedConnectsPauseTwiceAndAnswerCannotConnect)
{
    ASSERT_EQ(stupad({"fail", pad, "connect", "io"}), 0);
    ASSERT_EQ(stupad({"fail", pad, "connect", "io"}), 0);
    qint64 elapsed = 0;
    const QJsonObject reply = capture(basicRequest(), nullptr, &elapsed);
    EXPECT_EQ(reply.value("error").toInt(), -3);
    EXPECT_EQ(reply.value("errorMessage").toString(), "Cannot connect tablet");
    EXPECT_GE(elapsed, 400);
    EXPECT_EQ(app->log().count("Exception while connecting to tablet:"), 2) << app->log().toStdString();
    expectEmptyDevice(reply);
}

// Signed and confirmed on the pad: the picture and the pad's description.
TEST_F(CaptureService, ConfirmedCaptureAnswersPictureAndDevice)
{
    // The machine-wide settings name this installation.
    TestEnv::writeFile(QProcessEnvironment::systemEnvironment().value("XDG_CONFIG_DIRS") + "/TORVEX/zentrel.conf",
                       "[General]\nguid=machine-17\n");
    const int logBefore = app->log().size();
    const QJsonObject reply = capture(basicRequest(), [] {
        stroke(zigzag);
        tap(confirmButton);
    });
    ASSERT_EQ(reply.value("error").toInt(), 1) << QJsonDocument(reply).toJson().toStdString();
    EXPECT_EQ(reply.value("errorMessage").toString(), "");
    EXPECT_EQ(reply.keys(), (QStringList{"device_info", "error", "errorMessage", "signature", "signatures"}));
    EXPECT_TRUE(reply.value("signatures").toArray().isEmpty());

    // The picture: a PNG of the background picture's size, with ink.
    const QJsonObject signature = reply.value("signature").toObject();
    EXPECT_EQ(signature.value("format").toString(), "PNG");
    const QString png = TestEnv::writeFile(TestEnv::makeDir("capture-png") + "/sig.png",
                                           QByteArray::fromBase64(signature.value("image").toString().toLatin1()));
    QByteArray pixels;
    ASSERT_EQ(TestEnv::run("python3", {ZENTREL_SOURCE_DIR "/tests/signpad/png_tool.py", "read", png}, &pixels), 0);
    const QList<QByteArray> rows = pixels.split('\n');
    ASSERT_FALSE(rows.isEmpty());
    EXPECT_EQ(rows.first(), "400 200");
    int inked = 0;
    for (const QByteArray& row : rows.mid(1)) {
        for (const QByteArray& word : row.split(' '))
            inked += !word.isEmpty() && !word.startsWith("FFFFFF");
    }
    EXPECT_GT(inked, 100);

    // Without CAPTURE_BIOMETRY no biometric data, but always its object.
    EXPECT_EQ(signature.value("biometrical_data").toObject().keys(), QStringList{"data"});
    EXPECT_EQ(signature.value("biometrical_data").toObject().value("data").toString(), "");

    // The pad: an STU pad reports its own name as its type.
    const QJsonObject device = reply.value("device_info").toObject();
    EXPECT_FALSE(device.value("name").toString().isEmpty());
    EXPECT_EQ(device.value("type").toString(), device.value("name").toString());
    EXPECT_EQ(device.value("manufacturer").toString(), "WACOM");
    EXPECT_TRUE(device.contains("serial"));
    EXPECT_EQ(device.value("zentrel_guid").toString(), "machine-17");

    // Only sizes of the picture and the biometric text reach the log. The log file is written a
    // moment after the reply: read it once the transfer's last line is there.
    EXPECT_TRUE(TestEnv::waitFor([&] { return app->log().count("Signature data HTTP transfer completed") == 1; }));
    const QString log = app->log();
    EXPECT_FALSE(log.contains(signature.value("image").toString().left(40)));
    EXPECT_EQ(log.count("Signature data HTTP transfer started"), 1);

    // A capture that went well logs no error (the request gives no idle or after-sign picture,
    // and a background smaller than the pad's screen), and leaves none of its picture files.
    const QString captureLog = log.mid(logBefore);
    EXPECT_FALSE(captureLog.contains("CRITICAL")) << captureLog.toStdString();
    const QString cache =
        QProcessEnvironment::systemEnvironment().value("XDG_DATA_HOME") + "/TORVEX/Zentrel/resourcecache";
    EXPECT_TRUE(QDir(cache).entryList(QDir::Files).isEmpty())
        << QDir(cache).entryList(QDir::Files).join(" ").toStdString();
}

// What the user does on the pad decides the answer.
TEST_F(CaptureService, OutcomesOfTheCaptureLoop)
{
    const QString nine = TestEnv::writeFile(
        TestEnv::makeDir("nine-points") + "/nine.json",
        R"({"points": [[100,100],[110,110],[120,120],[130,130],[140,140],[150,150],[160,160],[170,170],[180,180]]})");
    const struct {
        const char* name;
        QJsonObject body;
        std::function<void()> pen;
        int error;
        QString message;  // a regular expression
        bool picture;
    } cases[] = {
        {"too few points", basicRequest(),
         [&] {
             stroke(nine);
             tap(confirmButton);
         },
         -3, "Signature not valid! Number of points collected: \\d+ < 10", false},
        {"cancelled", basicRequest(),
         [] {
             stroke(zigzag);
             tap(cancelButton);
         },
         0, "^Signing cancelled$", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QJsonObject reply = capture(c.body, c.pen);
        EXPECT_EQ(reply.value("error").toInt(), c.error) << QJsonDocument(reply).toJson().toStdString();
        EXPECT_TRUE(QRegularExpression(c.message).match(reply.value("errorMessage").toString()).hasMatch())
            << reply.value("errorMessage").toString().toStdString();
        const QJsonObject signature = reply.value("signature").toObject();
        EXPECT_EQ(signature.value("format").toString(), "PNG");
        EXPECT_EQ(signature.value("image").toString().isEmpty(), !c.picture);
        EXPECT_EQ(signature.value("biometrical_data").toObject().value("data").toString(), "");
        EXPECT_TRUE(reply.value("signatures").toArray().isEmpty());
        if (!c.picture)
            expectEmptyDevice(reply);
    }
}

// Requests that never reach the pad.
TEST_F(CaptureService, RequestsAnsweredWithoutThePad)
{
    QByteArray out;
    // Not JSON: -1 with the parser's text, status 200, no content type.
    ASSERT_EQ(
        TestEnv::run("curl",
                     {"-sSk", "-i", "--max-time", "20", "--data-binary", "{not json", url("/captureSignature", scheme)},
                     &out),
        0);
    EXPECT_TRUE(out.startsWith("HTTP/1.1 200")) << out.toStdString();
    EXPECT_FALSE(out.toLower().contains("content-type: application/json")) << out.toStdString();
    const QJsonObject notJson = QJsonDocument::fromJson(out.mid(out.indexOf("\r\n\r\n") + 4)).object();
    EXPECT_EQ(notJson.value("error").toInt(), -1);
    EXPECT_FALSE(notJson.value("errorMessage").toString().isEmpty());

    // Zoom to sign with an empty signing area: -2 before any pad is touched.
    QJsonObject zoom = basicRequest();
    zoom.insert("options", QJsonArray{"ZOOM_TO_SIGN"});
    zoom.insert("signingArea", QJsonObject{{"x", 0}, {"y", 0}, {"w", 0}, {"h", 100}});
    const QJsonObject empty = capture(zoom, nullptr);
    EXPECT_EQ(empty.value("error").toInt(), -2);
    EXPECT_EQ(empty.value("errorMessage").toString(), "Empty signing area");
}

namespace {

// A pipe zentrel holds open, as a path zentrel itself reads ("/proc/self/fd/N").
QString pipeOf(qint64 pid)
{
    const QDir fds(QString("/proc/%1/fd").arg(pid));
    for (const QString& fd : fds.entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
        if (QFileInfo(fds.filePath(fd)).symLinkTarget().contains("pipe:"))
            return "/proc/self/fd/" + fd;
    }
    return QString();
}

}  // namespace

// What a page may ask beyond the bounds of a capture is answered at once, and the service
// takes the next request: zoomed pictures larger than any picture decoded (an 8K screen's area
// is still captured), a JPEG background repeating its scans (refused before it is decoded, as a
// background that is no picture, with the reason), and pictures without
// format whose path names a FIFO, a pipe of the service or a device (the pad shows no such
// file: the capture runs and is cancelled).
TEST_F(CaptureService, RequestsBeyondBoundsAreAnsweredAtOnce)
{
    const QString fifo = TestEnv::makeDir("capture-fifo") + "/fifo";
    ASSERT_EQ(TestEnv::run("mkfifo", {fifo}), 0);
    const QString pipe = pipeOf(app->process.processId());
    ASSERT_FALSE(pipe.isEmpty());

    const auto zoomed = [](double w, double h,
                           const QJsonObject& render = {{"x", 0}, {"y", 0}, {"w", 400}, {"h", 200}}) {
        QJsonObject body = basicRequest();
        body.insert("options", QJsonArray{"ZOOM_TO_SIGN"});
        body.insert("signingArea", QJsonObject{{"x", 0}, {"y", 0}, {"w", w}, {"h", h}});
        body.insert("renderArea", render);
        return body;
    };
    const auto withIdle = [](const QString& path) {
        QJsonObject body = basicRequest();
        body.insert("idleImage", QJsonObject{{"filepath", path}, {"format", ""}});
        return body;
    };
    QJsonObject jpegBackground = basicRequest();
    jpegBackground.insert(
        "backgroundImage",
        QJsonObject{{"format", "JPG"}, {"image", QString::fromLatin1(scanRepeatingJpeg(400, 200, 300).toBase64())}});
    QJsonObject corruptBackground = basicRequest();
    const QByteArray whole = HostilePictures::uniformPng(400, 200);
    corruptBackground.insert(
        "backgroundImage",
        QJsonObject{{"format", "PNG"}, {"image", QString::fromLatin1(whole.left(whole.size() / 2).toBase64())}});
    const auto cancel = [] { tap(cancelButton); };
    const auto sign = [] {
        stroke(zigzag);
        tap(confirmButton);
    };

    const struct {
        const char* what;
        QJsonObject body;
        std::function<void()> pen;
        int error;
        QString message;
    } cases[] = {
        {"zoom over an 8K screen", zoomed(7680, 4320), sign, 1, ""},
        {"zoom past the bound", zoomed(8193, 4096), nullptr, -2,
         "Signing area too large: 8193 x 4096 (at most 16384 a side and 33554432 pixels)"},
        {"zoom side past the bound", zoomed(16385, 10), nullptr, -2,
         "Signing area too large: 16385 x 10 (at most 16384 a side and 33554432 pixels)"},
        {"zoom width beyond any screen", zoomed(1e12, 100), nullptr, -2,
         "Signing area out of bounds: x 0, y 0, w 1000000000000, h 100"},
        {"render area past the bound", zoomed(400, 200, {{"x", 0}, {"y", 0}, {"w", 20000}, {"h", 20000}}), nullptr, -2,
         "Render area too large: 20000 x 20000 (at most 16384 a side and 33554432 pixels)"},
        // Refused undecoded, as any background that is no picture: the pad has nothing to show.
        {"JPEG repeating its scans", jpegBackground, nullptr, -3,
         "Error creating widgets: background picture refused: a JPEG picture with more than 100 scans"},
        // A PNG cut off half-way: its reason, not a bare "Error creating widgets".
        {"a corrupt background", corruptBackground, nullptr, -3,
         "Error creating widgets: background picture refused: not a picture of format PNG"},
        {"FIFO without format", withIdle(fifo), cancel, 0, "Signing cancelled"},
        {"pipe of the service without format", withIdle(pipe), cancel, 0, "Signing cancelled"},
        {"/dev/zero without format", withIdle("/dev/zero"), cancel, 0, "Signing cancelled"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QJsonObject reply = capture(c.body, c.pen);
        EXPECT_EQ(reply.value("error").toInt(), c.error) << QJsonDocument(reply).toJson().toStdString();
        EXPECT_EQ(reply.value("errorMessage").toString(), c.message);
        // Free for the next request.
        QByteArray out;
        EXPECT_EQ(TestEnv::run("curl", {"-sSk", "--max-time", "10", url("/version", scheme)}, &out), 0);
        EXPECT_EQ(app->process.state(), QProcess::Running);
    }
}

// Pictures that cost the decoder far more than their size, as capture backgrounds and as
// view-and-sign pages: each answered within seconds with its reason (the bound, limit or budget
// it named), the service's memory back within 64 MiB of where it was after each request, and the
// service free for the next one. Four 16-bit pictures of 4096 x 4096 are a capture that runs:
// what it decoded and showed goes when it ends.
TEST_F(CaptureService, HostilePicturesAreAnsweredWithTheirReasonAndMemoryComesBack)
{
    using namespace HostilePictures;
    constexpr qint64 mebibyte = qint64(1) << 20;
    constexpr qint64 answeredWithinMs = 30000;
    const auto picture = [](const char* format, const QByteArray& bytes) {
        return QJsonObject{{"format", format}, {"image", QString::fromLatin1(bytes.toBase64())}};
    };
    const auto background = [](const QJsonObject& image) {
        QJsonObject body = basicRequest();
        body.insert("backgroundImage", image);
        return body;
    };
    const QJsonObject beyondMemory = picture("ico", lyingIco(uniformPng(12000, 12000)));
    const QJsonObject beyondBounds = picture("ico", lyingIco(uniformPng(8200, 4100)));
    const QJsonObject namingStdout = picture("svg", svgNaming("/proc/self/fd/1"));
    QJsonObject fourLarge = basicRequest();
    const QJsonObject large = picture("png", uniformPng(4096, 4096, 16));
    for (const char* key : {"backgroundImage", "renderWndBackgroundImage", "idleImage", "postSignImage"})
        fourLarge.insert(key, large);
    const auto cancel = [] { tap(cancelButton); };

    // A container whose picture is larger than its header named is stopped at the memory its
    // header's size was granted of the request's, where the decoder's address space is bounded;
    // elsewhere (a sanitized build) by what it decodes to.
    const bool granted = Platform::ToolRun::addressSpaceIsBounded();
    const QString grantExceeded =
        "decoding the picture needs more memory than its size named, the 33 MiB granted of "
        "the request's pictures' 512 MiB ([pictures] requestMemory)";
    const QString memoryLimit =
        granted ? grantExceeded
                : "decoding needs more memory than the decoder's limit of 384 MiB ([pictures] decoderMemory)";
    const QString pastBounds =
        granted ? grantExceeded
                : "a picture of 8200 x 4100 pixels is larger than 16384 pixels a side and 33554432 pixels in all";
    const QString outside = "an SVG picture that refers to \"/proc/self/fd/1\" outside itself";
    const struct {
        const char* what;
        const char* path;
        QJsonObject body;
        std::function<void()> pen;
        int error;
        QString message;
        qint64 kept;  // what the service may hold after the request beyond what it held before
    } cases[] = {
        {"an icon hiding a PNG beyond the decoder's memory", "/captureSignature", background(beyondMemory), nullptr, -3,
         "Error creating widgets: background picture refused: " + memoryLimit, 64 * mebibyte},
        {"an icon hiding a PNG past the bounds", "/captureSignature", background(beyondBounds), nullptr, -3,
         "Error creating widgets: background picture refused: " + pastBounds, 64 * mebibyte},
        {"an SVG naming the service's standard output", "/captureSignature", background(namingStdout), nullptr, -3,
         "Error creating widgets: background picture refused: " + outside, 64 * mebibyte},
        {"four 16-bit pictures of 4096 x 4096", "/captureSignature", fourLarge, cancel, 0, "Signing cancelled",
         64 * mebibyte},
        {"a small capture after them", "/captureSignature", basicRequest(), cancel, 0, "Signing cancelled",
         64 * mebibyte},
    };
    const qint64 pid = app->process.processId();
    const qint64 before = TestEnv::residentBytes(pid);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        qint64 elapsed = 0;
        const QJsonObject reply = capture(c.body, c.pen, &elapsed, c.path);
        if (!c.pen) {
            EXPECT_LT(elapsed, answeredWithinMs);
        }
        EXPECT_EQ(reply.value("error").toInt(), c.error) << QJsonDocument(reply).toJson().toStdString();
        EXPECT_EQ(reply.value("errorMessage").toString(), c.message);
        const qint64 after = TestEnv::residentBytes(pid);
        EXPECT_TRUE(TestEnv::waitFor([&] { return TestEnv::residentBytes(pid) < before + c.kept; }, answeredWithinMs))
            << TestEnv::residentBytes(pid) / mebibyte << " MiB resident";
        std::printf("%s: %lld MiB resident before the requests, %lld MiB at the answer, %lld MiB now\n", c.what,
                    before / mebibyte, after / mebibyte, TestEnv::residentBytes(pid) / mebibyte);
        QByteArray out;
        EXPECT_EQ(TestEnv::run("curl", {"-sSk", "--max-time", "10", url("/version", scheme)}, &out), 0);
        EXPECT_EQ(app->process.state(), QProcess::Running);
    }
}

// Small pictures within the bounds that decode to many pixels, as capture backgrounds: each reaches
// the pad within the request's budget, scaled in the decoder to where it is shown, and the pad's
// windows and their surfaces take the screen's size, so that the service's own memory never holds
// a picture at the background's size (at its peak, what its body takes, read and handed to the
// decoder, and screen-sized pictures and windows); 5 s after the request it is back within 64 MiB
// of where it was. A confirmed capture on the widest of them answers the signature drawn at the
// background's own size: the one picture of that size the service makes, once, at the end.
TEST_F(PicturesInBounds, LargePicturesReachThePadScaledInTheDecoder)
{
    using namespace HostilePictures;
    constexpr qint64 mebibyte = qint64(1) << 20;
    constexpr qint64 kept = 64 * mebibyte;
    constexpr int settleMs = 5000;
    const struct {
        const char* what;
        const char* format;
        QByteArray bytes;
        qint64 pixels;
    } cases[] = {
        {"a PNG of 5792 x 5792", "png", uniformPng(5792, 5792), qint64(5792) * 5792},
        {"a run-length bitmap of 16384 x 2048", "bmp", rleBitmap(16384, 2048), qint64(16384) * 2048},
        {"an X bitmap of 5792 x 5792", "xbm", xBitmap(5792, 5792), qint64(5792) * 5792},
    };
    const qint64 pid = app->process.processId();
    // What the first capture of a service takes once (the pad, its windows) is not the pictures'.
    EXPECT_EQ(capture(basicRequest(), [] { tap(cancelButton); }).value("error").toInt(), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QJsonObject body = basicRequest();
        body.insert("backgroundImage",
                    QJsonObject{{"format", c.format}, {"image", QString::fromLatin1(c.bytes.toBase64())}});
        const qint64 before = TestEnv::residentBytes(pid);
        const qint64 peakBefore = TestEnv::peakResidentBytes(pid);
        qint64 elapsed = 0;
        const QJsonObject reply = capture(
            body, [] { tap(cancelButton); }, &elapsed);
        EXPECT_EQ(reply.value("error").toInt(), 0) << QJsonDocument(reply).toJson().toStdString();
        EXPECT_EQ(reply.value("errorMessage").toString(), "Signing cancelled");
        const qint64 grown = TestEnv::peakResidentBytes(pid) - peakBefore;
        // The body as text, its bytes, their copy for the decoder, and the shown picture.
        const qint64 bodyBytes = qint64(c.bytes.size()) * 3;
        EXPECT_LT(grown, bodyBytes + kept) << grown / mebibyte << " MiB more at the peak";
        QThread::msleep(settleMs);
        const qint64 after = TestEnv::residentBytes(pid);
        EXPECT_LT(after, before + kept) << after / mebibyte << " MiB resident";
        std::printf(
            "%s (%lld bytes): answered in %lld ms; the service's peak grew %lld MiB; %lld MiB resident "
            "before, %lld MiB %d s after\n",
            c.what, static_cast<long long>(c.bytes.size()), elapsed, grown / mebibyte, before / mebibyte,
            after / mebibyte, settleMs / 1000);
    }

    const QByteArray wide = rleBitmap(16384, 2048);
    QJsonObject body = basicRequest();
    body.insert("backgroundImage", QJsonObject{{"format", "bmp"}, {"image", QString::fromLatin1(wide.toBase64())}});
    const qint64 peakBefore = TestEnv::peakResidentBytes(pid);
    const QJsonObject reply = capture(body, [] {
        stroke(zigzag);
        tap(confirmButton);
    });
    const qint64 grown = TestEnv::peakResidentBytes(pid) - peakBefore;
    EXPECT_EQ(reply.value("error").toInt(), 1) << QJsonDocument(reply).toJson().toStdString();
    const QImage signature = QImage::fromData(
        QByteArray::fromBase64(reply.value("signature").toObject().value("image").toString().toLatin1()), "PNG");
    EXPECT_EQ(signature.size(), QSize(16384, 2048)) << "drawn at the background's own size";
    constexpr qint64 onePictureAndMore = 160 * mebibyte;
    EXPECT_LT(grown, qint64(wide.size()) * 3 + onePictureAndMore) << grown / mebibyte << " MiB more at the peak";
    std::printf("a confirmed capture on a background of 16384 x 2048: the service's peak grew %lld MiB\n",
                grown / mebibyte);
}

namespace {

// The proportional set size (shared pages in shares) of the service and of its picture decoders
// together, in bytes.
qint64 processTreeBytes(qint64 service)
{
    constexpr qint64 bytesPerKiB = 1024;
    std::vector<pid_t> tree = HelperProcesses::childrenNamed(pid_t(service), "zentrel-picture");
    tree.push_back(pid_t(service));
    qint64 total = 0;
    for (pid_t pid : tree) {
        const QString rollup = QString::fromLatin1(TestEnv::readFile(QString("/proc/%1/smaps_rollup").arg(pid)));
        const QRegularExpressionMatch pss = QRegularExpression("\\nPss:\\s+(\\d+) kB").match(rollup);
        total += pss.hasMatch() ? pss.captured(1).toLongLong() * bytesPerKiB : 0;
    }
    return total;
}

}  // namespace

// Ten pictures of 16384 x 2048 in one capture request (its background and its buttons): however
// many decoders take them side by side, the service and its decoders together grow by at most the
// request's memory ([pictures] requestMemory) and the service's own share (the request's body, the
// pictures scaled to the screens, the windows).
TEST_F(PicturesInBounds, TenLargePicturesOfOneRequestStayWithinItsMemory)
{
    using namespace HostilePictures;
    constexpr qint64 mebibyte = qint64(1) << 20;
    constexpr qint64 requestMemory = 512 * mebibyte;
    constexpr qint64 servicesShare = 128 * mebibyte;
    const QJsonObject large{{"format", "png"}, {"image", QString::fromLatin1(uniformPng(16384, 2048).toBase64())}};
    QJsonObject body = basicRequest();
    for (const char* key : {"backgroundImage", "renderWndBackgroundImage", "idleImage", "postSignImage"})
        body.insert(key, large);
    QJsonArray buttons = body.value("buttons").toArray();
    for (int i = 0; buttons.size() < 6; ++i)
        buttons.append(buttons[i]);
    for (int i = 0; i < buttons.size(); ++i) {
        QJsonObject button = buttons[i].toObject();
        button.insert("image", large);
        buttons[i] = button;
    }
    body.insert("buttons", buttons);

    const qint64 pid = app->process.processId();
    // What the first capture of a service takes once (the pad, its windows) is not the pictures'.
    EXPECT_EQ(capture(basicRequest(), [] { tap(cancelButton); }).value("error").toInt(), 0);
    const qint64 before = processTreeBytes(pid);
    std::atomic<bool> done{false};
    qint64 most = before;
    std::thread sampler([&] {
        while (!done) {
            most = std::max(most, processTreeBytes(pid));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    // Within the request's budget of processor time the pictures reach the pad, where the capture
    // is cancelled; past it the request ends naming it. Either way within its memory.
    const int capturing = app->log().count("SignPadController::sign(): capturing");
    QJsonObject reply;
    std::atomic<bool> answered{false};
    std::thread request([&] {
        reply = capture(body, nullptr);
        answered = true;
    });
    const bool captured = TestEnv::waitFor(
        [&] { return answered || app->log().count("SignPadController::sign(): capturing") > capturing; }, 120000);
    if (captured && !answered)
        tap(cancelButton);
    request.join();
    done = true;
    sampler.join();
    const int error = reply.value("error").toInt();
    EXPECT_TRUE(error == 0 || error == -2) << QJsonDocument(reply).toJson().toStdString();
    const qint64 grown = most - before;
    EXPECT_LT(grown, requestMemory + servicesShare) << grown / mebibyte << " MiB";
    std::printf("ten pictures of 16384 x 2048: the service and its decoders grew by %lld MiB at the most (%s)\n",
                grown / mebibyte, qPrintable(reply.value("errorMessage").toString()));
}

// Twelve captures whose background is an A4 scan as PNG, each cancelled on the pad: 5 s after the
// last the service's resident memory is within 64 MiB of what it was after the first, whatever
// threads decoded, scaled and showed the pictures.
TEST_F(CaptureService, MemoryComesBackAfterTwelveScannedBackgrounds)
{
    constexpr qint64 mebibyte = qint64(1) << 20;
    constexpr qint64 kept = 64 * mebibyte;
    constexpr int captures = 12;
    constexpr int settleMs = 5000;
    QJsonObject body = basicRequest();
    body.insert("backgroundImage",
                QJsonObject{{"format", "PNG"}, {"image", QString::fromLatin1(ScannedPage::a4Png().toBase64())}});
    const qint64 pid = app->process.processId();
    qint64 afterFirst = 0;
    for (int i = 1; i <= captures; ++i) {
        SCOPED_TRACE(i);
        const QJsonObject reply = capture(body, [] { tap(cancelButton); });
        EXPECT_EQ(reply.value("error").toInt(), 0) << QJsonDocument(reply).toJson().toStdString();
        if (i == 1) {
            QThread::msleep(settleMs);
            afterFirst = TestEnv::residentBytes(pid);
        }
    }
    QThread::msleep(settleMs);
    const qint64 afterLast = TestEnv::residentBytes(pid);
    std::printf("resident: %lld MiB after the first capture, %lld MiB %d s after the last of %d\n",
                afterFirst / mebibyte, afterLast / mebibyte, settleMs / 1000, captures);
    EXPECT_LT(afterLast, afterFirst + kept) << afterLast / mebibyte << " MiB resident";
}

// Six pictures that would each take minutes, as buttons of a capture and of a view-and-sign: the
// request ends with the error of a picture that cannot be prepared, naming the request's budget,
// within seconds; the service answers meanwhile and takes the next capture. (A view's pages are
// decoded as they are shown, each under the limits of one picture: the viewer's own test.)
TEST_F(TightPictureBudget, SlowPicturesEndTheRequestAtTheBudget)
{
    const QJsonObject slow{{"format", "svg"}, {"image", QString::fromLatin1(HostilePictures::slowSvg().toBase64())}};
    QJsonObject buttonsBody = basicRequest();
    QJsonArray buttons = buttonsBody.value("buttons").toArray();
    for (int i = 0; i < 6; ++i) {
        QJsonObject button = buttons[i % buttons.size()].toObject();
        button.insert("image", slow);
        buttons.append(button);
    }
    buttonsBody.insert("buttons", buttons);
    const QString budget =
        "the request's pictures took more than their budget of 3 s of processor time "
        "([pictures] requestSeconds)";

    const struct {
        const char* what;
        const char* path;
        QJsonObject body;
        int error;
        QString message;  // a pattern
    } cases[] = {
        {"six slow buttons", "/captureSignature", buttonsBody, -2,
         "^Error while preparing image /.*/resourcecache/img-\\w+\\.svg: " + QRegularExpression::escape(budget) + "$"},
        {"six slow buttons of a view", "/viewAndSign",
         QJsonObject{{"configuration", buttonsBody}, {"pdfPages", QJsonArray{slow}}}, -2,
         "^Error while preparing image /.*/resourcecache/img-\\w+\\.svg: " + QRegularExpression::escape(budget) + "$"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QJsonObject reply;
        qint64 elapsed = 0;
        std::thread request([&] { reply = capture(c.body, nullptr, &elapsed, c.path); });
        int answered = 0;
        while (!TestEnv::waitFor([&] { return !reply.isEmpty(); }, 200)) {
            QByteArray out;
            const int code = TestEnv::run("curl", {"-sSfk", "--max-time", "10", url("/version", scheme)}, &out);
            EXPECT_EQ(code, 0);
            answered += code == 0 ? 1 : 0;
        }
        request.join();
        EXPECT_GT(answered, 0) << "/version answered while the pictures were decoded";
        EXPECT_LT(elapsed, 30000);
        EXPECT_EQ(reply.value("error").toInt(), c.error) << QJsonDocument(reply).toJson().toStdString();
        const QString message = reply.value("errorMessage").toString();
        EXPECT_TRUE(QRegularExpression(c.message).match(message).hasMatch()) << message.toStdString();
    }

    const QJsonObject next = capture(basicRequest(), [] { tap(cancelButton); });
    EXPECT_EQ(next.value("error").toInt(), 0) << QJsonDocument(next).toJson().toStdString();
}

// The budget is processor time: four buttons' pictures each stopped at the 1 s of one picture take
// 4 s of a budget of 3 however loaded the machine is, and the request ends naming it; with wall
// time as only an outer bound, two of them (2 s) pass on a machine that gives the decoders little of
// a core, and each button shows its label alone.
TEST_F(SharedPictureBudget, PadPicturesShareTheRequestsProcessorTime)
{
    const QJsonObject slow{{"format", "svg"}, {"image", QString::fromLatin1(HostilePictures::slowSvg().toBase64())}};
    const auto withSlowButtons = [&](int count) {
        QJsonObject body = basicRequest();
        QJsonArray buttons = body.value("buttons").toArray();
        for (int i = 0; i < count; ++i) {
            QJsonObject button = buttons[i % buttons.size()].toObject();
            button.insert("image", slow);
            if (i < buttons.size())
                buttons[i] = button;
            else
                buttons.append(button);
        }
        body.insert("buttons", buttons);
        return body;
    };
    // A machine running other work.
    constexpr int busyLoopSeconds = 120;
    BusyLoops busy(busyLoopSeconds);
    qint64 elapsed = 0;
    const QJsonObject spent = capture(withSlowButtons(4), nullptr, &elapsed);
    EXPECT_LT(elapsed, 60000);
    EXPECT_EQ(spent.value("error").toInt(), -2) << QJsonDocument(spent).toJson().toStdString();
    EXPECT_TRUE(QRegularExpression("^Error while preparing image /.*/resourcecache/img-\\w+\\.svg: the request's "
                                   "pictures took more than their budget of 3 s of processor time "
                                   "\\(\\[pictures\\] requestSeconds\\)$")
                    .match(spent.value("errorMessage").toString())
                    .hasMatch())
        << spent.value("errorMessage").toString().toStdString();

    const QJsonObject within = capture(withSlowButtons(2), [] { tap(cancelButton); });
    busy.stop();
    EXPECT_EQ(within.value("error").toInt(), 0) << QJsonDocument(within).toJson().toStdString();
    EXPECT_EQ(within.value("errorMessage").toString(), "Signing cancelled");
}

// A time-out neither confirms nor cancels: the pad turns to confirm mode and the request
// waits for the user. Pulling the pad out in the middle of a stroke then ends it.
TEST_F(CaptureService, TimeoutWaitsInConfirmModeAndUnplugMidStrokeResets)
{
    QJsonObject body = basicRequest();
    body.insert("signingType", "WITH_TIMEOUT");
    body.insert("signTimeout", 500);
    QJsonArray onlyRenderButtons;
    for (const QJsonValue& button : body.value("buttons").toArray()) {
        if (button.toObject().value("position").toString() == "RENDER_WND")
            onlyRenderButtons.append(button);
    }
    body.insert("buttons", onlyRenderButtons);
    const QJsonObject reply = capture(body, [] {
        stroke(zigzag);
        ASSERT_TRUE(TestEnv::waitFor([] { return app->log().contains("SIGNRESULT: TIMEOUT TRIGGERED"); }, 10000))
            << app->log().toStdString();
        TestEnv::processEventsFor(1000);
        EXPECT_FALSE(app->log().contains("Signature image transfer started"));

        QJsonArray points;
        for (int i = 0; i < 400; ++i)
            points.append(QJsonArray{100 + i, 200});
        const QString longStroke = TestEnv::writeFile(TestEnv::makeDir("long-stroke") + "/long.json",
                                                      QJsonDocument(QJsonObject{{"points", points}}).toJson());
        QProcess pen;
        pen.start("python3", {stupadScript, "stroke", pad, longStroke});
        ASSERT_TRUE(pen.waitForStarted());
        TestEnv::processEventsFor(300);
        EXPECT_EQ(stupad({"unplug", pad}), 0);
        pen.waitForFinished(10000);
    });
    EXPECT_EQ(reply.value("error").toInt(), -4) << QJsonDocument(reply).toJson().toStdString();
    EXPECT_EQ(reply.value("errorMessage").toString(), "Connection had to be terminated. Signing cancelled!");
    expectEmptyDevice(reply);
}

// The forwarding side of a remote session (mode "server"): captures go to the other side,
// which is not there; what cannot be read and print requests are answered here.
TEST(CaptureForwarding, WithoutPeerCapturesAnswerClientDisconnected)
{
    ZentrelUnderTest server("capture-server", "[common]\nvarnook_mode=server\n");
    QString scheme = "http";
    const auto url = [&](const char* path) {
        return QString("%1://127.0.0.1:%2%3").arg(scheme).arg(server.port).arg(path);
    };
    scheme = "https";
    if (TestEnv::run("curl", {"-sfk", "--max-time", "10", url("/version")}) != 0)
        scheme = "http";
    const struct {
        const char* path;
        QByteArray body;
        int error;
        const char* message;  // empty: any text
    } cases[] = {
        {"/captureSignature", TestEnv::readFile(ZENTREL_SOURCE_DIR "/tests/fixtures/capture/basic.json"), -8,
         "Client disconnected."},
        // Not JSON: answered here with the parser's text, not forwarded.
        {"/captureSignature", "{not json", -1, ""},
        {"/viewAndSign", "{}", -8, "Client disconnected."},
        // Print requests are handled on this side, never forwarded.
        {"/printPDF", "{}", -7, "The document to print is empty."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + std::string(" ") + c.body.left(20).toStdString());
        const QString file = TestEnv::writeFile(TestEnv::makeDir("forward-body") + "/body", c.body);
        QByteArray out;
        ASSERT_EQ(TestEnv::run("curl", {"-sSk", "--max-time", "20", "--data-binary", "@" + file, url(c.path)}, &out),
                  0);
        const QJsonObject reply = QJsonDocument::fromJson(out).object();
        EXPECT_EQ(reply.value("error").toInt(), c.error) << out.toStdString();
        if (*c.message)
            EXPECT_EQ(reply.value("errorMessage").toString(), c.message);
        else
            EXPECT_FALSE(reply.value("errorMessage").toString().isEmpty());
    }
}
