// "/viewAndSign" end to end in the real zentrel: curl posts a python3-made PDF with its fields,
// the X pointer presses the viewer's buttons (xdotool) and tools/stupad.py signs each field on
// the simulated STU pad. Built twice: on two screens (the right one a pen display, so the
// viewer's signing window covers it) and on one screen (the render window raises the sign
// requests itself).
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "BusyLoops.h"
#include "ScannedPage.h"
#include "TestEnv.h"
#include "ZentrelUnderTest.h"

namespace {

const QString sourceDir = QStringLiteral(ZENTREL_SOURCE_DIR);
const QString stupadScript = sourceDir + "/tools/stupad.py";
const QString renderWindowTitle = QString::fromUtf8("TORVEX Quorvane\u00AEZENTREL Lectorn");
// Where the request's pad buttons are on the 800 × 480 pad.
const QPoint padConfirm(112, 427);
const QPoint padCancel(496, 427);
// The render window's bottom-centre group: Sign (56 pixels), a 2-pixel gap, Confirm (56), 32
// high, at the window's bottom edge.
const int signFromCentre = -29;
const int confirmFromCentre = 29;
const int bottomGroupHalfHeight = 16;

bool twoScreens()
{
    return VIEW_SCREENS == 2;
}

int stupad(const QStringList& args)
{
    QByteArray out;
    return TestEnv::run("python3", QStringList{stupadScript} + args, &out, 30000);
}

// The request of the demo (tests/fixtures/viewer/make_pdf.py): a three-page PDF with one field
// per page (the first few of them here), the pad's Confirm and Cancel buttons, more options.
QByteArray viewAndSignRequest(int fields, const QStringList& options)
{
    QByteArray made;
    const QString script = QStringLiteral(R"(
import json, sys
sys.path.insert(0, sys.argv[1] + "/tests/fixtures/viewer")
import make_pdf
request = make_pdf.request()
request["signatures"] = request["signatures"][:int(sys.argv[2])]
request["configuration"]["options"] += sys.argv[3:]
print(json.dumps(request))
)");
    EXPECT_EQ(TestEnv::run("python3", QStringList{"-c", script, sourceDir, QString::number(fields)} + options, &made),
              0);
    return made;
}

// Checks each Base64 picture with python3: a PNG with a size. Returns "WxH" per picture.
QStringList probePictures(const QStringList& pictures)
{
    const QString file = TestEnv::root() + "/pictures.json";
    TestEnv::writeFile(file, QJsonDocument(QJsonArray::fromStringList(pictures)).toJson());
    QByteArray out;
    const QString script = QStringLiteral(R"(
import base64, json, struct, sys
for text in json.load(open(sys.argv[1])):
    data = base64.b64decode(text)
    assert data[:8] == b"\x89PNG\r\n\x1a\n" and data[12:16] == b"IHDR", "not a PNG"
    w, h = struct.unpack(">II", data[16:24])
    assert w > 0 and h > 0
    print("%dx%d" % (w, h))
)");
    EXPECT_EQ(TestEnv::run("python3", {"-c", script, file}, &out), 0) << out.constData();
    return QString::fromUtf8(out).split('\n', Qt::SkipEmptyParts);
}

class ViewAndSign : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsSet("ZENTREL_NO_XORG"))
            GTEST_SKIP() << "Xorg is missing: no second screen";
        const QString buildHost = QFileInfo(TestEnv::builtProgram("zentrel")).absolutePath();
        app = std::make_unique<ZentrelUnderTest>(
            twoScreens() ? "view-and-sign-two" : "view-and-sign-one",
            "[signpad]\nstuSimulatorControl=true\nstuSimulatorPads=0xA5\n[lectorn]\npdftool=" + sourceDir +
                "/tools/pdftool\npdfinfo=/usr/bin/pdfinfo\n",
            QProcessEnvironment(), [&](const QString& folder) {
                // The viewer library goes beside the program, where it is looked for.
                QFile::copy(buildHost + "/libLectorn.so", folder + "/libLectorn.so");
            });
        scheme = TestEnv::run("curl", {"-sfk", "--max-time", "10", url("/version")}) == 0 ? "https" : "http";
    }

    QString url(const QString& path) const
    {
        return QString("%1://127.0.0.1:%2%3").arg(scheme).arg(app->port).arg(path);
    }

    void post(const QByteArray& body)
    {
        const QString file = app->folder + "/request.json";
        TestEnv::writeFile(file, body);
        curl = std::make_unique<QProcess>();
        curl->start("curl", {"-sSk", "--max-time", "120", "-H", "Content-Type: application/json", "--data-binary",
                             "@" + file, url("/viewAndSign")});
        ASSERT_TRUE(curl->waitForStarted(10000));
    }

    QJsonObject reply()
    {
        EXPECT_TRUE(TestEnv::processEnded(*curl, 120000));
        const QByteArray text = curl->readAllStandardOutput();
        return QJsonDocument::fromJson(text).object();
    }

    // The render window's client rectangle on the screen (no window manager: no frame).
    QRect renderWindow()
    {
        QRect rect;
        TestEnv::waitFor(
            [&] {
                QByteArray ids;
                if (TestEnv::run("xdotool", {"search", "--name", renderWindowTitle}, &ids) != 0)
                    return false;
                const QString id = QString::fromUtf8(ids).split('\n', Qt::SkipEmptyParts).value(0);
                QByteArray shell;
                TestEnv::run("xdotool", {"getwindowgeometry", "--shell", id}, &shell);
                QMap<QString, int> values;
                for (const QString& line : QString::fromUtf8(shell).split('\n', Qt::SkipEmptyParts))
                    values[line.section('=', 0, 0)] = line.section('=', 1).toInt();
                rect = QRect(values["X"], values["Y"], values["WIDTH"], values["HEIGHT"]);
                return rect.width() > 0;
            },
            20000);
        return rect;
    }

    void clickInRenderWindow(int fromCentre)
    {
        const QRect window = renderWindow();
        ASSERT_TRUE(window.isValid()) << "no render window";
        const QPoint at(window.center().x() + 1 + fromCentre, window.bottom() + 1 - bottomGroupHalfHeight);
        ASSERT_EQ(
            TestEnv::run("xdotool", {"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "1"}), 0);
    }

    int capturesStarted() const { return app->log().count("SignPadController::sign(): capturing"); }

    // Sign in the viewer, then, once the n-th capture runs, the pen and the pad's Confirm (the
    // signed-th signature) or its Cancel.
    void signField(int n, int signedCount, const QPoint& padButton = padConfirm)
    {
        // A click while the window is still being put on the screen can go astray: again then
        // (a second sign request while one is on its way is ignored).
        bool started = false;
        for (int attempt = 0; attempt < 4 && !started; ++attempt) {
            clickInRenderWindow(signFromCentre);
            started = TestEnv::waitFor([&] { return capturesStarted() >= n; }, 5000);
        }
        ASSERT_TRUE(started) << app->log().toStdString();
        if (padButton == padConfirm) {
            ASSERT_EQ(stupad({"stroke", "1", sourceDir + "/tests/fixtures/pad/zigzag.json"}), 0);
        }
        ASSERT_EQ(stupad({"tap", "1", QString::number(padButton.x()), QString::number(padButton.y())}), 0);
        // The viewer takes the picture and gives its windows back.
        if (padButton == padConfirm) {
            ASSERT_TRUE(TestEnv::waitFor(
                [&] { return app->log().count("Signature image transfer finished") >= signedCount; }, 20000));
        } else {
            ASSERT_TRUE(TestEnv::waitFor([&] { return app->log().contains("SIGNRESULT: CANCEL PRESSED"); }, 20000));
        }
        QThread::msleep(800);
    }

    void screenshot(const QString& name)
    {
        const QString dir = QStringLiteral(ZENTREL_BINARY_DIR "/test-artifacts/capture");
        QDir().mkpath(dir);
        TestEnv::run(QStringLiteral(ZENTREL_BINARY_DIR "/tools/zentrel-screenshot"), {dir + "/" + name + ".png"});
    }

    std::unique_ptr<ZentrelUnderTest> app;
    std::unique_ptr<QProcess> curl;
    QString scheme = "https";
};

TEST_F(ViewAndSign, ThreeFieldsSignedInOrderThenConfirmed)
{
    post(viewAndSignRequest(3, {}));
    for (int n = 1; n <= 3; ++n)
        signField(n, n);
    screenshot(twoScreens() ? "view-and-sign-all-signed" : "view-and-sign-one-screen-all-signed");
    clickInRenderWindow(confirmFromCentre);
    const QJsonObject answer = reply();
    EXPECT_EQ(answer.value("error").toInt(), 1) << QJsonDocument(answer).toJson().left(400).constData();
    const QJsonArray signatures = answer.value("signatures").toArray();
    ASSERT_EQ(signatures.size(), 3);
    QStringList pictures;
    for (int i = 0; i < 3; ++i) {
        const QJsonObject entry = signatures[i].toObject();
        EXPECT_EQ(entry.value("id").toString(), QString("Field %1").arg(i + 1));
        EXPECT_EQ(entry.value("status").toInt(), 1);
        EXPECT_EQ(entry.value("page").toInt(), i + 1);
        pictures << entry.value("image").toObject().value("image").toString();
    }
    EXPECT_EQ(answer.value("signature").toObject().value("image").toString(), pictures.last())
        << "\"signature\" is the last field's picture";
    EXPECT_EQ(probePictures(pictures).size(), 3);
    EXPECT_EQ(answer.value("device_info").toObject().value("name").toString(), "STU_530");
}

TEST_F(ViewAndSign, FieldCancelledOnThePadCanBeSignedAgain)
{
    post(viewAndSignRequest(1, {}));
    signField(1, 0, padCancel);
    signField(2, 1);
    clickInRenderWindow(confirmFromCentre);
    const QJsonObject answer = reply();
    EXPECT_EQ(answer.value("error").toInt(), 1);
    EXPECT_EQ(answer.value("signatures").toArray().size(), 1);
}

TEST_F(ViewAndSign, ConfirmOnLastSignatureEndsWithoutConfirm)
{
    if (!twoScreens())
        GTEST_SKIP() << "shown on two screens";
    post(viewAndSignRequest(2, {"CONFIRM_ON_LAST_SIGNATURE"}));
    signField(1, 1);
    EXPECT_FALSE(TestEnv::processEnded(*curl, 500)) << "a field still waits";
    signField(2, 2);
    const QJsonObject answer = reply();
    EXPECT_EQ(answer.value("error").toInt(), 1);
    EXPECT_EQ(answer.value("signatures").toArray().size(), 2);
}

TEST_F(ViewAndSign, ConfirmWhileAFieldWaitsCancels)
{
    if (!twoScreens())
        GTEST_SKIP() << "shown on two screens";
    post(viewAndSignRequest(2, {}));
    signField(1, 1);
    clickInRenderWindow(confirmFromCentre);
    const QJsonObject answer = reply();
    EXPECT_EQ(answer.value("error").toInt(), 0);
    EXPECT_EQ(answer.value("errorMessage").toString(), "Lectorn was cancelled!");
    EXPECT_EQ(answer.value("signatures").toArray().size(), 1) << "what was signed before comes back";
}

// Thirty pages given as A4 scans (JPEG at 300 dpi) while every core runs a busy loop beside the
// service: loading needs only the pages' sizes, the first page is shown and its field signed; the
// other pages are decoded as the reader comes to them, each under the limits of one picture, so
// that the request's budget never refuses the document.
TEST_F(ViewAndSign, ThirtyScannedPagesBesideBusyLoopsShowTheFirstAndSign)
{
    constexpr int pageCount = 30;
    constexpr int busyLoopSeconds = 300;
    QJsonObject request = QJsonDocument::fromJson(viewAndSignRequest(1, {})).object();
    request.remove("pdfDocument");
    const QString scan = QString::fromLatin1(ScannedPage::a4Jpeg().toBase64());
    QJsonArray pages;
    for (int i = 0; i < pageCount; ++i)
        pages.append(QJsonObject{{"format", "jpg"}, {"image", scan}});
    request.insert("pdfPages", pages);

    BusyLoops busy(busyLoopSeconds);
    post(QJsonDocument(request).toJson(QJsonDocument::Compact));
    signField(1, 1);
    screenshot(twoScreens() ? "view-and-sign-thirty-scans" : "view-and-sign-one-screen-thirty-scans");
    clickInRenderWindow(confirmFromCentre);
    const QJsonObject answer = reply();
    busy.stop();
    EXPECT_EQ(answer.value("error").toInt(), 1) << QJsonDocument(answer).toJson().left(400).constData();
    const QJsonArray signatures = answer.value("signatures").toArray();
    ASSERT_EQ(signatures.size(), 1);
    EXPECT_EQ(signatures[0].toObject().value("status").toInt(), 1);
    EXPECT_EQ(signatures[0].toObject().value("page").toInt(), 1);
    EXPECT_FALSE(app->log().contains("page picture refused")) << app->log().toStdString();
}

// An SVG page of 16384 x 32 whose drawing takes its decoder several seconds (within the limit of
// one picture on a quiet machine): a quarter of a million translucent strips across it, drawn
// through three levels of references.
QByteArray slowThinPage()
{
    constexpr int strips = 250;
    constexpr int levels = 3;
    constexpr int uses = 10;
    QString groups = QStringLiteral("<g id=\"g0\">") +
                     QStringLiteral("<rect width=\"16384\" height=\"32\" fill=\"#10ff0000\"/>").repeated(strips) +
                     QStringLiteral("</g>");
    for (int level = 1; level <= levels; ++level)
        groups += QStringLiteral("<g id=\"g%1\">").arg(level) +
                  QStringLiteral("<use xlink:href=\"#g%1\"/>").arg(level - 1).repeated(uses) + QStringLiteral("</g>");
    return QStringLiteral(
               "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
               "width=\"16384\" height=\"32\"><defs>%1</defs><use xlink:href=\"#g%2\"/></svg>")
        .arg(groups)
        .arg(levels)
        .toUtf8();
}

// Sixteen thin pages that each take their decoder seconds, all on the screen at once: the
// service's screen thread never waits for them (it paints them empty until they come, and the
// pages shown together stop at the budget they share), so that "/version" on a new connection is
// answered throughout (within an outer bound a loaded machine keeps; waiting for the pages took
// minutes), and the viewer takes Confirm.
TEST_F(ViewAndSign, SixteenSlowPagesShownAtOnceLeaveTheServiceAnswering)
{
    constexpr int pageCount = 16;
    constexpr qint64 answeredWithinMs = 20000;
    constexpr int watchedAfterShownMs = 10000;
    QJsonObject request = QJsonDocument::fromJson(viewAndSignRequest(1, {})).object();
    request.remove("pdfDocument");
    const QString page = QString::fromLatin1(slowThinPage().toBase64());
    QJsonArray pages;
    for (int i = 0; i < pageCount; ++i)
        pages.append(QJsonObject{{"format", "svg"}, {"image", page}});
    request.insert("pdfPages", pages);

    std::atomic<bool> watching{true};
    std::atomic<qint64> slowest{0};
    std::atomic<int> answered{0};
    std::atomic<int> unanswered{0};
    std::thread versions([&] {
        while (watching) {
            QElapsedTimer timer;
            timer.start();
            QByteArray out;
            const int code = TestEnv::run("curl", {"-sSfk", "--max-time", "30", url("/version")}, &out, 40000);
            slowest = std::max<qint64>(slowest, timer.elapsed());
            (code == 0 ? answered : unanswered)++;
            QThread::msleep(200);
        }
    });
    post(QJsonDocument(request).toJson(QJsonDocument::Compact));
    QRect window;
    for (int attempt = 0; attempt < 4 && !window.isValid(); ++attempt)
        window = renderWindow();
    EXPECT_TRUE(window.isValid()) << "no render window";
    QThread::msleep(watchedAfterShownMs);
    screenshot(twoScreens() ? "view-and-sign-sixteen-slow-pages" : "view-and-sign-one-screen-sixteen-slow-pages");
    clickInRenderWindow(confirmFromCentre);
    const QJsonObject answer = reply();
    watching = false;
    versions.join();
    EXPECT_EQ(answer.value("error").toInt(), 0) << QJsonDocument(answer).toJson().left(400).constData();
    EXPECT_EQ(answer.value("errorMessage").toString(), "Lectorn was cancelled!");
    EXPECT_GT(answered.load(), 0);
    EXPECT_EQ(unanswered.load(), 0);
    EXPECT_LT(slowest.load(), answeredWithinMs) << "the slowest \"/version\" took " << slowest.load() << " ms";
    std::printf("\"/version\" answered %d times while the pages were decoded, the slowest in %lld ms\n",
                answered.load(), static_cast<long long>(slowest.load()));
}

}  // namespace
