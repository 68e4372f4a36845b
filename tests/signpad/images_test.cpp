/*
 * Holds the picture code to references outside it: a python3 script writes and reads the image
 * files, a single QPainter gives the expected scaling, and captured log lines are compared as
 * whole lists, so an extra or missing line fails too. Pictures travel as files or Base64 text into
 * the one shared ImageConverter and come back as a Bitmap, which is null where the input is
 * refused. The label test counts painted pixels. The last parts cover registering window classes
 * and the pictures remembered for files.
 */
#include <gtest/gtest.h>

#include <QPainter>
#include <QProcess>
#include <QStringList>
#include <random>

#include "PadTestSupport.h"
#include "ScanRepeatingJpeg.h"
#include "TestEnv.h"
#include "platform/msgloop/MessageLoop.h"
#include "signpad/Base64Codec.h"
#include "signpad/DrawLabel.h"
#include "signpad/ImageConverter.h"
#include "signpad/WindowClassRegistry.h"

using namespace TORVEX::SignPad;

namespace {

const QString kTool = QStringLiteral(TEST_SOURCE_DIR "/png_tool.py");

// The format is both the file's extension and the script's argument. A failed run is reported but
// the path is still returned, so the caller's own load then fails as well.
QString pythonImage(const QString& format)
{
    const QString path = TestEnv::makeDir("img") + "/in." + format;
    EXPECT_EQ(TestEnv::run("python3", {kTool, "write", path, format}), 0);
    return path;
}

// python3's reading of our PNG: the size line, then one line of RRGGBBAA words per row.
QStringList pythonRead(const std::string& base64)
{
    const std::vector<char> png = base64_decode(base64);
    const QString path = TestEnv::makeDir("out") + "/out.png";
    // The length is passed explicitly because a PNG holds zero bytes, at which a plain C string
    // would end.
    TestEnv::writeFile(path, QByteArray(png.data(), static_cast<int>(png.size())));
    QByteArray out;
    EXPECT_EQ(TestEnv::run("python3", {kTool, "read", path}, &out), 0);
    // The output's last line break leaves an empty piece; dropping it makes the list one size line
    // plus one entry per row.
    return QString::fromLatin1(out).split('\n', Qt::SkipEmptyParts);
}

}  // namespace

TEST(ImageConverter, ReadsImagesWrittenByPython)
{
    for (const QString format : {"png", "bmp"}) {
        const QString path = pythonImage(format);
        const Bitmap fromFile = ImageConverter::instance().load_file(path.toStdString());
        const QByteArray bytes = TestEnv::readFile(path);
        // Base64 with line breaks and without decodes alike.
        const std::string wrapped = base64_encode_string(bytes.toStdString());
        const Bitmap fromText = ImageConverter::instance().from_base64(wrapped);
        const Bitmap oneLine = ImageConverter::instance().from_base64(QByteArray(bytes).toBase64().toStdString());
        for (const Bitmap& b : {fromFile, fromText, oneLine}) {
            // Stops the test here, since the checks below dereference the picture.
            ASSERT_TRUE(b) << format.toStdString();
            EXPECT_EQ(b->size(), QSize(4, 3));
            // Red and blue in the top row and grey in the bottom one (row 2 of 3) reveal swapped
            // channels or flipped rows; BMP stores blue first and usually the bottom row first.
            EXPECT_EQ(QColor(b->pixel(0, 0)), QColor(255, 0, 0));
            EXPECT_EQ(QColor(b->pixel(2, 0)), QColor(0, 0, 255));
            EXPECT_EQ(QColor(b->pixel(1, 2)), QColor(80, 80, 80));
        }
    }
}

TEST(ImageConverter, WritesPngThatPythonReads)
{
    QImage image(40, 30, QImage::Format_ARGB32);
    image.fill(QColor(10, 20, 30));
    // One half transparent pixel in the last corner shows that alpha is written and that the final
    // row and column are not lost.
    image.setPixelColor(39, 29, QColor(200, 100, 50, 128));
    const std::string text = ImageConverter::instance().to_base64(std::make_shared<QImage>(image));
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    for (const QString& line : QString::fromStdString(text).split('\n', Qt::SkipEmptyParts))
        EXPECT_LE(line.size(), 72);
    const QStringList read = pythonRead(text);
    // The size line and 30 rows. In hexadecimal the fill 10, 20, 30 reads 0A141E with FF for
    // opaque, and the corner 200, 100, 50, 128 reads C8643280.
    ASSERT_EQ(read.size(), 31);
    EXPECT_EQ(read[0], "40 30");
    EXPECT_TRUE(read[1].startsWith("0A141EFF "));
    EXPECT_TRUE(read[30].endsWith(" C8643280"));

    // The pixels of this picture are never set, so nothing but the ending of its text is checked.
    const std::string tiny = ImageConverter::instance().to_base64(std::make_shared<QImage>(1, 1, QImage::Format_RGB32));
    EXPECT_EQ(tiny.back(), '\n');
}

// A large picture is scaled in bands side by side; every pixel must be what one painter over
// the whole draws (a band that sampled from its own origin would shift its rows).
TEST(ImageConverter, LargePicturesScaleAsOnePainterScalesThem)
{
    struct Case {
        QSize from;
        QSize to;
        QImage::Format format;
    };
    // Shrinking and enlarging at ratios that are not whole: 1000 rows to 480 is about 2.08 source
    // rows for each target row, so a band can start between two source rows.
    const Case cases[] = {
        {{2000, 1000}, {800, 480}, QImage::Format_RGB32},
        {{2000, 1000}, {800, 480}, QImage::Format_ARGB32_Premultiplied},
        {{1201, 997}, {641, 131}, QImage::Format_RGB32},
        {{1024, 1024}, {1920, 1080}, QImage::Format_RGB32},
        {{3000, 700}, {800, 33}, QImage::Format_RGB32},
    };
    // Noise makes neighbouring pixels differ, so a shift by one row shows; the fixed seed repeats
    // the same pictures on each run.
    std::mt19937 random(7);
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1x%2 -> %3x%4")
                         .arg(c.from.width())
                         .arg(c.from.height())
                         .arg(c.to.width())
                         .arg(c.to.height())
                         .toStdString());
        auto source = std::make_shared<QImage>(c.from, c.format);
        for (int y = 0; y < source->height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(source->scanLine(y));
            for (int x = 0; x < source->width(); ++x) {
                const QRgb value = random();
                // RGB32 expects its top byte to be 0xff, and the premultiplied format expects no
                // colour above its alpha, so a raw random word would be invalid in either.
                line[x] = c.format == QImage::Format_RGB32 ? value | 0xff000000u : qPremultiply(value);
            }
        }
        QImage expected(c.to, c.format);
        // A new QImage has undefined pixels, and the translucent source pixels blend with what
        // lies beneath them.
        expected.fill(Qt::transparent);
        QPainter painter(&expected);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRect(QPoint(0, 0), c.to), *source);
        // Ends the painting before the image is compared.
        painter.end();
        const Bitmap scaled =
            ImageConverter::instance().resize(source, unsigned(c.to.width()), unsigned(c.to.height()), false);
        ASSERT_TRUE(scaled);
        EXPECT_EQ(*scaled, expected);
    }
}

TEST(ImageConverter, ResizeAndBadInput)
{
    LogCapture log;
    ImageConverter& c = ImageConverter::instance();
    const auto wide = std::make_shared<QImage>(400, 200, QImage::Format_RGB32);
    const auto tall = std::make_shared<QImage>(200, 400, QImage::Format_RGB32);
    // With the last argument true the proportions stay and the tighter side decides: 400 to 100
    // divides by 4, so 200 becomes 50. With false the size is exactly the one asked for.
    EXPECT_EQ(c.resize(wide, 100, 100, true)->size(), QSize(100, 50));
    EXPECT_EQ(c.resize(tall, 100, 100, true)->size(), QSize(50, 100));
    EXPECT_EQ(c.resize(wide, 320, 240, false)->size(), QSize(320, 240));
    EXPECT_FALSE(c.from_base64(""));
    EXPECT_FALSE(c.from_base64("bm90IGFuIGltYWdl\n"));
    EXPECT_EQ(c.to_base64(nullptr), "");
    EXPECT_FALSE(c.load_file(TestEnv::root().toStdString() + "/missing.png"));
    // A lone lead byte is not valid UTF-8; such a path throws instead of giving a null picture.
    EXPECT_THROW(c.load_file("\xC5"), std::range_error);
    EXPECT_EQ(logged(log), (std::vector<std::string>{
                               "Signpad: ImageConverter: Can not decode image. Image is empty string.",
                               "Signpad: Could not load image: Base64 text: not a picture",
                               "Signpad: ImageConverter: Error creating bitmap from stream (Probably GDI+ is "
                               "not initialized).",
                               "Signpad: ImageConverter: No bitmap!", "Signpad: Can not load image to stream!"}));
}

TEST(DrawLabel, StylesPaintOneBitText)
{
    LogCapture log;
    const Color ink{0, 0, 200};
    std::vector<int> inked;
    for (int style : {0, 1, 2, 3, 4, 7}) {
        auto image = std::make_shared<QImage>(200, 60, QImage::Format_RGB32);
        image->fill(Qt::white);
        // The position is a fraction of the image: 0.1 of 200 is x 20 and 0.2 of 60 is y 12, the
        // limits checked below. The family does not exist, yet text must still appear and no log
        // line is expected for it.
        draw_label(image, u"Podpis \u017E", 14, u"No Such Family", {0.1, 0.2}, ink, style);
        int count = 0;
        for (int y = 0; y < image->height(); ++y) {
            for (int x = 0; x < image->width(); ++x) {
                const QColor px = image->pixelColor(x, y);
                if (px == Qt::white)
                    continue;
                EXPECT_EQ(px, QColor(0, 0, 200)) << "smoothed pixel at " << x << "," << y;  // one bit per pixel
                EXPECT_GE(x, 20);  // nothing left of or above the position
                EXPECT_GE(y, 12);
                ++count;
            }
        }
        EXPECT_GT(count, 20) << style;
        inked.push_back(count);
    }
    // Indexed by place in the list of styles, not by style: the entry at 5 belongs to style 7, the
    // one style that logs a line.
    EXPECT_GT(inked[1], inked[0]);  // bold inks more
    EXPECT_EQ(inked[5], inked[0]);  // an unknown style paints regular
    auto outside = std::make_shared<QImage>(50, 20, QImage::Format_RGB32);
    // 1.5 lies outside 0 to 1; what is checked is the log line, not the image.
    draw_label(outside, u"x", 10, u"DejaVu Sans", {1.5, 0.5}, ink, 0);
    EXPECT_EQ(logged(log), (std::vector<std::string>{
                               "SignPad lib: Font style does not exist in gdiplus. Regular font style used!",
                               "Signpad lib: Wrong WLabel relative postion! Values for shoud range from 0 to 1"}));
}

TEST(WindowClassRegistry, RegistersEachClassOnce)
{
    using namespace Platform::MsgLoop;
    static int created = 0;
    const WindowProc proc = [](Platform::MsgLoop::WindowHandle, unsigned message, WParam, LParam) -> Result {
        if (message == WM_CREATE)
            ++created;
        // In the Win32 convention 1 lets WM_NCCREATE proceed and 0 accepts WM_CREATE.
        return message == WM_NCCREATE ? 1 : 0;
    };
    WindowClassRegistry& registry = WindowClassRegistry::instance();
    EXPECT_TRUE(registry.register_class("sign_wnd_class_test", proc));
    EXPECT_TRUE(registry.register_class("sign_wnd_class_test", nullptr));   // already there: nothing happens
    EXPECT_TRUE(registry.register_class("sign_wnd_class_empty", nullptr));  // refused, tried again next time
    // A true answer above does not mean the class exists, so the message loop itself is asked.
    EXPECT_FALSE(isClassRegistered("sign_wnd_class_empty"));
    EXPECT_TRUE(registry.register_class("sign_wnd_class_empty", proc));
    EXPECT_TRUE(isClassRegistered("sign_wnd_class_empty"));
    const Platform::MsgLoop::WindowHandle w = createWindow("sign_wnd_class_test", nullptr);
    EXPECT_NE(w, 0u);
    // Shows that the first procedure is still in place after the second call passed null.
    EXPECT_EQ(created, 1);
    destroyWindow(w);
}

// A progressive JPEG is decoded only with as many scans as encoders make; a picture file only
// when it is a regular file (a FIFO is refused at once, not waited on); a file decoded before
// and unchanged is not decoded again.
TEST(ImageConverter, BoundsScansFilesAndDecodesAFileOnce)
{
    ImageConverter& c = ImageConverter::instance();
    for (const int repeats : {0, 50, 150}) {
        SCOPED_TRACE(repeats);
        const Bitmap decoded = c.from_base64(scanRepeatingJpeg(64, 32, repeats).toBase64().toStdString());
        // 100 merely separates the cases: 50 repeats must decode and 150 must not; the exact limit
        // is not tested.
        EXPECT_EQ(bool(decoded), repeats < 100);
        if (decoded) {
            EXPECT_EQ(decoded->size(), QSize(64, 32));
        }
    }

    const QString folder = TestEnv::makeDir("picture-files");
    const std::string fifo = (folder + "/fifo").toStdString();
    ASSERT_EQ(TestEnv::run("mkfifo", {QString::fromStdString(fifo)}), 0);
    EXPECT_FALSE(c.load_file(fifo));
    // A device that never reaches its end, so reading it whole would not finish.
    EXPECT_FALSE(c.load_file("/dev/zero"));

    // What was remembered for a file is what it shows until the file changes.
    const QString path = folder + "/picture.png";
    QImage white(8, 8, QImage::Format_RGB32);
    white.fill(Qt::white);
    ASSERT_TRUE(white.save(path, "PNG"));
    QImage red(8, 8, QImage::Format_RGB32);
    red.fill(Qt::red);
    // Deliberately not what the file shows: it is white on disk, so a red answer proves that it
    // was not decoded. The file is saved first, so that the memory belongs to this state of it.
    c.remember_file(path.toStdString(), red);
    const Bitmap remembered = c.load_file(path.toStdString());
    ASSERT_TRUE(remembered);
    EXPECT_EQ(QColor(remembered->pixel(0, 0)), QColor(Qt::red));
    QImage black(8, 9, QImage::Format_RGB32);
    black.fill(Qt::black);
    ASSERT_TRUE(black.save(path, "PNG"));
    const Bitmap changed = c.load_file(path.toStdString());
    ASSERT_TRUE(changed);
    EXPECT_EQ(QColor(changed->pixel(0, 0)), QColor(Qt::black));
}
