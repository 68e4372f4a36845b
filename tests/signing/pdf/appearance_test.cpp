// Visible signatures: the drawing surface probed pixel by pixel, the text placeholders, the
// visual representation of a request, and appearances built into a real PDF, checked with
// qpdf and rendered with pdftoppm.
#include <gtest/gtest.h>
#include <podofo/podofo.h>

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <memory>

#include "ScanRepeatingJpeg.h"
#include "TestEnv.h"
#include "TestPdf.h"
#include "TestPki.h"
#include "crypto/Certificate.h"
#include "crypto/PlatformCAPI.h"
#include "signing/Base64.h"
#include "signing/SignContext.h"
#include "signing/VisualRepresentation.h"
#include "signing/drawing/SurfaceQt.h"
#include "signing/pdf/AppearanceImage.h"
#include "signing/pdf/AppearanceText.h"
#include "signing/pdf/PdfSignature.h"
#include "signing/pdf/VisualRep.h"

namespace {

// The fill of the surface in the text test, compared exactly there: drawing text must leave the
// pixels around the strokes unchanged.
const QColor background(255, 255, 204);

// Gives the picture as base64 text, the form that LoadImage takes. Even at quality 100 JPEG may
// shift samples slightly, so drawn pictures are compared with near() and not for equality.
std::string jpegOf(const QImage& image)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, "JPG", 100));
    return buffer.data().toBase64().toStdString();
}

std::string solidJpeg(int width, int height, const QColor& colour)
{
    QImage image(width, height, QImage::Format_RGB888);
    image.fill(colour);
    return jpegOf(image);
}

// The bitmap of a surface as an image, through the read-out that the appearance uses.
QImage pixelsOf(PDF::Surface& surface)
{
    // The read-out packs rows without padding, while QImage by default expects rows aligned to
    // four bytes. A row of 1134 pixels has 3402 bytes, which is no multiple of four, so the row
    // length is passed explicitly. The copy is needed because the image only borrows the vector,
    // which is gone on return.
    std::vector<unsigned char> rgb;
    EXPECT_TRUE(surface.GetPixels(3, rgb));
    return QImage(rgb.data(), surface.pixelWidth, surface.pixelHeight, surface.pixelWidth * 3, QImage::Format_RGB888)
        .copy();
}

// Compares channel by channel, so a colour passes only if red, green and blue are each within the
// tolerance.
bool near(const QColor& a, const QColor& b, int tolerance = 24)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// The rows that hold dark pixels in the rectangle.
std::pair<int, int> inkRows(const QImage& image, const QRect& area)
{
    // Both rows stay -1 when the area has no dark pixel, which callers use as the test for "no
    // ink". One dark pixel is enough for a row, so the inner loop stops there. The area must lie
    // within the image.
    int top = -1, bottom = -1;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (qGray(image.pixel(x, y)) < 96) {
                if (top < 0)
                    top = y;
                bottom = y;
                break;
            }
        }
    }
    return {top, bottom};
}

TEST(Surface, GeometryFollowsTheRasterOfFourPixelsPerPoint)
{
    // A pixel count is the length times 288 / 254, cut to a whole number; an odd width then goes
    // up by one, a height does not. A width of 2100 gives 2381.1, so 2381 and then 2382, while a
    // height of 100 gives 113.4 and stays 113.
    const struct {
        int width, height;
        int pixelWidth, pixelHeight;
    } cases[] = {{1000, 500, 1134, 566}, {2100, 100, 2382, 113}, {254, 254, 288, 288}, {10, 10, 12, 11}};
    for (const auto& c : cases) {
        PDF::SurfaceQt surface(0, 0, c.width, c.height, 255, 255, 255);
        EXPECT_EQ(surface.pixelWidth, c.pixelWidth) << c.width;
        EXPECT_EQ(surface.pixelHeight, c.pixelHeight) << c.height;
        EXPECT_EQ(surface.pixelWidth % 2, 0);
        EXPECT_EQ(surface.image().size(), QSize(c.pixelWidth, c.pixelHeight));
    }
    PDF::SurfaceQt surface(100, 200, 1000, 500, 1, 2, 3);
    EXPECT_NEAR(surface.width, 283.46f, 0.01f);
    EXPECT_NEAR(surface.height, 141.73f, 0.01f);
    EXPECT_NEAR(surface.x, 28.35f, 0.01f);
    EXPECT_NEAR(surface.y, 56.69f, 0.01f);
    // The cursor counts from the surface's own corner: 100 gives pixel 113 on both axes, although
    // the surface itself sits at 100, 200.
    surface.SetPosition(100, 100);
    EXPECT_EQ(surface.cursorX, 113);
    EXPECT_EQ(surface.cursorY, 113);
    EXPECT_EQ(pixelsOf(surface).pixelColor(500, 300), QColor(1, 2, 3));
}

TEST(Surface, TextIsBlackAndTransparentWithTheCursorAsItsTopLeftCorner)
{
    PDF::SurfaceQt surface(0, 0, 1000, 500, 255, 255, 204);
    ASSERT_TRUE(surface.SetFont("Arial", 35, 0));
    surface.SetPosition(100, 100);
    surface.DrawText(u"HHHH", false, false);
    const QImage image = pixelsOf(surface);
    // A font size of 35 tenths of a millimetre is 40 pixels: the capital H stands about 29 pixels
    // tall below the line's ascent, starting a few pixels right of the cursor.
    const auto [top, bottom] = inkRows(image, QRect(113, 113, 200, 60));
    EXPECT_GE(top, 113 + 4);
    EXPECT_NEAR(bottom - top + 1, 29, 2);
    EXPECT_EQ(inkRows(image, QRect(0, 0, 1134, 112)).first, -1) << "no ink above the cursor";
    EXPECT_EQ(inkRows(image, QRect(0, 113, 112, 100)).first, -1) << "no ink left of the cursor";
    EXPECT_EQ(image.pixelColor(600, 400), background);
    // Between the strokes the background shows through.
    int backgroundInside = 0;
    // The row lies five pixels above the middle of the letters, clear of the crossbar of the H, so
    // only the upright strokes interrupt the background.
    for (int x = 113; x < 300; ++x)
        backgroundInside += image.pixelColor(x, (top + bottom) / 2 - 5) == background;
    EXPECT_GT(backgroundInside, 50);

    // Bold text has more ink than regular text of the same face and size.
    const auto ink = [](int style) {
        // Each call draws on a fresh white surface, so the two counts differ by the style alone.
        // Bold has to give over a quarter more dark pixels.
        PDF::SurfaceQt s(0, 0, 1000, 300, 255, 255, 255);
        s.SetFont("Arial", 35, style);
        s.DrawText(u"Bold test", false, false);
        const QImage i = pixelsOf(s);
        int dark = 0;
        for (int y = 0; y < i.height(); ++y)
            for (int x = 0; x < i.width(); ++x)
                dark += qGray(i.pixel(x, y)) < 128;
        return dark;
    };
    EXPECT_GT(ink(1), ink(0) * 5 / 4);
}

TEST(Surface, ImagesAreCopiedOneToOneOrStretched)
{
    PDF::SurfaceQt surface(0, 0, 1000, 500, 255, 255, 255);
    // One loaded picture serves both drawing calls. At 100 % it covers the 40 × 20 pixels from
    // (113, 113) to (152, 132), so the probes at offsets 39 and 19 hit its last column and row,
    // and those at 41 and 21 lie just outside.
    ASSERT_TRUE(surface.LoadImage(solidJpeg(40, 20, QColor(255, 0, 0))));
    surface.SetPosition(100, 100);
    surface.DrawImage(100, 100);
    surface.SetPosition(500, 100);
    surface.DrawImage(200, 50);
    const QImage image = pixelsOf(surface);
    EXPECT_TRUE(near(image.pixelColor(113 + 20, 113 + 10), Qt::red));
    EXPECT_TRUE(near(image.pixelColor(113 + 39, 113 + 19), Qt::red));
    EXPECT_EQ(image.pixelColor(113 + 41, 113 + 10), Qt::white);
    EXPECT_EQ(image.pixelColor(113 + 20, 113 + 21), Qt::white);
    // 200 % by 50 %: 80 × 10 pixels at (566, 113).
    EXPECT_TRUE(near(image.pixelColor(566 + 78, 113 + 8), Qt::red));
    EXPECT_EQ(image.pixelColor(566 + 82, 113 + 5), Qt::white);
    EXPECT_EQ(image.pixelColor(566 + 40, 113 + 11), Qt::white);
}

TEST(Surface, OnlyThreeComponentJpegsWithinBoundsAreDrawn)
{
    // Qt writes an 8-bit grey image as a JPEG with a single component. It is a valid picture,
    // refused for its component count.
    QImage grey(40, 20, QImage::Format_Grayscale8);
    grey.fill(128);
    QBuffer png;
    png.open(QIODevice::WriteOnly);
    QImage(40, 20, QImage::Format_RGB888).save(&png, "PNG");
    std::string huge = base64Encode(base64Decode(solidJpeg(16, 16, Qt::blue)));
    {
        // The frame header claims 60000 × 60000 pixels.
        std::vector<unsigned char> bytes = base64Decode(solidJpeg(16, 16, Qt::blue));
        // Looks for the start-of-frame marker, FF C0 for baseline or FF C2 for progressive. After
        // the marker come two length bytes and one precision byte, so height and width are at
        // offsets 5 to 8, high byte first; EA 60 is 60000. The picture data stays that of 16 × 16
        // pixels, so only the header can give the size away.
        for (std::size_t i = 0; i + 8 < bytes.size(); ++i) {
            if (bytes[i] == 0xFF && (bytes[i + 1] == 0xC0 || bytes[i + 1] == 0xC2)) {
                bytes[i + 5] = 0xEA, bytes[i + 6] = 0x60, bytes[i + 7] = 0xEA, bytes[i + 8] = 0x60;
                break;
            }
        }
        huge = base64Encode(bytes);
    }
    std::string truncated = solidJpeg(64, 64, Qt::green);
    truncated.resize(truncated.size() / 2);

    const struct {
        const char* name;
        std::string text;
        bool loads;
    } cases[] = {
        {"ColourJpeg", solidJpeg(8, 8, Qt::red), true},
        {"GreyJpeg", jpegOf(grey), false},
        {"Png", png.data().toBase64().toStdString(), false},
        {"ShortText", "/9j/4AAQ", false},
        {"NotBase64Jpeg", "/9jnonsense-that-is-no-image", false},
        {"TooLarge", huge, false},
        {"Truncated", truncated, false},
    };
    for (const auto& c : cases) {
        PDF::SurfaceQt surface(0, 0, 200, 200, 255, 255, 255);
        EXPECT_EQ(surface.LoadImage(c.text), c.loads) << c.name;
        // Drawn even when loading failed: the surface must then stay white, which the pixel at (2,
        // 2) shows. The smallest picture that loads is 8 × 8 and covers that pixel.
        surface.DrawImage(100, 100);
        EXPECT_EQ(pixelsOf(surface).pixelColor(2, 2) == Qt::white, !c.loads) << c.name;
    }
    // The scan bound of every JPEG reader of the program: a progressive picture repeating its
    // last scan is taken up to it and refused past it.
    for (const int repeats : {50, 300}) {
        PDF::SurfaceQt surface(0, 0, 200, 200, 255, 255, 255);
        // The 100 only tells the two counts apart. The test fixes the bound no closer than
        // somewhere between 50 and 300 repeats.
        EXPECT_EQ(surface.LoadImage(scanRepeatingJpeg(64, 32, repeats).toBase64().toStdString()), repeats < 100)
            << repeats;
    }
}

TEST(Surface, PixelsReadBackInRgbGreyAndCmyk)
{
    PDF::SurfaceQt white(0, 0, 100, 100, 255, 255, 255);
    PDF::SurfaceQt black(0, 0, 100, 100, 0, 0, 0);
    PDF::SurfaceQt red(0, 0, 100, 100, 255, 0, 0);
    std::vector<unsigned char> pixels;
    const std::size_t n = std::size_t(white.pixelWidth) * std::size_t(white.pixelHeight);

    // The same vector goes into each read, so the size checks also show that GetPixels fits it to
    // the channel count instead of appending or leaving old samples behind.
    ASSERT_TRUE(white.GetPixels(4, pixels));
    ASSERT_EQ(pixels.size(), 4 * n);
    EXPECT_TRUE(std::all_of(pixels.begin(), pixels.end(), [](unsigned char v) { return v == 0; }));
    // Black must come out as the black channel alone, not as a mix of full cyan, magenta and
    // yellow.
    ASSERT_TRUE(black.GetPixels(4, pixels));
    for (std::size_t i = 0; i < n; ++i)
        ASSERT_EQ(std::vector<unsigned char>(pixels.begin() + 4 * i, pixels.begin() + 4 * i + 4),
                  (std::vector<unsigned char>{0, 0, 0, 255}));
    ASSERT_TRUE(red.GetPixels(4, pixels));
    EXPECT_EQ(std::vector<unsigned char>(pixels.end() - 4, pixels.end()), (std::vector<unsigned char>{0, 255, 255, 0}));
    ASSERT_TRUE(white.GetPixels(1, pixels));
    ASSERT_EQ(pixels.size(), n);
    EXPECT_EQ(pixels.back(), 255);
    // Grey is the plain mean of the samples, (255 + 0 + 0) / 3 = 85, not a brightness weighted by
    // colour.
    ASSERT_TRUE(red.GetPixels(1, pixels));
    EXPECT_EQ(pixels.front(), 85);
    ASSERT_TRUE(red.GetPixels(3, pixels));
    EXPECT_EQ(pixels.size(), 3 * n);

    // Too large to be drawn: no bitmap, nothing to read, every drawing call refused.
    PDF::SurfaceQt huge(0, 0, 100000, 100000, 255, 255, 255);
    // Ten metres a side would be 113386 × 113385 pixels, nearly 13 billion. The constructor does
    // not fail at this size, so callers have to look at hasBitmap() or at the results of the
    // calls.
    EXPECT_FALSE(huge.hasBitmap());
    EXPECT_FALSE(huge.GetPixels(3, pixels));
    EXPECT_FALSE(huge.SetFont("Arial", 35, 0));
    EXPECT_FALSE(huge.LoadImage(solidJpeg(8, 8, Qt::red)) && huge.hasBitmap());
}

// Gives each test a certificate whose subject, issuer, serial number and expiry are fixed, so the
// expanded texts can be compared literally.
class Placeholders : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestPki pki(TestEnv::makeDir("pki"));
        pki.makeRoot("root", "/CN=Placeholder Root/OU=Trust Unit/O=Zentrel Test", "ec");
        // openssl takes the next serial number from this file. It has to be written after makeRoot
        // has created the folder and before issue uses it; the signer then gets 0A0B0C.
        TestEnv::writeFile(pki.folder() + "/ca-root/serial", "0A0B0C\n");
        pki.issue("root", "signer", "/CN=Test Signer/serialNumber=PNOSI-1234/O=Zentrel Test", "ec", "v3_leaf",
                  "20240101000000Z", "20351231120000Z");
        const QByteArray der = pki.der("signer");
        certificate.reset(
            platform.CreateCertificate(reinterpret_cast<const unsigned char*>(der.constData()), der.size()));
        ASSERT_NE(certificate, nullptr);
    }

    // The surface serves here only to carry the certificate to the expansion; nothing is drawn. It
    // holds a plain pointer, and the fixture keeps ownership.
    std::string expand(const std::u16string& text, bool withCertificate, bool issuerOrder = false, bool compact = false)
    {
        PDF::SurfaceQt surface(0, 0, 100, 100, 255, 255, 255);
        surface.certificate = withCertificate ? certificate.get() : nullptr;
        const std::u16string out = PDF::expandAppearanceText(surface, text, issuerOrder, compact);
        return QString::fromStdU16String(out).toStdString();
    }

    // Declared before the certificate it creates, so it is destroyed after it.
    Crypto::PlatformCAPI platform;
    std::unique_ptr<Crypto::Certificate> certificate;
};

TEST_F(Placeholders, AreFilledInTheirOrder)
{
    // The expected day is worked out in local time, as noon UTC on 31 December is already 1
    // January in zones twelve or more hours ahead.
    const std::string expiry =
        QDateTime(QDate(2035, 12, 31), QTime(12, 0), Qt::UTC).toLocalTime().toString("dd.MM.yyyy").toStdString();
    // The longer name has to be replaced before its prefix, or "$Subject.Serialnumber" would give
    // "Test Signer.Serialnumber". "$Serialnumber" is no placeholder of its own: "$Serial" is
    // filled in and "number" stays. A doubled dollar becomes one and a single one left over
    // disappears, so "$$$$ $" ends as "$$ ". The issuer flag decides whether the common name or
    // the organizational unit is shown.
    const struct {
        const char16_t* text;
        bool issuerOrder, compact;
        std::string expected;
    } cases[] = {
        {u"Signed by $Subject$$", false, false, "Signed by Test Signer$"},
        {u"$Unknown", false, false, "Unknown"},
        {u"$Subject.Serialnumber / $Subject", false, false, "PNOSI-1234 / Test Signer"},
        {u"$Serial", false, false, "0a 0b 0c"},
        {u"$Serial", false, true, "0a0b0c"},
        {u"$Serialnumber", false, false, "0a 0b 0cnumber"},
        {u"$Issuer", true, false, "Placeholder Root"},
        {u"$Issuer", false, false, "Trust Unit"},
        {u"until $ExpDate", false, false, "until " + expiry},
        {u"$$$$ $", false, false, "$$ "},
        {u"Zürich €", false, false, "Zürich €"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(expand(c.text, true, c.issuerOrder, c.compact), c.expected)
            << QString::fromStdU16String(c.text).toStdString();

    const std::string time = expand(u"$Time", true);
    EXPECT_TRUE(
        QRegularExpression("^\\d\\d:\\d\\d, \\d\\d\\.\\d\\d\\.\\d{4}$").match(QString::fromStdString(time)).hasMatch())
        << time;
    EXPECT_EQ(QString::fromStdString(time).right(10), QDateTime::currentDateTime().toString("dd.MM.yyyy"));
}

TEST_F(Placeholders, WithoutACertificateTheCertificateTextsAreEmpty)
{
    // The five certificate texts vanish and leave their separators, while "$$" still becomes a
    // dollar sign. The time needs no certificate: "hh:mm, dd.MM.yyyy" has 5 + 2 + 10 = 17
    // characters.
    EXPECT_EQ(expand(u"[$Subject.Serialnumber|$Subject|$Issuer|$Serial|$ExpDate]$$", false), "[||||]$");
    EXPECT_EQ(expand(u"$Time", false).size(), 17u);
}

TEST_F(Placeholders, TheVisualRepresentationDrawsImagesBeforeTextsWithTheRequestsOptions)
{
    VisualRepresentation visual;
    visual.page = -1;
    visual.width = 1000;
    visual.height = 500;
    // Red has a qGray of 87, below the limit of 96 in inkRows, and would count as ink. The ink
    // check further down therefore stays within the 200 × 100 pixels of the green picture, whose
    // qGray is 127.
    visual.rgb = 0xFF0000;
    ImageInfo green;
    green.image = solidJpeg(200, 100, QColor(0, 255, 0));
    ImageInfo blue = green;
    blue.image = solidJpeg(40, 40, QColor(0, 0, 255));
    blue.posX = 500;
    ImageInfo broken = green;
    // Comes after a picture that loads, so the probe at its place also shows that a failed load
    // does not draw the previous picture again.
    broken.image = "/9j/not-a-picture";
    broken.posX = 700;
    visual.images = {green, blue, broken};
    TextInfo over;
    over.text = "$Serial";
    over.fontFace = "Arial";
    over.fontSize = 35;
    over.fontFlags = {1, 2};
    visual.texts = {over};

    SignContext context(nullptr);
    // The last two arguments are the issuer order and the compact form that DrawText takes; with
    // the compact form "$Serial" is drawn as 0a0b0c.
    context.AdoptVisualRepresentation(visual, certificate.get(), false, true);
    PDF::Surface* surface = context.visualRep.surface();
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(context.visualRep.page(), -1);
    EXPECT_EQ(context.visualRep.PageIndex(5), 4);
    const QImage image = pixelsOf(*surface);
    QDir().mkpath(ZENTREL_BINARY_DIR "/test-artifacts/appearance");
    image.save(ZENTREL_BINARY_DIR "/test-artifacts/appearance/visual-representation.png");

    EXPECT_TRUE(near(image.pixelColor(150, 90), Qt::green));      // first image
    EXPECT_TRUE(near(image.pixelColor(566 + 20, 20), Qt::blue));  // the second one at its own place
    EXPECT_TRUE(near(image.pixelColor(793 + 20, 20), Qt::red));   // the broken third draws nothing
    EXPECT_TRUE(near(image.pixelColor(900, 400), Qt::red));       // background
    // The text lies over the first image.
    EXPECT_GE(inkRows(image, QRect(0, 0, 200, 100)).first, 0);

    // The style flags of the text are OR-ed: bold and italic draw as flags 3.
    PDF::SurfaceQt direct(0, 0, 1000, 500, 255, 0, 0);
    // The same steps by hand: picture, certificate, font, text. Only the upper left 400 × 120
    // pixels are compared, as this surface lacks the blue picture that begins at x = 566.
    direct.LoadImage(green.image);
    direct.DrawImage(100, 100);
    direct.certificate = certificate.get();
    direct.SetFont("Arial", 35, 3);
    direct.DrawText(u"$Serial", false, true);
    const QImage expected = pixelsOf(direct);
    EXPECT_EQ(image.copy(0, 0, 400, 120), expected.copy(0, 0, 400, 120));

    // Without a representation nothing draws.
    PDF::VisualRep none;
    EXPECT_FALSE(none.LoadImage(green.image));
    EXPECT_FALSE(none.DrawImage(0, 0, 100, 100));
    EXPECT_FALSE(none.SetFont("Arial", 35, 0));
    EXPECT_FALSE(none.DrawText(0, 0, u"x", false, false));
    // Pages count from 1 and 0 also means the first. Negative numbers count from the end: of five
    // pages, -1 is index 4 and -5 is index 0.
    for (const auto& [page, index] : std::vector<std::pair<int, int>>{{-1, 4}, {0, 0}, {1, 0}, {3, 2}, {-5, 0}}) {
        PDF::VisualRep rep;
        rep.Create(page, 0, 0, 10, 10, 0, 0, 0, nullptr);
        EXPECT_EQ(rep.PageIndex(5), index) << page;
    }
}

// A one-page document with a visible signature widget whose appearance is drawn from a
// visual representation, written with PoDoFo, checked by qpdf and rendered by pdftoppm at
// 288 dots per inch (one pixel per surface pixel).
struct AppearanceCase {
    // Also the name of the saved rendering and the suffix of the test's name, so it must be unique
    // and made of letters and digits.
    const char* name;
    int outputIntentChannels;  // 0: none
    // The colour space expected in the file. It follows the output intent: RGB without one, grey
    // for one channel and CMYK for four.
    const char* colorSpace;
    QColor imageColour;  // as rendered: red, blue and the background
    QColor secondImageColour;
    QColor backgroundColour;
};

class AppearanceInPdf : public ::testing::TestWithParam<AppearanceCase> {};

// Follows one appearance from the request to the rendered page: the representation is drawn on a
// surface, its bitmap becomes the field's appearance stream, and the written file is then judged
// by outside tools. The probes use surface pixels, because 288 dots per inch are four pixels per
// point.
TEST_P(AppearanceInPdf, RendersWhereTheRepresentationDrawsIt)
{
    const AppearanceCase& c = GetParam();
    TestPdf::Spec spec;
    spec.outputIntentChannels = c.outputIntentChannels;
    const QString folder = TestEnv::makeDir("appearance");
    const QString in = TestEnv::writeFile(folder + "/in.pdf", TestPdf::make(spec));

    VisualRepresentation visual;
    visual.posX = 300;
    visual.posY = 2000;  // top-left corner, tenths of a millimetre from the page's lower-left corner
    visual.width = 800;
    visual.height = 400;
    visual.rgb = 0xFFFFCC;
    ImageInfo red;
    red.image = solidJpeg(200, 200, QColor(255, 0, 0));
    red.posX = 50;
    red.posY = 50;
    ImageInfo blue = red;
    blue.image = solidJpeg(100, 100, QColor(0, 0, 255));
    blue.posX = 500;
    visual.images = {red, blue};
    TextInfo text;
    text.text = "Signed HHHH";
    text.fontFace = "Arial";
    text.fontSize = 60;
    text.posX = 50;
    text.posY = 260;
    visual.texts = {text};
    SignContext context(nullptr);
    context.AdoptVisualRepresentation(visual, nullptr, false, false);
    PDF::Surface* surface = context.visualRep.surface();
    ASSERT_NE(surface, nullptr);

    PoDoFo::PdfMemDocument document;
    document.Load(in.toUtf8().constData(), true);
    PDF::Signature signature(nullptr);
    // The form has to be ready before a field is added to it. SetRect comes before CreateField,
    // which takes no rectangle itself and relies on the one kept in signature.
    ASSERT_TRUE(signature.PrepareAcroForm(&document));
    PoDoFo::PdfPage* page = document.GetPage(0);
    // The casts cut the rectangle to whole points: x 85.04 becomes 85 and y 566.9 becomes 566. The
    // probes below cut the corner in the same way; otherwise they would be up to four pixels off.
    signature.SetRect(page, int(surface->x), int(surface->y), int(surface->width), int(surface->height));
    std::unique_ptr<PoDoFo::PdfSignatureField> field(signature.CreateField(0, &document, false));
    // The appearance has to be built first, since appearance() on the next line hands out its
    // result.
    ASSERT_TRUE(signature.BuildAppearance(context.visualRep, page, &document));
    field->SetAppearanceStream(signature.appearance(), PoDoFo::ePdfAnnotationAppearance_Normal, PoDoFo::PdfName(""));
    const QString out = folder + "/visible.pdf";
    document.Write(out.toUtf8().constData());

    QByteArray report;
    EXPECT_EQ(TestEnv::run("qpdf", {"--check", out}, &report), 0) << report.toStdString();
    const QByteArray pdf = TestEnv::readFile(out);
    // PoDoFo writes dictionaries compactly, without a blank between key and name.
    EXPECT_TRUE(pdf.contains("/ColorSpace/" + QByteArray(c.colorSpace) + "/")) << c.colorSpace;
    EXPECT_TRUE(pdf.contains("/FRM")) << "resource names";
    EXPECT_TRUE(pdf.contains("/n2"));
    EXPECT_TRUE(pdf.contains("/SigFlags 3"));

    const QString prefix = folder + "/page";
    // With -singlefile pdftoppm adds no page number to the name, so the result is exactly prefix
    // plus ".png".
    ASSERT_EQ(TestEnv::run("pdftoppm", {"-r", "288", "-png", "-singlefile", out, prefix}), 0);
    const QImage page288(prefix + ".png");
    ASSERT_FALSE(page288.isNull());
    const QString artifacts = QStringLiteral(ZENTREL_BINARY_DIR "/test-artifacts/appearance");
    QDir().mkpath(artifacts);
    page288.save(artifacts + "/" + c.name + ".png");

    // The widget's top-left corner in page pixels: x points right, (842 - y) points down.
    const double left = std::trunc(surface->x) * 4, top = (842 - std::trunc(surface->y)) * 4;
    // Takes surface pixels and reads the page there. The widget's corner is at (340, 1104), so
    // at(156, 156), the middle of the first picture, reads page pixel (496, 1260).
    const auto at = [&](int sx, int sy) { return page288.pixelColor(int(left + sx), int(top + sy)); };
    EXPECT_TRUE(near(at(56 + 100, 56 + 100), c.imageColour, 40))
        << c.name << " image: " << at(156, 156).name().toStdString();
    EXPECT_TRUE(near(at(566 + 50, 56 + 50), c.secondImageColour, 40))
        << c.name << " second image: " << at(616, 106).name().toStdString();
    EXPECT_TRUE(near(at(850, 400), c.backgroundColour, 40))
        << c.name << " background: " << at(850, 400).name().toStdString();
    EXPECT_TRUE(near(page288.pixelColor(40, 40), Qt::white, 8)) << "outside the widget";
    // The area starts at the text's own top, 260 tenths of a millimetre or pixel 294. The first
    // picture ends at row 255, which matters because its rendering in grey, 85, would count as
    // ink.
    const auto [inkTop, inkBottom] = inkRows(page288, QRect(int(left) + 56, int(top) + 294, 600, 90));
    EXPECT_GE(inkTop, 0) << c.name << ": text ink where the text was drawn";
    EXPECT_GT(inkBottom - inkTop, 30);
}

// In the grey case both pictures give (255 + 0 + 0) / 3 = 85, and the background gives (255 + 255
// + 204) / 3 = 238.
INSTANTIATE_TEST_SUITE_P(Appearance, AppearanceInPdf,
                         // Grey is the mean of the three samples; pdftoppm shows CMYK blue (C and M full) as a deep
                         // violet blue.
                         ::testing::Values(AppearanceCase{"Rgb", 0, "DeviceRGB", QColor(255, 0, 0), QColor(0, 0, 255),
                                                          QColor(255, 255, 204)},
                                           AppearanceCase{"Grey", 1, "DeviceGray", QColor(85, 85, 85),
                                                          QColor(85, 85, 85), QColor(238, 238, 238)},
                                           AppearanceCase{"Cmyk", 4, "DeviceCMYK", QColor(255, 0, 0),
                                                          QColor(46, 49, 145), QColor(255, 255, 204)}),
                         [](const ::testing::TestParamInfo<AppearanceCase>& info) { return info.param.name; });

TEST(SignatureField, RectanglesFromTheTopLeftCornerAndAcroFormFlags)
{
    TestPdf::Spec spec;
    // The existing field brings an AcroForm into the document. The test fetches it with
    // GetAcroForm(false), which creates none.
    spec.signatureFields = QStringList{"Existing"};
    const QString in = TestEnv::writeFile(TestEnv::makeDir("field") + "/in.pdf", TestPdf::make(spec));
    PoDoFo::PdfMemDocument document;
    document.Load(in.toUtf8().constData(), true);
    PoDoFo::PdfPage* page = document.GetPage(0);
    PDF::Signature signature(nullptr);
    // x and y name the top-left corner, the result the lower-left one. On the page of 595 × 842
    // points, y = 300 with a height of 80 gives 220. Negative values are distances from the right
    // and top edges: -100 gives 595 - 100 - 200 = 295, and -50 gives 842 - 50 - 80 = 712.
    const struct {
        int x, y;
        std::array<double, 4> rect;
    } cases[] = {{-100, -50, {295, 712, 200, 80}}, {100, 300, {100, 220, 200, 80}}, {-10, 200, {385, 120, 200, 80}}};
    for (const auto& c : cases) {
        signature.SetRect(page, c.x, c.y, 200, 80);
        EXPECT_EQ(signature.rect(), c.rect) << c.x << "," << c.y;
    }

    PoDoFo::PdfObject* form = document.GetAcroForm(false)->GetObject();
    // Starts from a form that says signatures exist but not that the file may only be appended to.
    // PrepareAcroForm has to add that second bit, 1 | 2 = 3, and to switch off NeedAppearances,
    // which asks viewers to build field appearances anew.
    form->GetDictionary().AddKey(PoDoFo::PdfName("SigFlags"), PoDoFo::PdfObject(PoDoFo::pdf_int64(1)));
    form->GetDictionary().AddKey(PoDoFo::PdfName("NeedAppearances"), PoDoFo::PdfObject(true));
    ASSERT_TRUE(signature.PrepareAcroForm(&document));
    EXPECT_EQ(form->GetDictionary().GetKey(PoDoFo::PdfName("SigFlags"))->GetNumber(), 3);
    EXPECT_FALSE(document.GetAcroForm(false)->GetNeedAppearances());

    // The last argument chooses the signature format: true names the PAdES subfilter, false the
    // older PKCS #7 one. The caller owns the returned field.
    std::unique_ptr<PoDoFo::PdfSignatureField> pades(signature.CreateField(0, &document, true));
    EXPECT_EQ(pades->GetSignatureObject()->GetIndirectKey("SubFilter")->GetName().GetName(), "ETSI.CAdES.detached");
    EXPECT_EQ(pades->GetSignatureObject()->GetIndirectKey("Filter")->GetName().GetName(), "Adobe.PPKLite");
    std::unique_ptr<PoDoFo::PdfSignatureField> plain(signature.CreateField(0, &document, false));
    EXPECT_EQ(plain->GetSignatureObject()->GetIndirectKey("SubFilter")->GetName().GetName(), "adbe.pkcs7.detached");
    EXPECT_EQ(plain->GetWidgetAnnotation()->GetFlags(), PoDoFo::ePdfAnnotationFlags_Print);
    EXPECT_THROW(signature.CreateField(1, &document, false), PoDoFo::PdfError);
}

}  // namespace

namespace {

// Runs the command-line tool as a separate process: the request goes in as JSON on standard input,
// and the picture comes back on standard output.
TEST(AppearanceTool, DrawsTheFirstVisualRepresentationAsPng)
{
    // The colour 16776960 is FFFF00, yellow. The second representation would give a picture of 12
    // × 11 pixels, so the size check below shows which of the two was drawn.
    const QByteArray body = R"({"visuals":[{"page":1,"posX":100,"posY":100,"width":1000,"height":500,"rgb":16776960,
        "texts":[{"text":"Signed $$","posX":50,"posY":50,"fontSize":35,"fontFace":"Arial","fontFlags":["BoldFont"]}]},
        {"width":10,"height":10}]})";
    QProcess tool;
    tool.start(QStringLiteral(ZENTREL_BINARY_DIR "/tools/zentrel-sign"), {"Appearance"});
    ASSERT_TRUE(tool.waitForStarted(10000));
    tool.write(body);
    // Closing the channel marks the end of the request; a reader waiting for the end of its input
    // would otherwise go on waiting.
    tool.closeWriteChannel();
    ASSERT_TRUE(tool.waitForFinished(60000));
    EXPECT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
    const QImage image = QImage::fromData(tool.readAllStandardOutput(), "PNG");
    ASSERT_EQ(image.size(), QSize(1134, 566));
    EXPECT_EQ(image.pixelColor(1000, 500), QColor(255, 255, 0));
    EXPECT_GE(inkRows(image, QRect(56, 56, 300, 60)).first, 56);

    QProcess empty;
    empty.start(QStringLiteral(ZENTREL_BINARY_DIR "/tools/zentrel-sign"), {"Appearance"});
    ASSERT_TRUE(empty.waitForStarted(10000));
    // A request without visuals has to end with exit code 1 and a message on standard error.
    // Standard output stays empty, so a caller never takes an error text for a picture.
    empty.write(R"({"reason":"no picture"})");
    empty.closeWriteChannel();
    ASSERT_TRUE(empty.waitForFinished(60000));
    EXPECT_EQ(empty.exitCode(), 1);
    EXPECT_TRUE(empty.readAllStandardOutput().isEmpty());
    EXPECT_TRUE(empty.readAllStandardError().contains("no visual representation"));
}

}  // namespace
