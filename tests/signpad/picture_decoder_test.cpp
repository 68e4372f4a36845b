// Pictures from requests decoded by zentrel-picture under its limits: what a picture's
// container says is not what bounds it, SVG pictures read nothing outside themselves, and
// what a limit stops is refused with a reason that names it, within seconds.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QRegularExpression>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "HelperProcesses.h"
#include "HostilePictures.h"
#include "PadTestSupport.h"
#include "ScanRepeatingJpeg.h"
#include "TestEnv.h"
#include "platform/toolrun/ToolRun.h"
#include "signpad/ImageConverter.h"
#include "signpad/PictureBudget.h"
#include "signpad/PictureDecoder.h"

using namespace TORVEX::SignPad;
using namespace HostilePictures;

namespace {

// Generous: a loaded machine must stay green; the point is seconds, not minutes or never.
constexpr qint64 answeredWithinMs = 30000;

QByteArray encoded(const QImage& picture, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(picture.save(&buffer, format));
    return bytes;
}

QImage filled(int width, int height, Qt::GlobalColor colour)
{
    QImage picture(width, height, QImage::Format_RGB32);
    picture.fill(colour);
    return picture;
}

QByteArray svgWith(const QString& body)
{
    return QStringLiteral(
               "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
               "width=\"40\" height=\"30\">%1</svg>")
        .arg(body)
        .toUtf8();
}

QString dataUri(const char* type, const QByteArray& bytes)
{
    return QStringLiteral("data:%1;base64,%2").arg(QLatin1String(type), QString::fromLatin1(bytes.toBase64()));
}

// Runs the test's cases from a folder whose zentrel.ini sets the decoder's limits, and goes
// back afterwards.
class LimitsIni {
public:
    explicit LimitsIni(const QString& text) : previous(QDir::currentPath())
    {
        const QString folder = TestEnv::makeDir("decoder-limits");
        TestEnv::writeFile(folder + "/zentrel.ini", text.toUtf8());
        QDir::setCurrent(folder);
    }
    ~LimitsIni() { QDir::setCurrent(previous); }

private:
    QString previous;
};

// What stops a container whose picture is larger than its header named: the memory its header's
// size was granted of the request's, where the decoder's address space is bounded; elsewhere (a
// sanitized build, which bounds resident memory) what it decodes to.
std::string grantedOr(const std::string& otherwise)
{
    return Platform::ToolRun::addressSpaceIsBounded() ? "needs more memory than its size named" : otherwise;
}

struct Case {
    const char* what;
    QByteArray bytes;
    std::string format;
    QSize size;           // decoded, or empty when refused
    std::string refusal;  // a part of the reason
};

void expectCases(const std::vector<Case>& cases)
{
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QElapsedTimer timer;
        timer.start();
        const PictureDecoder::Result result = PictureDecoder::decode(c.bytes, c.format);
        EXPECT_LT(timer.elapsed(), answeredWithinMs);
        if (c.size.isValid()) {
            EXPECT_EQ(result.picture.size(), c.size) << result.refusal;
            EXPECT_TRUE(result.picture.format() == QImage::Format_RGB32 ||
                        result.picture.format() == QImage::Format_ARGB32_Premultiplied);
            EXPECT_EQ(result.refusal, "");
        } else {
            EXPECT_TRUE(result.picture.isNull());
            EXPECT_NE(result.refusal.find(c.refusal), std::string::npos) << result.refusal;
        }
    }
}

}  // namespace

// Under the default limits: pictures the bounds let through, and pictures refused for what
// they are or what they hold, each before the decoder spends its limits on it.
TEST(PictureDecoder, DecodesWithinBoundsAndRefusesWithTheReason)
{
    const QByteArray png = encoded(filled(40, 30, Qt::red), "PNG");
    const QByteArray innerSvgNamingAFile = svgNaming("/etc/passwd");
    const std::vector<Case> cases = {
        {"PNG", png, "png", QSize(40, 30), ""},
        {"PNG told by its content", png, "", QSize(40, 30), ""},
        {"JPEG named JPG", encoded(filled(64, 32, Qt::blue), "JPG"), "JPG", QSize(64, 32), ""},
        {"16-bit PNG of 4096 x 4096", uniformPng(4096, 4096, 16), "PNG", QSize(4096, 4096), ""},
        {"an 8K screen's picture", uniformPng(7680, 4320), "png", QSize(7680, 4320), ""},
        {"an icon of 256 x 256 holding a PNG past the bounds", lyingIco(uniformPng(8200, 4100)), "ico", QSize(),
         grantedOr("a picture of 8200 x 4100 pixels is larger than 16384 pixels a side and 33554432 pixels in all")},
        {"a PNG header past the side bound", uniformPng(16385, 1), "png", QSize(),
         "a picture of 16385 x 1 pixels is larger than"},
        {"a JPEG repeating its scans", scanRepeatingJpeg(64, 32, 300), "jpg", QSize(),
         "a JPEG picture with more than 100 scans"},
        {"SVG whose image names a pipe of the reader", svgNaming("/proc/self/fd/1"), "svg", QSize(),
         "an SVG picture that refers to \"/proc/self/fd/1\" outside itself"},
        {"SVG whose image names a URL", svgNaming("http://127.0.0.1:9/p.png"), "svg", QSize(),
         "refers to \"http://127.0.0.1:9/p.png\""},
        {"SVG told by its content", svgNaming("/dev/zero"), "", QSize(), "refers to \"/dev/zero\""},
        {"SVG with a style sheet file",
         "<?xml version=\"1.0\"?><?xml-stylesheet type=\"text/css\" href=\"/etc/passwd\"?>" + svgWith(""), "svg",
         QSize(), "refers to \"<?xml-stylesheet"},
        {"SVG holding an SVG that names a file", svgNaming(dataUri("image/svg+xml", innerSvgNamingAFile)), "svg",
         QSize(), "refers to \"/etc/passwd\""},
        {"SVG holding its picture as a data: URI", svgNaming(dataUri("image/png", png)), "svg", QSize(40, 30), ""},
        {"SVG with text and references within itself",
         svgWith("<defs><rect id=\"r\" width=\"5\" height=\"5\"/></defs><use xlink:href=\"#r\"/>"
                 "<text x=\"2\" y=\"20\">Signed</text>"),
         "svg", QSize(40, 30), ""},
        {"not a picture", QByteArray("not a picture at all"), "png", QSize(), "not a picture of format png"},
        {"a PNG named BMP", png, "BMP", QSize(), "not a picture of format BMP"},
        {"a format that is no name", png, "../png", QSize(), "no picture format \"../png\""},
    };
    expectCases(cases);
}

// With limits set lower: what the memory limit stops and what the processor-time limit stops
// are refused naming the limit, and the next picture is decoded.
TEST(PictureDecoder, LimitsStopTheDecoderAndAreNamed)
{
    const LimitsIni ini("[pictures]\ndecoderMemory=402653184\ndecoderSeconds=1\n");
    const QByteArray slow = slowSvg();
    const std::vector<Case> cases = {
        {"an icon hiding a PNG beyond the memory limit", lyingIco(uniformPng(12000, 12000)), "ico", QSize(),
         grantedOr("decoding needs more memory than the decoder's limit of 384 MiB ([pictures] decoderMemory)")},
        {"an SVG beyond the processor-time limit", slow, "svg", QSize(),
         "decoding stopped at the limit of 1 s of processor time ([pictures] decoderSeconds)"},
        {"a picture within the limits", encoded(filled(40, 30, Qt::red), "PNG"), "png", QSize(40, 30), ""},
    };
    expectCases(cases);
}

// A missing decoder refuses every picture, saying so.
TEST(PictureDecoder, WithoutTheDecoderNothingIsDecoded)
{
    const std::string decoder = PictureDecoder::program();
    PictureDecoder::set_program(TestEnv::root().toStdString() + "/no-such-decoder");
    const PictureDecoder::Result result = PictureDecoder::decode(encoded(filled(4, 3, Qt::red), "PNG"), "png");
    PictureDecoder::set_program(decoder);
    EXPECT_TRUE(result.picture.isNull());
    EXPECT_NE(result.refusal.find("the picture decoder cannot be started"), std::string::npos) << result.refusal;
    EXPECT_TRUE(result.bounded);
}

// One decoder serves picture after picture; a request's pictures decode side by side and come
// back in their order; a decoder killed while it waits for the next picture is replaced, and the
// picture handed to it is decoded.
TEST(PictureDecoder, DecodersAreKeptAndAKilledOneIsReplaced)
{
    const QByteArray png = encoded(filled(40, 30, Qt::red), "PNG");
    ASSERT_EQ(PictureDecoder::decode(png, "png").picture.size(), QSize(40, 30));
    const std::vector<int> kept = PictureDecoder::running_decoders();
    ASSERT_FALSE(kept.empty());
    ASSERT_EQ(PictureDecoder::decode(png, "png").picture.size(), QSize(40, 30));
    EXPECT_EQ(PictureDecoder::running_decoders(), kept) << "the same decoders serve the next picture";

    std::vector<PictureDecoder::Job> jobs;
    for (int i = 1; i <= 12; ++i)
        jobs.push_back({encoded(filled(i, 2 * i, Qt::blue), i % 2 ? "PNG" : "JPG"), ""});
    jobs.push_back({QByteArray("not a picture at all"), "png"});
    const std::vector<PictureDecoder::Result> results = PictureDecoder::decode_all(jobs);
    ASSERT_EQ(results.size(), jobs.size());
    for (int i = 1; i <= 12; ++i)
        EXPECT_EQ(results[std::size_t(i - 1)].picture.size(), QSize(i, 2 * i)) << results[std::size_t(i - 1)].refusal;
    EXPECT_EQ(results.back().refusal, "not a picture of format png");
    // Thirteen pictures took as many decoders as there are cores; once done, no more stay started
    // than a capture's pictures commonly take side by side.
    EXPECT_LE(PictureDecoder::running_decoders().size(), 4u);

    const std::vector<int> killed = PictureDecoder::running_decoders();
    for (int pid : killed)
        ASSERT_EQ(TestEnv::run("kill", {"-KILL", QString::number(pid)}), 0);
    const PictureDecoder::Result again = PictureDecoder::decode(png, "png");
    EXPECT_EQ(again.picture.size(), QSize(40, 30)) << again.refusal;
    EXPECT_TRUE(TestEnv::waitFor(
        [&] {
            const std::vector<int> now = PictureDecoder::running_decoders();
            return !now.empty() && std::none_of(now.begin(), now.end(), [&](int pid) {
                return std::find(killed.begin(), killed.end(), pid) != killed.end();
            });
        },
        30000));
}

// A kept decoder reuses what it decoded into before: pictures of other sizes and formats one
// after the other, larger and smaller, each comes back with its own pixels, as Qt decodes them
// in-process, and stays so while later ones are decoded. A picture handed back can be painted on
// (its pixels are the service's own copy then) without changing another copy of it.
TEST(PictureDecoder, PicturesInTurnKeepTheirOwnPixels)
{
    std::mt19937 random(115);
    const auto noise = [&](int width, int height, QImage::Format format) {
        QImage picture(width, height, format);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                picture.setPixel(
                    x, y, qRgba(int(random() % 256), int(random() % 256), int(random() % 256), int(random() % 256)));
        return picture;
    };
    QImage grey = noise(90, 70, QImage::Format_RGB32).convertToFormat(QImage::Format_Grayscale8);
    const std::vector<std::pair<QByteArray, std::string>> pictures = {
        {encoded(noise(700, 500, QImage::Format_RGB32), "PNG"), "png"},
        {encoded(noise(30, 20, QImage::Format_RGB32), "PNG"), "png"},
        {encoded(noise(300, 200, QImage::Format_ARGB32), "PNG"), "png"},
        {encoded(grey, "JPG"), "jpg"},
        {encoded(noise(640, 480, QImage::Format_RGB32), "JPG"), ""},
        {encoded(noise(701, 501, QImage::Format_RGB32), "BMP"), "bmp"},
        {encoded(noise(700, 500, QImage::Format_RGB32), "PNG"), "png"},
    };
    std::vector<QImage> decoded;
    for (const auto& picture : pictures) {
        const PictureDecoder::Result result = PictureDecoder::decode(picture.first, picture.second);
        ASSERT_FALSE(result.picture.isNull()) << result.refusal;
        decoded.push_back(result.picture);
    }
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        SCOPED_TRACE(i);
        QImage inProcess = QImage::fromData(pictures[i].first);
        inProcess = inProcess.convertToFormat(inProcess.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                                          : QImage::Format_RGB32);
        EXPECT_EQ(decoded[i], inProcess);
    }
    QImage painted = decoded.front();
    painted.fill(Qt::green);
    EXPECT_EQ(painted.pixel(0, 0), QColor(Qt::green).rgb());
    EXPECT_EQ(decoded.front().pixel(1, 1), QImage::fromData(pictures.front().first).pixel(1, 1));
    // The only copy of a picture, painted on: its pixels become the service's own first.
    QImage only = PictureDecoder::decode(pictures.front().first, "png").picture;
    only.fill(Qt::green);
    EXPECT_EQ(only.pixel(1, 1), QColor(Qt::green).rgb());
}

// Six pictures of one request that would each take minutes: decoded side by side, they stop at
// the request's budget together, each refused naming it, within seconds; nothing more of that
// request is decoded, and the next request has a budget of its own.
TEST(PictureDecoder, PicturesOfOneRequestStopAtItsBudget)
{
    const LimitsIni ini("[pictures]\nrequestSeconds=2\n");
    const std::string budgetNamed =
        "the request's pictures took more than their budget of 2 s of processor time "
        "([pictures] requestSeconds)";
    const QByteArray png = encoded(filled(40, 30, Qt::red), "PNG");
    {
        PictureBudget budget;
        const PictureBudget::Scope scope(budget);
        QElapsedTimer timer;
        timer.start();
        const std::vector<PictureDecoder::Result> results =
            PictureDecoder::decode_all(std::vector<PictureDecoder::Job>(6, {slowSvg(), "svg"}));
        EXPECT_LT(timer.elapsed(), answeredWithinMs);
        for (const PictureDecoder::Result& result : results) {
            EXPECT_TRUE(result.picture.isNull());
            EXPECT_TRUE(result.budget_spent);
            EXPECT_EQ(result.refusal, budgetNamed);
        }
        EXPECT_TRUE(budget.spent());
        const PictureDecoder::Result after = PictureDecoder::decode(png, "png");
        EXPECT_TRUE(after.budget_spent);
        EXPECT_EQ(after.refusal, budgetNamed);
    }
    PictureBudget next;
    const PictureBudget::Scope scope(next);
    EXPECT_EQ(PictureDecoder::decode(png, "png").picture.size(), QSize(40, 30));
}

// The anonymous memory (a heap's, a decoded picture's) the decoders of this process hold now.
std::int64_t decodersAnonymousBytes()
{
    constexpr std::int64_t bytesPerKiB = 1024;
    std::int64_t held = 0;
    for (pid_t pid : HelperProcesses::childrenNamed(::getpid(), "zentrel-picture")) {
        const QString status = QString::fromLatin1(TestEnv::readFile(QString("/proc/%1/status").arg(pid)));
        const QRegularExpressionMatch anonymous = QRegularExpression("RssAnon:\\s+(\\d+) kB").match(status);
        held += anonymous.hasMatch() ? anonymous.captured(1).toLongLong() * bytesPerKiB : 0;
    }
    return held;
}

// The pictures of one request share its memory: each is granted what its header's size needs
// before its decoder allocates it, those that do not fit beside the others wait for them, and a
// picture that needs more than all of it is refused naming it. While eight pictures of 2400 x 2400
// decode side by side on as many decoders (as many would hold more), those hold together at most
// what the request allows beyond what they held idle.
TEST(PictureDecoder, PicturesOfOneRequestShareItsMemory)
{
    constexpr std::int64_t mebibyte = std::int64_t(1) << 20;
    const QByteArray large = uniformPng(4096, 4096, 16);  // 128 MiB of pixels as read, 64 in 32 bits
    // 22 MiB: more than a decoder keeps for its next picture, so that what it holds is this one's.
    const QByteArray square = uniformPng(2400, 2400);
    {
        PictureBudget budget(60000, 96 * mebibyte);
        const PictureDecoder::Result refused = PictureDecoder::decode_all({{large, "png"}}, &budget).front();
        EXPECT_TRUE(refused.picture.isNull());
        EXPECT_TRUE(refused.bounded);
        EXPECT_NE(refused.refusal.find("more than the request's pictures may hold: 96 MiB ([pictures] requestMemory)"),
                  std::string::npos)
            << refused.refusal;
    }
    // The decoders the pictures take, started and kept before they are measured.
    PictureDecoder::hold_decoders();
    const QByteArray small = encoded(filled(4, 3, Qt::red), "PNG");
    PictureDecoder::decode_all(
        std::vector<PictureDecoder::Job>(std::size_t(PictureDecoder::most_decoders()), {small, "png"}), nullptr);
    const std::int64_t idle = decodersAnonymousBytes();
    PictureBudget budget(60000, 160 * mebibyte);
    std::atomic<bool> decoding{true};
    std::int64_t mostHeld = 0;
    std::thread sampler([&] {
        while (decoding) {
            mostHeld = std::max(mostHeld, decodersAnonymousBytes() - idle);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    const std::vector<PictureDecoder::Result> results =
        PictureDecoder::decode_all(std::vector<PictureDecoder::Job>(8, {square, "png"}), &budget);
    decoding = false;
    sampler.join();
    PictureDecoder::release_decoders();
    for (const PictureDecoder::Result& result : results)
        EXPECT_EQ(result.picture.size(), QSize(2400, 2400)) << result.refusal;
    EXPECT_LT(mostHeld, budget.memory_bytes()) << mostHeld / mebibyte << " MiB";
    std::printf("the request's decoders held at most %lld MiB beyond their idle memory\n",
                static_cast<long long>(mostHeld / mebibyte));
}

// A picture larger than where it is shown comes back scaled in the decoder to cover that size,
// keeping its proportions, with its own size told beside it (JPEG and SVG pictures decoded at the
// smaller size, others scaled after decoding); one that already fits comes back as it is. A
// measured picture comes back as its size alone.
TEST(PictureDecoder, PicturesComeScaledToWhereTheyAreShownOrMeasured)
{
    const QSize fit(100, 60);
    const struct {
        const char* what;
        QByteArray bytes;
        std::string format;
        QSize own;
        QSize shown;
        bool red = true;  // its middle
    } cases[] = {
        {"a PNG twice as wide", encoded(filled(400, 120, Qt::red), "PNG"), "png", QSize(400, 120), QSize(200, 60)},
        {"a JPEG twice as tall", encoded(filled(300, 600, Qt::red), "JPG"), "jpg", QSize(300, 600), QSize(100, 200)},
        {"an SVG",
         "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"400\" height=\"300\">"
         "<rect width=\"400\" height=\"300\" fill=\"red\"/></svg>",
         "svg", QSize(400, 300), QSize(100, 75)},
        {"a BMP that fits one way", encoded(filled(400, 50, Qt::red), "BMP"), "bmp", QSize(400, 50), QSize(400, 50)},
        // Small pictures that decode to many pixels.
        {"a run-length bitmap", rleBitmap(16384, 2048), "bmp", QSize(16384, 2048), QSize(480, 60), false},
        {"an X bitmap", xBitmap(5792, 5792), "xbm", QSize(5792, 5792), QSize(100, 100), false},
        {"a uniform PNG", uniformPng(5792, 5792), "png", QSize(5792, 5792), QSize(100, 100), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PictureDecoder::Job job{c.bytes, c.format};
        job.fit = fit;
        PictureDecoder::Result shown = PictureDecoder::decode_all({job}).front();
        EXPECT_EQ(shown.picture.size(), c.shown) << shown.refusal;
        EXPECT_EQ(shown.size, c.own);
        EXPECT_EQ(PictureDecoder::fitted(c.own, fit), c.shown);
        if (c.red && !shown.picture.isNull()) {
            // A JPEG's red comes back within a step of the red it was.
            EXPECT_GE(QColor(shown.picture.pixel(c.shown.width() / 2, c.shown.height() / 2)).red(), 250);
        }

        job.fit = QSize();
        job.measure = true;
        const PictureDecoder::Result measured = PictureDecoder::decode_all({job}).front();
        EXPECT_TRUE(measured.picture.isNull());
        EXPECT_EQ(measured.size, c.own);
        EXPECT_EQ(measured.refusal, "");
    }
    // Measured, what is no picture, or one past the bounds, is refused with its reason.
    const struct {
        QByteArray bytes;
        std::string format;
        std::string refusal;
    } refusedCases[] = {
        {"not a picture at all", "png", "not a picture of format png"},
        {uniformPng(16385, 1), "png", "a picture of 16385 x 1 pixels is larger than"},
    };
    for (const auto& r : refusedCases) {
        PictureDecoder::Job job{r.bytes, r.format};
        job.measure = true;
        const PictureDecoder::Result refused = PictureDecoder::decode_all({job}).front();
        EXPECT_TRUE(refused.picture.isNull());
        EXPECT_FALSE(refused.size.isValid()) << refused.size.width();
        EXPECT_NE(refused.refusal.find(r.refusal), std::string::npos) << refused.refusal;
    }
}

// The budget is processor time: a picture that waits for a core, as on a loaded machine, does not
// spend it. Wall time spent decoding is only an outer bound of wall_factor times that.
TEST(PictureBudget, WallTimeIsAnOuterBoundOfItsProcessorTime)
{
    PictureBudget budget(1000);
    EXPECT_EQ(budget.wall_milliseconds(), 1000 * PictureBudget::wall_factor);
    {
        const PictureBudget::Decoding decoding(budget);
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    }
    EXPECT_GT(budget.wall_left_ms(), 0) << "more wall time than processor time passed";
    const std::int64_t share = budget.reserve(1, 8, 10000);
    EXPECT_EQ(share, 1000);
    budget.settle(share, 100);
    EXPECT_EQ(budget.unreserved_ms(), 900);
    EXPECT_FALSE(budget.spent());
}

// Pictures decoded side by side share what no picture holds: the shares never add up to more
// than the budget, what a picture leaves goes to the next, and one picture never gets more than
// its own limit.
TEST(PictureBudget, SharesNeverPassTheBudget)
{
    PictureBudget budget(6000);
    // Six pictures start on eight decoders: a sixth each.
    for (int waiting = 6; waiting >= 1; --waiting)
        EXPECT_EQ(budget.reserve(waiting, 8, 10000), 1000) << waiting;
    EXPECT_EQ(budget.unreserved_ms(), 0);
    EXPECT_EQ(budget.reserve(1, 8, 10000), 0) << "nothing is left to share";
    // Five of them needed little: the sixth, stopped at its share, may go on with the rest.
    for (int i = 0; i < 5; ++i)
        budget.settle(1000, 10);
    EXPECT_EQ(budget.unreserved_ms(), 4950);
    EXPECT_EQ(budget.reserve(1, 8, 10000), 4950);
    budget.settle(4950, 4950);
    budget.settle(1000, 1000);
    EXPECT_EQ(budget.unreserved_ms(), 0);

    // Twenty pictures on four decoders: a quarter each for the first four; a picture's own
    // limit caps its share.
    PictureBudget wide(8000);
    EXPECT_EQ(wide.reserve(20, 4, 10000), 2000);
    EXPECT_EQ(wide.reserve(19, 4, 1500), 1500);
    EXPECT_FALSE(wide.spent());
    wide.exhaust();
    EXPECT_EQ(wide.reserve(18, 4, 10000), 0);
    EXPECT_NE(wide.refusal().find("budget of 8 s"), std::string::npos) << wide.refusal();
}

// Callers that decode side by side under one budget, each for pictures of its own (the viewer's
// threads): one that finds all that is left held by another's picture in progress waits for it
// and takes what it leaves, rather than finding the budget spent; once nothing is left and
// nothing is held, it gets nothing at once.
TEST(PictureBudget, WhatAnotherCallerHoldsIsWaitedFor)
{
    PictureBudget budget(1000);
    ASSERT_EQ(budget.reserve(1, 8, 10000), 1000) << "the first caller alone takes it all";
    std::future<std::int64_t> second =
        std::async(std::launch::async, [&budget] { return budget.reserve_or_wait(1, 8, 10000); });
    EXPECT_EQ(second.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout)
        << "answered while the first picture held the budget";
    budget.settle(1000, 100);
    EXPECT_EQ(second.get(), 900);
    budget.settle(900, 900);
    EXPECT_EQ(budget.reserve_or_wait(1, 8, 10000), 0);
}

// The decoded pictures of files are kept up to [pictures] cacheBytes in all, counted by what
// each keeps (the picture as it came from the decoder, scaled to where it is shown): a picture
// shown again is the one kept while it fits, decoded anew otherwise.
TEST(ImageConverter, KeepsDecodedPicturesUpToItsBytes)
{
    constexpr int bytesPerPixel = 4;
    const auto keptBytes = [](const QSize& size) {
        const QSize shown = PictureDecoder::fitted(size, PictureDecoder::shown_within());
        return qint64(shown.width()) * shown.height() * bytesPerPixel;
    };
    // Four pictures: three fit.
    const QSize size(2048, 2048);
    const qint64 cacheBytes = keptBytes(size) * 7 / 2;
    const LimitsIni ini(QStringLiteral("[pictures]\ncacheBytes=%1\n").arg(cacheBytes));
    ImageConverter& converter = ImageConverter::instance();
    const QString folder = TestEnv::makeDir("kept-pictures");
    std::vector<std::string> paths;
    std::vector<const uchar*> pixels;
    // Held here, so that a picture decoded anew cannot land where one that went was.
    std::vector<Bitmap> held;
    for (int i = 0; i < 4; ++i) {
        const QString path = folder + QStringLiteral("/p%1.png").arg(i);
        TestEnv::writeFile(path, uniformPng(size.width(), size.height()));
        paths.push_back(path.toStdString());
        const Bitmap decoded = converter.load_file(paths.back());
        ASSERT_TRUE(decoded);
        pixels.push_back(decoded->constBits());
        held.push_back(decoded);
    }
    for (int i = 3; i >= 0; --i) {
        SCOPED_TRACE(i);
        const Bitmap again = converter.load_file(paths[std::size_t(i)]);
        ASSERT_TRUE(again);
        // The oldest went when the fourth came; the others are shown from what was kept.
        EXPECT_EQ(again->constBits() == pixels[std::size_t(i)], i > 0);
    }
    // A picture larger than the whole cache, also as it is shown, is shown, not kept.
    const QSize wide(16384, 256);
    ASSERT_GT(keptBytes(wide), cacheBytes);
    const QString large = folder + "/large.png";
    TestEnv::writeFile(large, uniformPng(wide.width(), wide.height()));
    const Bitmap first = converter.load_file(large.toStdString());
    const Bitmap second = converter.load_file(large.toStdString());
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->constBits(), second->constBits());
}
