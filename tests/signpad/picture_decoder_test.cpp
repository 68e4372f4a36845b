// Pictures from requests decoded by zentrel-picture under its limits: what a picture's
// container says is not what bounds it, SVG pictures read nothing outside themselves, and
// what a limit stops is refused with a reason that names it, within seconds.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <string>

#include "HostilePictures.h"
#include "PadTestSupport.h"
#include "ScanRepeatingJpeg.h"
#include "TestEnv.h"
#include "signpad/ImageConverter.h"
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
         "a picture of 8200 x 4100 pixels is larger than 16384 pixels a side and 33554432 pixels in all"},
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
    // A few hundred bytes of SVG that fill its canvas ten thousand times: each <use> draws the
    // group it names, whose uses draw theirs.
    QString groups = QStringLiteral("<g id=\"g0\">") +
                     QStringLiteral("<rect width=\"4000\" height=\"4000\" fill=\"#10ff0000\"/>").repeated(10) +
                     QStringLiteral("</g>");
    for (int level = 1; level <= 4; ++level)
        groups += QStringLiteral("<g id=\"g%1\">").arg(level) +
                  QStringLiteral("<use xlink:href=\"#g%1\"/>").arg(level - 1).repeated(10) + QStringLiteral("</g>");
    const QByteArray slow =
        QStringLiteral(
            "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
            "width=\"4000\" height=\"4000\"><defs>%1</defs><use xlink:href=\"#g4\"/></svg>")
            .arg(groups)
            .toUtf8();
    const std::vector<Case> cases = {
        {"an icon hiding a PNG beyond the memory limit", lyingIco(uniformPng(12000, 12000)), "ico", QSize(),
         "decoding needs more memory than the decoder's limit of 384 MiB ([pictures] decoderMemory)"},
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

// The decoded pictures of files are kept up to [pictures] cacheBytes in all, counted by what
// each keeps: a picture shown again is the one kept while it fits, decoded anew otherwise.
TEST(ImageConverter, KeepsDecodedPicturesUpToItsBytes)
{
    const LimitsIni ini("[pictures]\ncacheBytes=52000000\n");
    ImageConverter& converter = ImageConverter::instance();
    const QString folder = TestEnv::makeDir("kept-pictures");
    std::vector<std::string> paths;
    std::vector<const uchar*> pixels;
    // Four pictures of 16 MiB each: three fit.
    for (int i = 0; i < 4; ++i) {
        const QString path = folder + QStringLiteral("/p%1.png").arg(i);
        TestEnv::writeFile(path, uniformPng(2048, 2048));
        paths.push_back(path.toStdString());
        const Bitmap decoded = converter.load_file(paths.back());
        ASSERT_TRUE(decoded);
        pixels.push_back(decoded->constBits());
    }
    for (int i = 3; i >= 0; --i) {
        SCOPED_TRACE(i);
        const Bitmap again = converter.load_file(paths[std::size_t(i)]);
        ASSERT_TRUE(again);
        // The oldest went when the fourth came; the others are shown from what was kept.
        EXPECT_EQ(again->constBits() == pixels[std::size_t(i)], i > 0);
    }
    // A picture larger than the whole cache is shown, not kept.
    const QString large = folder + "/large.png";
    TestEnv::writeFile(large, uniformPng(4096, 4096));
    const Bitmap first = converter.load_file(large.toStdString());
    const Bitmap second = converter.load_file(large.toStdString());
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->constBits(), second->constBits());
}
