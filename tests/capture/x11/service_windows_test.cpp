// The real zentrel on the X server, driven by curl and xdotool.
// - "/captureSignature" with biometric data on a pen display: two screens whose second is a
//   pen display, its pen read by the X input provider from the XTest pointer that xdotool
//   moves. The reply's encrypted pen data is decrypted by xmlsec1 and its ISO/IEC 19794-7
//   record read by tests/tools/iso19794.py.
// - A capture with a time-out on a simulated STU pad (tools/stupad.py): the PC-side window
//   offers Confirm only once the time-out has turned the capture to confirm mode.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <cmath>
#include <memory>

#include "PadWindowsSupport.h"
#include "TestEnv.h"
#include "ZentrelUnderTest.h"

namespace {

// What the provider offers the XTest pointer as: the maxima of tablet type 4.
constexpr int kXMax = 25631;
constexpr int kYMax = 14405;

const QString stupadScript = QStringLiteral(ZENTREL_SOURCE_DIR "/tools/stupad.py");

// The signing view (or the render view) of a pad window on screen: the one native window of
// the request's 400 × 200 there; null when there is none.
QRect viewOn(const QRect& screen)
{
    const QString ids = PadWindows::xdotool({"search", "--onlyvisible", "--name", ""});
    for (const QString& id : ids.split('\n', Qt::SkipEmptyParts)) {
        const QRect r = PadWindows::xdotoolGeometry(id.toULongLong());
        if (r.size() == QSize(400, 200) && screen.contains(r))
            return r;
    }
    return QRect();
}

// The centres of the buttons shown beside a view, top to bottom: a pad window's buttons stand
// in a column right of its view (rotate, then confirm, retry and cancel), drawn light on black.
QList<QPoint> buttonsRightOf(const QRect& view, const QImage& shot)
{
    const int left = view.right() + 10, right = view.right() + 45;
    auto lit = [&](int x, int y) { return qGray(shot.pixel(x, y)) > 120; };
    QList<QPoint> buttons;
    int top = -1;
    for (int y = view.top() - 40; y <= view.bottom() + 21; ++y) {
        bool row = false;
        for (int x = left; x <= right && !row && y <= view.bottom() + 20; ++x)
            row = lit(x, y);
        if (row && top < 0)
            top = y;
        if (!row && top >= 0) {
            int column = 0, count = 0;
            for (int yy = top; yy < y; ++yy) {
                for (int x = left; x <= right; ++x) {
                    if (lit(x, yy)) {
                        column += x;
                        ++count;
                    }
                }
            }
            buttons.append(QPoint(column / count, (top + y - 1) / 2));
            top = -1;
        }
    }
    return buttons;
}

QString writeBody(const QJsonObject& body)
{
    return TestEnv::writeFile(TestEnv::makeDir("capture-body") + "/body.json",
                              QJsonDocument(body).toJson(QJsonDocument::Compact));
}

QJsonObject basicRequest()
{
    return QJsonDocument::fromJson(TestEnv::readFile(ZENTREL_SOURCE_DIR "/tests/fixtures/capture/basic.json")).object();
}

// curl posting body to zentrel's "/captureSignature"; started, not waited for.
void post(QProcess& curl, const ZentrelUnderTest& app, const QJsonObject& body)
{
    curl.start("curl", {"-sSk", "--max-time", "90", "-H", "Content-Type: application/json", "--data-binary",
                        "@" + writeBody(body), QString("https://127.0.0.1:%1/captureSignature").arg(app.port)});
    ASSERT_TRUE(curl.waitForStarted(10000));
    ASSERT_TRUE(TestEnv::waitFor([&] { return app.log().contains("SignPadController::sign(): capturing"); }, 30000))
        << app.log().toStdString();
}

QJsonObject replyOf(QProcess& curl)
{
    EXPECT_TRUE(TestEnv::waitFor([&] { return curl.state() == QProcess::NotRunning; }, 60000));
    const QByteArray out = curl.readAllStandardOutput();
    QJsonParseError error{};
    const QJsonObject reply = QJsonDocument::fromJson(out, &error).object();
    EXPECT_EQ(error.error, QJsonParseError::NoError) << out.toStdString();
    return reply;
}

}  // namespace

TEST(PenDisplayCapture, BiometricCaptureAnswersEncryptedIsoRecord)
{
    if (!qEnvironmentVariableIsEmpty("ZENTREL_NO_XDUMMY"))
        GTEST_SKIP() << "Xorg is missing: no pen display";
    const QList<QScreen*> screens = QGuiApplication::screens();
    ASSERT_EQ(screens.size(), 2);
    const QRect pen = screens[1]->geometry();

    // The biometric-encryption certificate and its key.
    const QString pki = TestEnv::makeDir("bio-pki");
    ASSERT_EQ(TestEnv::run("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                                       "/CN=Bio Data", "-keyout", pki + "/bio.key", "-out", pki + "/bio.pem"}),
              0);

    // The pen here is the X pointer itself, which the mouse ban would put back off the pen
    // display within a few milliseconds of every move: the provider would then see a position,
    // the stroke's pen-up or the click only when its look came first. A real pen is no pointer
    // the ban moves, so the ban is off.
    ZentrelUnderTest app("pen-display-capture", QString("[wintab]\nprovider=%1\nxtestPenExtents=%2,%3,1023\n"
                                                        "[nubro]\nbiometricCertificate=%4\n"
                                                        "mouse_ban_on_display_window=false\n")
                                                    .arg(ZENTREL_WINTAB_XINPUT)
                                                    .arg(kXMax)
                                                    .arg(kYMax)
                                                    .arg(pki + "/bio.pem"));
    ASSERT_TRUE(TestEnv::waitFor([&] { return app.log().contains("DTU tablet context successfully opened"); }, 20000))
        << app.log().toStdString();

    QJsonObject body = basicRequest();
    body.insert("options", QJsonArray{"CAPTURE_BIOMETRY"});
    QProcess curl;
    post(curl, app, body);
    if (HasFatalFailure())
        return;
    const QRect frame = viewOn(pen);
    ASSERT_FALSE(frame.isNull()) << "no signing view on the pen display";

    // A wave across the signing view, pen down all along. The provider looks where the held
    // pointer is every few milliseconds: each position stays long enough to be seen on a busy
    // machine.
    QStringList stroke{"mousemove", QString::number(frame.left() + 25), QString::number(frame.center().y()),
                       "mousedown", "1"};
    QList<QPoint> points;
    for (int i = 0; i <= 24; ++i) {
        const QPoint p(frame.left() + 25 + i * 13, frame.center().y() + int(std::lround(50 * std::sin(i / 2.0))));
        points.append(p);
        stroke << "sleep"
               << "0.08"
               << "mousemove" << QString::number(p.x()) << QString::number(p.y());
    }
    stroke << "sleep"
           << "0.1"
           << "mouseup"
           << "1";
    PadWindows::xdotool(stroke);
    TestEnv::processEventsFor(500);
    const QImage shot = PadWindows::screenshot("capture_pen_display_biometric.png");
    // Rotate, confirm, retry and cancel.
    const QList<QPoint> buttons = buttonsRightOf(frame, shot);
    ASSERT_EQ(buttons.size(), 4) << "the buttons beside the signing view";
    PadWindows::click(buttons[1]);

    const QJsonObject reply = replyOf(curl);
    ASSERT_EQ(reply.value("error").toInt(), 1)
        << QJsonDocument(reply).toJson().toStdString() << app.log().toStdString();

    // The pad: the pen display of tablet type 4, named by its model.
    const QJsonObject device = reply.value("device_info").toObject();
    EXPECT_EQ(device.value("type").toString(), "DTC121");
    EXPECT_EQ(device.value("manufacturer").toString(), "WACOM");
    EXPECT_FALSE(device.value("name").toString().isEmpty());
    const QJsonObject signature = reply.value("signature").toObject();
    EXPECT_EQ(signature.value("format").toString(), "PNG");
    EXPECT_TRUE(QByteArray::fromBase64(signature.value("image").toString().toLatin1()).startsWith("\x89PNG"));

    // The biometric text: the program's version, then the encrypted XML on one line.
    const QString text = signature.value("biometrical_data").toObject().value("data").toString();
    const int xml = text.indexOf('<');
    ASSERT_GT(xml, 0) << text.left(200).toStdString();
    EXPECT_TRUE(QRegularExpression("^\\d+(\\.\\d+)+$").match(text.left(xml)).hasMatch())
        << text.left(xml).toStdString();
    EXPECT_FALSE(text.contains('\n'));
    EXPECT_TRUE(text.contains("xmlenc#Element"));
    // Neither the picture nor the encrypted pen data reaches the log.
    EXPECT_FALSE(app.log().contains(text.right(80)));
    EXPECT_FALSE(app.log().contains(signature.value("image").toString().right(80)));

    const QString dir = TestEnv::makeDir("bio-decrypt");
    TestEnv::writeFile(dir + "/in.xml", text.mid(xml).toUtf8());
    QByteArray err;
    ASSERT_EQ(
        TestEnv::run("xmlsec1",
                     {"--decrypt", "--privkey-pem", pki + "/bio.key", "--output", dir + "/out.xml", dir + "/in.xml"},
                     nullptr, 60000, &err),
        0)
        << err.toStdString();
    const QRegularExpressionMatch base64 =
        QRegularExpression("<B>([^<]*)</B>").match(QString::fromUtf8(TestEnv::readFile(dir + "/out.xml")));
    ASSERT_TRUE(base64.hasMatch());
    TestEnv::writeFile(dir + "/iso.txt", base64.captured(1).toLatin1());
    QByteArray json;
    ASSERT_EQ(TestEnv::run("python3", {ZENTREL_SOURCE_DIR "/tests/tools/iso19794.py", "read", dir + "/iso.txt"}, &json),
              0);
    const QJsonObject record = QJsonDocument::fromJson(json).object();
    EXPECT_EQ(record.value("extended").toObject().value("resolution").toArray(), (QJsonArray{kXMax, kYMax}));
    const QJsonArray samples = record.value("points").toArray();
    ASSERT_GE(samples.size(), 10);
    EXPECT_EQ(record.value("number_of_sample_points").toInt(), samples.size());
    // The first sample is one of the stroke's first points in tablet units (the pen display
    // spans the whole tablet), at full pressure, and the samples' times rise. On a busy machine
    // the provider's look at the held pointer may come only after the pen has moved a step on.
    const QJsonArray first = samples.first().toArray();
    const auto nearStrokePoint = [&](int index) {
        const double x = (points[index].x() - pen.x()) * double(kXMax) / pen.width();
        const double y = (points[index].y() - pen.y()) * double(kYMax) / pen.height();
        return std::abs(first[0].toDouble() - x) <= 45.0 && std::abs(first[1].toDouble() - y) <= 45.0;
    };
    constexpr int kFirstPointsAccepted = 3;
    bool matched = false;
    for (int i = 0; i < kFirstPointsAccepted && !matched; ++i)
        matched = nearStrokePoint(i);
    EXPECT_TRUE(matched) << "first sample " << first[0].toDouble() << "," << first[1].toDouble();
    EXPECT_EQ(first[3].toInt(), 32767);
    for (int i = 1; i < samples.size(); ++i)
        EXPECT_GE(samples[i].toArray()[2].toInt(), samples[i - 1].toArray()[2].toInt()) << i;
}

// With a time-out no buttons may stand on the pad: the PC-side window offers Cancel, and
// Confirm only once the time-out has turned the capture to confirm mode; clicking it then
// confirms the signature.
TEST(TimeoutCapture, PcWindowOffersConfirmOnlyAfterTheTimeout)
{
    ZentrelUnderTest app("timeout-capture", "[signpad]\nstuSimulatorControl=true\nstuSimulatorPads=0xA5\n");
    QJsonObject body = basicRequest();
    body.insert("signingType", "WITH_TIMEOUT");
    body.insert("signTimeout", 3000);
    body.insert("buttons",
                QJsonArray{QJsonObject{{"action", "CONFIRM"}, {"position", "RENDER_WND"}, {"label", "OK"}},
                           QJsonObject{{"action", "CANCEL"}, {"position", "RENDER_WND"}, {"label", "Cancel"}}});
    QProcess curl;
    post(curl, app, body);
    if (HasFatalFailure())
        return;
    const QRect view = viewOn(QGuiApplication::primaryScreen()->geometry());
    ASSERT_FALSE(view.isNull()) << "no render view on the PC screen";

    QByteArray out;
    ASSERT_EQ(
        TestEnv::run("python3", {stupadScript, "stroke", "1", ZENTREL_SOURCE_DIR "/tests/fixtures/pad/zigzag.json"},
                     &out, 30000),
        0);
    TestEnv::processEventsFor(300);
    const QImage signing = PadWindows::screenshot("capture_timeout_signing.png");
    // (A machine too busy to take the picture within the time-out has nothing to compare.)
    if (!app.log().contains("SIGNRESULT: TIMEOUT TRIGGERED")) {
        EXPECT_EQ(buttonsRightOf(view, signing).size(), 1) << "only Cancel while signing";
    }
    ASSERT_TRUE(TestEnv::waitFor([&] { return app.log().contains("SIGNRESULT: TIMEOUT TRIGGERED"); }, 10000))
        << app.log().toStdString();
    TestEnv::processEventsFor(500);
    const QList<QPoint> buttons = buttonsRightOf(view, PadWindows::screenshot("capture_timeout_confirm_mode.png"));
    ASSERT_EQ(buttons.size(), 2) << "Confirm above Cancel in confirm mode";
    EXPECT_EQ(curl.state(), QProcess::Running) << "the time-out neither confirms nor cancels";
    PadWindows::click(buttons[0]);

    const QJsonObject reply = replyOf(curl);
    EXPECT_EQ(reply.value("error").toInt(), 1) << QJsonDocument(reply).toJson().toStdString();
    EXPECT_EQ(reply.value("errorMessage").toString(), "");
    EXPECT_TRUE(QByteArray::fromBase64(reply.value("signature").toObject().value("image").toString().toLatin1())
                    .startsWith("\x89PNG"));
    // The log reaches its file on the next flush, which may come after the reply.
    TestEnv::waitFor([&] { return app.log().contains("SIGNRESULT: CONFIRM_SIGNATURE_PRESSED"); }, 3000);
    EXPECT_EQ(app.log().count("SIGNRESULT: CONFIRM_SIGNATURE_PRESSED"), 1);
}
