// The capture records: their start values, the name tables and the picture files of images,
// written and read back by an independent PNG and BMP reader (python3's standard library).
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <cstring>

#include "LogCapture.h"
#include "PictureWorker.h"
#include "TestEnv.h"
#include "records/CaptureNames.h"
#include "records/CaptureResult.h"
#include "records/Configuration.h"
#include "records/FieldEntry.h"
#include "records/PdfConfiguration.h"
#include "records/RecordText.h"

namespace {

// Base64 text of a picture made by the independent writer.
std::string picture(const char* kind, int w, int h)
{
    QByteArray out;
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one. If the script fails, the calling test is marked as failed but
    // goes on with whatever was printed.
    EXPECT_EQ(
        TestEnv::run("python3", {TEST_SOURCE_DIR "/pictures.py", kind, QString::number(w), QString::number(h)}, &out),
        0);
    return out.toStdString();
}

// What the independent reader finds in a file ("PNG 3x2"), or its complaint.
std::string readBack(const QString& path)
{
    QByteArray out;
    // The exit code is ignored on purpose of the comparison in the caller: a complaint comes back
    // as text and differs from the expected "PNG 3x2".
    TestEnv::run("python3", {TEST_SOURCE_DIR "/pictures.py", "check", path}, &out);
    return out.trimmed().toStdString();
}

bool hasLine(const QString& text, const QString& line)
{
    // Whole lines are compared, so "penWidth 1" is not satisfied by "penWidth 10", and a name with
    // an empty value must still end in its space, as in "options ".
    return text.split('\n').contains(line);
}

}  // namespace

TEST(Records, EveryFieldStartsDefined)
{
    const CaptureResult result;
    EXPECT_EQ(result.error, -5);
    EXPECT_EQ(result.errorMessage, "Unknown signing error!");
    EXPECT_EQ(result.signature.format, "PNG");

    const Button button;
    // Compared exactly, without a tolerance. Putting the four numbers in one vector makes a
    // failure print all of them together.
    EXPECT_EQ((std::vector<double>{button.rectangle.x, button.rectangle.y, button.rectangle.w, button.rectangle.h}),
              (std::vector<double>{-1.0, -1.0, 0.1, 0.1}));
    const SignatureEntry signature;
    const FieldEntry field;
    EXPECT_EQ((std::vector<int>{signature.page, signature.status, field.page, field.status}),
              (std::vector<int>{1, 0, 1, 0}));

    // A view-and-sign request adds empty documents to the capture defaults.
    const QString text = RecordText::describe(PdfConfiguration());
    // 4294967295 is 2^32 - 1, so the background colour has to be written as an unsigned number; as
    // a signed 32-bit value it would read -1, the way viewerWindowX does.
    for (const char* line :
         {"backgroundImage.format PNG", "backgroundImage.scaleX 100", "backgroundImage.scaleY 100",
          "backgroundImage.width 0", "backgroundImage.posX 0", "signingArea.w 0", "penWidth 1", "penColor 0",
          "backgroundColor 4294967295", "options ", "viewerWindowX -1", "zts_animation_duration 40", "zts_min_zoom 1.4",
          "min_zoom 0.2", "max_zoom 3", "hl_pen_width 0", "sigrect_color 6618980", "sigrect_width 2", "pdfDocument "})
        EXPECT_TRUE(hasLine(text, line)) << line;
    // A default request has no pages, so not even the first indexed entry may appear.
    EXPECT_FALSE(text.contains("pdfPages[")) << text.toStdString();
}

TEST(NameTables, NamesMatchByteForByte)
{
    using namespace CaptureNames;
    const struct {
        const NameTable& table;
        const char* name;
        // nullopt stands for an unknown name. It has to differ from code 0, which is a real
        // result: ORIENTATION_NORMAL gives 0.
        std::optional<std::int32_t> code;
    } cases[] = {
        {buttonActions(), "CONFIRM", 1},
        {buttonActions(), "confirm", std::nullopt},
        {buttonActions(), "Confirm", std::nullopt},
        {buttonActions(), " CONFIRM", std::nullopt},
        {buttonActions(), "ROTATE_SCREEN", 5},
        {buttonActions(), "ENDSIGNING", std::nullopt},
        {signPadWindows(), "SIGNING_WND", 1},
        {signTypes(), "WITH_TIMEOUT", 1},
        {signTypes(), "WITH_TIMEOUT ", std::nullopt},
        {fontStyles(), "UNDERLINE", 4},
        {fontStyles(), "bold", std::nullopt},
        {signPadLanguages(), "LANG_CATALON", 4},
        {signPadLanguages(), "LANG_CATALAN", std::nullopt},
        {signPadLanguages(), "LANG_SERBIAN", 9},
        {optionCodes(), "ORIENTATION_NORMAL", 0},
        {optionCodes(), "CACHE_CONNECTION", 5},
        {optionCodes(), "LQ_BTN_DISPLAY_ZOOMIN", 17},
        {optionCodes(), "LQ_BTN_PREVIEW_ZOOMIN", 30},
        {optionCodes(), "SIGN_BUTTON_POSITION_ONLY", 43},
        {optionCodes(), "", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lookup(c.table, QString::fromUtf8(c.name)), c.code) << c.name;

    // The viewer reads option codes across the library boundary: 44 names, each its own code.
    std::set<std::int32_t> codes;
    // The set drops duplicates, so if two of 44 names shared a code only 43 would be left and the
    // size check would fail.
    for (const auto& entry : optionCodes())
        codes.insert(entry.second);
    EXPECT_EQ(codes.size(), 44u);
    // A std::set is sorted, so rbegin is the largest code. A new option therefore means changing
    // both this number and the count above.
    EXPECT_EQ(*codes.rbegin(), 43);
}

TEST(NameTables, CodesHandedToThePadLibrary)
{
    using namespace CaptureNames;
    // One input goes through three independent mappings. The rows cover the valid values, 5 (valid
    // as an action but not as a style), and 7 and -1, which are outside both ranges.
    const struct {
        std::int32_t in, action, style;
        bool signingWindow;
    } cases[] = {
        {0, 0, 0, false}, {1, 1, 1, true}, {2, 2, 2, true}, {3, 3, 3, true},
        {4, 4, 4, true},  {5, 5, 0, true}, {7, 2, 0, true}, {-1, 2, 0, true},
    };
    for (const auto& c : cases) {
        // 0 to 5 come back unchanged, while 7 and -1 fall back to 2, not to 0.
        EXPECT_EQ(mapButtonAction(c.in), c.action) << c.in;
        // Styles end at 4: 5, 7 and -1 all fall back to 0.
        EXPECT_EQ(mapFontStyle(c.in), c.style) << c.in;
        // Of the tested values only 0 is off the signing window; the out-of-range 7 and -1 count
        // as on it.
        EXPECT_EQ(isOnSigningWindow(c.in), c.signingWindow) << c.in;
    }
}

TEST(ImageFile, PicturesAreWrittenUnchangedAndPrivately)
{
    const QString folder = TestEnv::makeDir("pictures");
    const struct {
        const char* kind;
        const char* format;
        int w, h;
        const char* seen;
    } cases[] = {{"png", "PNG", 3, 2, "PNG 3x2"}, {"bmp", "BMP", 5, 3, "BMP 5x3"}, {"png", "png", 1, 1, "PNG 1x1"}};
    for (const auto& c : cases) {
        Image image;
        image.format = c.format;
        image.image = picture(c.kind, c.w, c.h);
        // The test creates only "pictures", so writeFile has to make the "new" folder itself. The
        // names come out as png3.PNG, bmp5.BMP and png1.png; the last one also shows that a
        // lower-case format is accepted.
        image.filepath = (folder + "/new/" + c.kind + QString::number(c.w) + "." + c.format).toStdString();
        // ASSERT, since the checks below read the file that this call writes.
        ASSERT_EQ(image.writeFile(), 1) << c.kind;
        EXPECT_EQ(image.width, c.w);
        EXPECT_EQ(image.height, c.h);
        const QString path = QString::fromStdString(image.filepath);
        // The file must hold exactly the decoded Base64 bytes. Loading the picture and encoding it
        // again could show the same image and still fail here.
        EXPECT_EQ(TestEnv::readFile(path), QByteArray::fromBase64(QByteArray::fromStdString(image.image.str())));
        EXPECT_EQ(readBack(path), c.seen);
        // Qt keeps owner, user, group and other rights in one hex digit each, so 0x7777 covers
        // them all. The expected value is mode 0600, with the owner's rights reported again for
        // the current user; any group, other or execute bit fails.
        EXPECT_EQ(QFileInfo(path).permissions() & 0x7777,
                  QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser)
            << c.kind;
    }
}

TEST(ImageFile, RefusedPictures)
{
    const QString folder = TestEnv::makeDir("refused");
    QDir().mkpath(folder + "/a-folder.png");
    const std::string png = picture("png", 2, 2);
    // The two size limits are tested apart: 16385 x 1 is one over the side limit with few pixels,
    // while 6000 x 6000 has both sides within the limit but 36000000 pixels, more than 33554432.
    const struct {
        const char* name;
        std::string format, image;
        const char* file;
        int code;
        const char* logged;   // begins a line of the log
        const char* refusal;  // the reason kept with the image
    } cases[] = {
        {"picture without format", "", png, "f1.png", 1, "Varnook: Image::writeFile(): Empty image", ""},
        {"format without picture", "PNG", "", "f2.png", 1, "Varnook: Image::writeFile(): Empty image", ""},
        {"ten characters", "PNG", "iVBORw0KGg", "f3.png", -2, "Varnook: Image::writeFile(): Invalid image size 10", ""},
        {"one character", "PNG", "A", "f4.png", -2, "Varnook: Image::writeFile(): Invalid image size 1", ""},
        {"not a picture", "PNG", "bm90IGEgcGljdHVyZSBhdCBhbGw=", "f5.png", -2,
         "Varnook: Image::writeFile(): Cannot convert", ""},
        {"a PNG named BMP", "BMP", png, "f6.bmp", -2, "Varnook: Image::writeFile(): Cannot convert", ""},
        {"an unknown format", "NOPE", png, "f7.png", -2, "Varnook: Image::writeFile(): Cannot convert", ""},
        {"wider than the longest side", "PNG", picture("png-header", 16385, 1), "f8.png", -2,
         "Varnook: Image::writeFile(): Cannot convert",
         "a picture of 16385 x 1 pixels is larger than 16384 pixels a side and 33554432 pixels in all"},
        {"more pixels than allowed", "PNG", picture("png-header", 6000, 6000), "f9.png", -2,
         "Varnook: Image::writeFile(): Cannot convert", "a picture of 6000 x 6000 pixels is larger than"},
        {"a folder in the file's place", "PNG", png, "a-folder.png", -2,
         "Varnook: Image::writeFile(): Cannot write file", ""},
    };
    for (const auto& c : cases) {
        // A new capture for each case, made before the call, because several cases expect the same
        // message.
        LogCapture log;
        Image image;
        image.format = c.format;
        image.image = c.image;
        image.filepath = (folder + "/" + c.file).toStdString();
        // An empty format or picture gives 1, the same code as a written file. For those rows only
        // the log line and the absent file show that nothing was saved.
        EXPECT_EQ(image.writeFile(), c.code) << c.name;
        EXPECT_FALSE(log.lines(c.logged).empty()) << c.name;
        // Only a bound is named; bytes that are no picture keep the usual message.
        EXPECT_EQ(image.refusal.substr(0, std::strlen(c.refusal)), c.refusal) << c.name;
        // An empty expected text makes the prefix check above pass for any refusal, so this line
        // requires the refusal to be empty exactly when none is expected.
        EXPECT_EQ(image.refusal.empty(), *c.refusal == '\0') << c.name;
        // The folder was created by the test under that name, and QFile::exists is also true for
        // folders.
        if (QString(c.file) != "a-folder.png") {
            EXPECT_FALSE(QFile::exists(QString::fromStdString(image.filepath))) << c.name;
        }
        // This holds for the folder case too, where the picture itself is valid: the size may be
        // set only once the file has been written.
        EXPECT_EQ(image.width, 0) << c.name;
    }
}

TEST(ImageFile, ProgramPicturesAreSavedAsPng)
{
    const QString folder = TestEnv::makeDir("snapshots");
    QImage snapshot(40, 20, QImage::Format_RGB32);
    snapshot.fill(Qt::red);
    const struct {
        int w, h;
        // A requested size counts only when both numbers are given: 80 x 0 keeps 40 x 20. With 10
        // x 30 the picture is stretched to exactly that, without keeping its 2:1 shape.
        QSize saved;
    } cases[] = {{0, 0, {40, 20}}, {80, 0, {40, 20}}, {10, 30, {10, 30}}};
    for (const auto& c : cases) {
        Image image;
        // Set to another format first, so that the check for "PNG" below proves savePixmap
        // replaces it.
        image.format = "BMP";
        image.filepath = (folder + QString("/sub/%1x%2.png").arg(c.w).arg(c.h)).toStdString();
        ASSERT_EQ(image.savePixmap(snapshot, c.w, c.h), 1);
        EXPECT_EQ(image.format, "PNG");
        EXPECT_EQ(QSize(image.width, image.height), QSize(40, 20));  // the picture's own size
        // Naming the format keeps Qt from accepting another one. A file that cannot be read gives
        // a null image of size 0 x 0, which fails the size check.
        const QImage saved(QString::fromStdString(image.filepath), "PNG");
        EXPECT_EQ(saved.size(), c.saved) << c.w << "x" << c.h;
    }
    Image nothing;
    nothing.filepath = (folder + "/null.png").toStdString();
    // A null picture is no error: the result is 1 and no file appears, so callers cannot take 1 as
    // proof that a file exists.
    EXPECT_EQ(nothing.savePixmap(QImage(), 0, 0), 1);
    EXPECT_FALSE(QFile::exists(folder + "/null.png"));
}

// The path comes from a web page: whatever it says, the file lands in the cache folder.
TEST(ImageFile, CachePathStaysInTheCacheFolder)
{
    const QString cache = Image::cacheFolder();
    // The patterns below append bare file names to this folder, so they rely on the closing slash.
    ASSERT_TRUE(cache.endsWith("/resourcecache/"));
    const struct {
        const char* format;
        QString filepath;
        // -1 goes with an empty format, yet the path may have been rewritten all the same:
        // "/var/x.png" still becomes x.png in the cache folder.
        int code;
        // A given path keeps only its last part, with backslashes counting as separators; ".." is
        // no file name, so a name is made up instead. A made-up name ends in the format with its
        // case kept and slashes turned into underscores: "../../etc" gives the ending
        // "..._.._etc".
        QString pattern;  // of the whole path after the call
    } cases[] = {
        {"png", "", 1, QRegularExpression::escape(cache) + "img-[A-Za-z0-9]{6}\\.png"},
        {"PNG", "keep.png", 1, QRegularExpression::escape(cache + "keep.png")},
        {"PNG", cache + "inside.png", 1, QRegularExpression::escape(cache + "inside.png")},
        {"PNG", "../../x.png", 1, QRegularExpression::escape(cache + "x.png")},
        {"PNG", "/var/x.png", 1, QRegularExpression::escape(cache + "x.png")},
        {"PNG", "a/b.png", 1, QRegularExpression::escape(cache + "b.png")},
        {"PNG", "a\\..\\..\\c.png", 1, QRegularExpression::escape(cache + "c.png")},
        {"PNG", "folder/..", 1, QRegularExpression::escape(cache) + "img-[A-Za-z0-9]{6}\\.PNG"},
        {"../../etc", "", 1, QRegularExpression::escape(cache) + "img-[A-Za-z0-9]{6}\\..._.._etc"},
        // Without a format no name is made, but a given path still names a file of the cache.
        {"", "/var/x.png", -1, QRegularExpression::escape(cache + "x.png")},
        {"", "/proc/self/fd/14", -1, QRegularExpression::escape(cache + "14")},
        {"", "", -1, ""},
        {"", "/tmp/", -1, ""},
    };
    for (const auto& c : cases) {
        Image image;
        image.format = c.format;
        image.filepath = c.filepath.toStdString();
        EXPECT_EQ(image.assignCachePath(), c.code) << c.filepath.toStdString();
        // Anchored at both ends, so nothing may stand before the cache folder, and an empty
        // pattern accepts only an empty path, as for "/tmp/" without a format.
        EXPECT_TRUE(QRegularExpression("^" + c.pattern + "$").match(QString::fromStdString(image.filepath)).hasMatch())
            << c.filepath.toStdString() << " became " << image.filepath;
    }
}
