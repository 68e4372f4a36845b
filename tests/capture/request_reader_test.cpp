// The readers of view-and-sign and print bodies, and the pictures a request brings: written
// into the cache folder, never anywhere a path in the body points to.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSize>

#include "LogCapture.h"
#include "ReaderFixture.h"
#include "records/PdfConfiguration.h"
#include "records/PrintPdfConfiguration.h"
#include "records/RecordText.h"

namespace {

// Base64 text of a PNG made by python3's standard library.
QByteArray png(int w, int h)
{
    // The script's output is returned as it was printed. Callers splice it between the quotes of a
    // JSON string, so it must hold nothing that would end or break that string.
    QByteArray out;
    // EXPECT_EQ rather than ASSERT_EQ, because gtest's ASSERT macros return without a value and
    // cannot be used in a function that returns one. A failing script marks the test failed, and
    // the text printed so far is still returned.
    EXPECT_EQ(
        TestEnv::run("python3",
                     {ZENTREL_SOURCE_DIR "/tests/records/pictures.py", "png", QString::number(w), QString::number(h)},
                     &out),
        0);
    return out;
}

// Every file below the test's private root (HOME lives there) as `find` sees it, but the
// log and INI files of the test itself.
QStringList filesUnderRoot()
{
    // "-type f" lists regular files only, so folders that the reader creates do not appear in the
    // result.
    QByteArray out;
    EXPECT_EQ(TestEnv::run("find", {TestEnv::root(), "-type", "f"}, &out), 0);
    QStringList files;
    // The output ends in a line break, so the split leaves an empty last piece, which the
    // isEmpty() check below drops.
    for (const QByteArray& line : out.split('\n')) {
        const QString path = QString::fromUtf8(line);
        if (!path.isEmpty() && !path.endsWith(".log") && !path.endsWith(".ini"))
            files << path;
    }
    // find lists entries in directory order; sorting makes the list the same from run to run.
    files.sort();
    return files;
}

}  // namespace

using RequestReader = ReaderFixture;

// Reads each body into a fresh record and compares the outcome as text. The table covers three
// things: which keys are refused, which wrong values are quietly replaced by defaults, and which
// failure is reported when a body has more than one.
TEST_F(RequestReader, ViewAndSignBodies)
{
    const struct {
        const char* name;
        QByteArray body;
        // The first line is the return code, the result's error and its message; after a
        // successful read the result still says -5 "Unknown signing error!". The other lines are
        // fields of the record. Only those that matter to the case are named: the first case
        // leaves out pdfDocument although its body sets it.
        QString expected;
    } cases[] = {
        {"a body without configuration keeps the constructor's capture values", R"({"pdfDocument":"JVBE"})",
         "1 -5 Unknown signing error!\nzts_animation_duration 40\nzts_min_zoom 1.4\nhl_pen_width 0"},
        {"a configuration is read with its INI values",
         R"({"configuration":{"backgroundImage":{},"buttons":[],"options":["ZOOM_TO_SIGN"],"signingArea":{}},)"
         R"("pdfDocument":"JVBERi0="})",
         "1 -5 Unknown signing error!\nzts_animation_duration 300\noptions 6\npdfDocument JVBERi0="},
        {"a failing configuration", R"({"configuration":{}})", "-1 -1 missing required field backgroundImage"},
        {"a configuration that is no object", R"({"configuration":[]})",
         "-1 -1 missing required field backgroundImage"},
        {"an unlisted key", R"({"pdfDocuments":[]})", "-1 -1 Unknown field in PdfConfiguration object: pdfDocuments"},
        {"pages that are no array", R"({"pdfPages":{}})", "-1 -1 Unknown field in PdfConfiguration object: pdfPages"},
        {"documents that are no array", R"({"documents":"x"})",
         "-1 -1 Unknown field in PdfConfiguration object: documents"},
        {"pages", R"({"pdfPages":[{"format":"JPG","scaleX":2,"image":"iVBO"},{}]})",
         "1 -5 Unknown signing error!\npdfPages[0].format JPG\npdfPages[0].scaleX 2\npdfPages[1].format PNG"},
        {"a page with an unlisted key", R"({"pdfPages":[{},{"page":2}]})", "-1 -1 Unknown field in Image object: page"},
        {"signature fields ignore what they do not know",
         R"({"pdfDocument":"JVBE","signatures":[{"id":"s1","page":2,"status":2,"extra":1,"image":"text",)"
         R"("rectangle":{"x":5}},{"status":3,"page":2.5},{"status":-1}]})",
         "1 -5 Unknown signing error!\nsignatures[0].id s1\nsignatures[0].page 2\nsignatures[0].status 2\n"
         "signatures[0].rectangle.x 5\nsignatures[0].image.format PNG\nsignatures[1].status 0\nsignatures[1].page 0\n"
         "signatures[2].status 0"},
        {"a signature field's rectangle with an unlisted key", R"({"signatures":[{"rectangle":{"d":1}}]})",
         "-1 -1 Unknown field in Rectangle object: d"},
        {"a signature field's image with an unlisted key", R"({"signatures":[{"image":{"name":1}}]})",
         "-1 -1 Unknown field in Image object: name"},
        {"documents with their fields",
         R"({"documents":[{"pdfDocument":"JVBE","pdfDocumentTitle":"Offer","pdfPages":{},"signatures":"x",)"
         R"("fields":[{"id":"f1","type":"text","value":"v","page":3,"status":1,"x":0}],"more":true}]})",
         "1 -5 Unknown signing error!\ndocuments[0].pdfDocument JVBE\ndocuments[0].pdfDocumentTitle Offer\n"
         "documents[0].fields[0].id f1\ndocuments[0].fields[0].type text\ndocuments[0].fields[0].value v\n"
         "documents[0].fields[0].page 3\ndocuments[0].fields[0].status 1"},
        {"a document's field with a bad rectangle", R"({"documents":[{"fields":[{"status":7,"rectangle":{"q":1}}]}]})",
         "-1 -1 Unknown field in Rectangle object: q"},
        {"a document's page with an unlisted key", R"({"documents":[{"pdfPages":[{"q":1}]}]})",
         "-1 -1 Unknown field in Image object: q"},
        {"a failing key sorts before the configuration's failure", R"({"configuration":{},"a":1})",
         "-1 -1 Unknown field in PdfConfiguration object: a"},
    };
    // Two results in the table are easy to misread. A status of 3 or -1 and a page of 2.5 become 0
    // without an error, while status 2 is kept. And QJsonObject keeps its keys sorted, so in the
    // last case "a" is met before "configuration" and its error wins, although the body names the
    // configuration first.
    for (const auto& c : cases) {
        PdfConfiguration configuration;
        CaptureResult result;
        const int code = reader->parsePdfConfiguration(json(c.body), configuration, result);
        expectOutcome(c.name, c.expected, resultLine(code, result), RecordText::describe(configuration));
    }
}

// A view-and-sign body must bring something to show; without it the viewer would open empty
// and hold the service until someone closed it.
TEST_F(RequestReader, ViewAndSignBodiesWithoutDocument)
{
    // One non-empty pdfDocument, in the body or in any entry of documents, or one page with image
    // text is enough to pass. The text is not decoded for this: the four characters "iVBO" count
    // as a picture. A failing key is reported in preference to this message.
    const char* const refused = "-1 -1 missing required field pdfDocument, documents or pdfPages";
    const struct {
        const char* name;
        QByteArray body;
        QString expected;
    } cases[] = {
        {"an empty body", "{}", refused},
        {"an empty document", R"({"pdfDocument":""})", refused},
        {"fields alone", R"({"signatures":[{"id":"s1"}]})", refused},
        {"documents without a document", R"({"documents":[{"pdfDocumentTitle":"Offer","fields":[{"id":"f"}]}]})",
         refused},
        {"pages without pictures", R"({"pdfPages":[{"format":"PNG"}]})", refused},
        {"a configuration alone",
         R"({"configuration":{"backgroundImage":{},"buttons":[],"options":[],"signingArea":{}}})", refused},
        {"an unlisted key still names the key", R"({"a":1})", "-1 -1 Unknown field in PdfConfiguration object: a"},
        {"a document", R"({"pdfDocument":"JVBE"})", "1 -5 Unknown signing error!\npdfDocument JVBE"},
        {"one of several documents", R"({"documents":[{"pdfDocumentTitle":"Cover"},{"pdfDocument":"JVBE"}]})",
         "1 -5 Unknown signing error!\ndocuments[1].pdfDocument JVBE"},
        {"a page picture", R"({"pdfPages":[{"image":"iVBO"}]})", "1 -5 Unknown signing error!"},
    };
    for (const auto& c : cases) {
        PdfConfiguration configuration;
        CaptureResult result;
        const int code = reader->parsePdfConfiguration(json(c.body), configuration, result);
        expectOutcome(c.name, c.expected, resultLine(code, result), RecordText::describe(configuration));
    }
}

// Every array of a body counts against one bound, nested arrays too; past it nothing is read.
TEST_F(RequestReader, ArrayEntriesAreBounded)
{
    // A limit of 4 lets short bodies reach it. The limit itself is still allowed: four entries
    // pass, five are refused.
    useIni("[nubro]\nmaxRequestEntries=4\n");
    const char* const refused = "-1 -1 The request holds more than 4 array entries";
    const struct {
        const char* name;
        QByteArray body;
        const char* expected;
        std::size_t signatures;  // built into the view-and-sign record
    } views[] = {
        {"four fields", R"({"pdfDocument":"JVBE","signatures":[{},{},{},{}]})", "1 -5 Unknown signing error!", 4},
        {"five fields", R"({"pdfDocument":"JVBE","signatures":[{},{},{},{},{}]})", refused, 0},
        {"nested arrays count", R"({"pdfDocument":"JVBE","documents":[{"fields":[{},{}],"signatures":[{},{}]}]})",
         refused, 0},
        {"arrays under unknown keys count", R"({"pdfDocument":"JVBE","documents":[{"x":[[1,2],[3]]}]})", refused, 0},
        {"the configuration's arrays count",
         R"({"pdfDocument":"JVBE","signatures":[{},{}],)"
         R"("configuration":{"backgroundImage":{},"buttons":[{},{}],"options":["ZOOM_TO_SIGN"],"signingArea":{}}})",
         refused, 0},
    };
    // The refused totals, by array: nested arrays have 1 document + 2 fields + 2 signatures = 5;
    // the unknown key has 1 document + 2 in x + 2 + 1 in its inner arrays = 6; the configuration
    // case has 2 signatures + 2 buttons + 1 option = 5.
    for (const auto& c : views) {
        PdfConfiguration configuration;
        CaptureResult result;
        EXPECT_EQ(resultLine(reader->parsePdfConfiguration(json(c.body), configuration, result), result), c.expected)
            << c.name;
        // The count comes before any record is built: the configuration case brings two signatures
        // within the limit, yet none may be in the record after the refusal.
        EXPECT_EQ(configuration.signatures.size(), c.signatures) << c.name;
    }

    // A capture body read on its own is held to the same limit: 3 buttons + 2 options = 5 entries.
    Configuration capture;
    CaptureResult result;
    EXPECT_EQ(resultLine(reader->parseConfiguration(json(R"({"backgroundImage":{},"buttons":[{},{},{}],)"
                                                         R"("options":["ZOOM_TO_SIGN","CONFIRM"],"signingArea":{}})"),
                                                    capture, result),
                         result),
              refused);
    EXPECT_TRUE(capture.buttons.empty());

    // The default is far above any real document.
    useIni("");
    PdfConfiguration many;
    // The first {} is already in this text, so the loop from 1 to 1999 adds entries that each
    // start with a comma, making 2000 without a trailing comma to cut off.
    QByteArray fields = R"({"pdfDocument":"JVBE","signatures":[{})";
    for (int i = 1; i < 2000; ++i)
        fields += ",{}";
    EXPECT_EQ(reader->parsePdfConfiguration(json(fields + "]}"), many, result), 1);
    EXPECT_EQ(many.signatures.size(), 2000u);
}

// Print bodies have no required field: even {} is read with code 1 and empty texts. Values that
// are not text, such as 5 or null, become empty as well; only an unlisted key fails.
TEST_F(RequestReader, PrintBodies)
{
    const struct {
        const char* name;
        QByteArray body;
        QString expected;
    } cases[] = {
        {"empty", "{}", "1 -5 Unknown signing error!\npdfDocument \nprinterName "},
        {"every key",
         R"({"pdfDocument":"UEsD","pdfDocumentName":"R\u00e9sum\u00e9 \ud83d\ude00.pdf",)"
         R"("fileType":"zip","printerName":"Office 2"})",
         "1 -5 Unknown signing error!\npdfDocument UEsD\npdfDocumentName R\u00e9sum\u00e9 \U0001F600.pdf\n"
         "fileType zip\nprinterName Office 2"},
        {"values that are no text", R"({"pdfDocumentName":5,"fileType":null})",
         "1 -5 Unknown signing error!\npdfDocumentName \nfileType "},
        {"an unlisted key", R"({"printer":"x"})", "-1 -1 Unknown field in PrintPdfConfiguration object: printer"},
    };
    for (const auto& c : cases) {
        PrintPdfConfiguration configuration;
        CaptureResult result;
        const int code = CaptureRequestReader::parsePrintPdfConfiguration(json(c.body), configuration, result);
        expectOutcome(c.name, c.expected, resultLine(code, result), RecordText::describe(configuration));
    }
    PrintPdfConfiguration configuration;
    CaptureResult result;
    CaptureRequestReader::parsePrintPdfConfiguration(json(R"({"pdfDocumentName":"\ud83d\ude00"})"), configuration,
                                                     result);
    // Compared with a UTF-16 literal, in which this character takes two units, D83D and DE00; a
    // name that lost either half would not match.
    EXPECT_EQ(configuration.pdfDocumentName, u"\U0001F600");
}

TEST_F(RequestReader, BodiesThatAreNoJson)
{
    // The failure messages are those of Qt's JSON parser. An array such as [1] is valid JSON and
    // passes here with code 1; it is refused only later, when the view-and-sign reader finds no
    // document in it.
    const struct {
        QByteArray body;
        int code;
        const char* message;
    } cases[] = {
        {"{", -1, "unterminated object"},
        {"", -1, "illegal value"},
        {"[1]", 1, "Unknown signing error!"},
        {R"({"a":1})", 1, "Unknown signing error!"},
    };
    for (const auto& c : cases) {
        QJsonObject object;
        CaptureResult result;
        EXPECT_EQ(CaptureRequestReader::readBody(c.body, object, result), c.code) << c.body.toStdString();
        EXPECT_EQ(result.errorMessage, c.message) << c.body.toStdString();
    }
}

// Pictures of buttons and signature fields are written while the body is read.
TEST_F(RequestReader, PicturesOfButtonsAndFields)
{
    const QByteArray picture = png(4, 3);
    // Has to exist before the body is read, since the line about the broken button is logged
    // during the read.
    LogCapture log;
    Configuration configuration;
    CaptureResult result;
    // The background and the first button carry the same good picture; the second button's Base64
    // text holds no picture. None of them gives a width, height or file path.
    const QByteArray body = R"({"backgroundImage":{"format":"PNG","image":")" + picture +
                            R"("},"buttons":[{"label":"OK","image":{"format":"PNG","image":")" + picture +
                            R"("}},{"label":"Broken","image":{"format":"PNG","image":"bm90IGEgcGljdHVyZQ=="}}],)"
                            R"("options":[],"signingArea":{}})";
    // A button with an unusable picture does not fail the read: code 1, error 1 and an empty
    // message. ASSERT, because the buttons are accessed by index below.
    ASSERT_EQ(resultLine(reader->parseConfiguration(json(body), configuration, result), result), "1 1 ");
    // The whole list is compared, so a line about the good button "OK" would fail the test too.
    EXPECT_EQ(
        log.lines("Varnook: CaptureRequestReader::parseButton(): Image is missing for button"),
        std::vector<std::string>{"Varnook: CaptureRequestReader::parseButton(): Image is missing for button Broken"});
    for (const Image* image : {&configuration.backgroundImage, &configuration.buttons[0].image}) {
        EXPECT_EQ(QSize(image->width, image->height), QSize(4, 3));
        // The file must hold exactly the decoded bytes of the request, not a picture encoded anew.
        EXPECT_EQ(TestEnv::readFile(QString::fromStdString(image->filepath)), QByteArray::fromBase64(picture));
    }
    EXPECT_EQ(configuration.buttons[1].image.width, 0);

    // A field whose picture cannot be written is still read; the failure stays in the result.
    PdfConfiguration view;
    CaptureResult viewResult;
    const QByteArray fields =
        R"({"pdfDocument":"JVBE","signatures":[{"id":"a","image":{"format":"PNG","image":")" + picture +
        R"("}},{"id":"b","image":{"format":"PNG","filepath":"b.png","image":"AAAAAAAAAAAAAAAA"}}]})";
    // The return code and the result disagree here on purpose: 1 says that the body was read,
    // while error -2 keeps the picture's failure. A caller that looks at the code alone would miss
    // it.
    EXPECT_EQ(reader->parsePdfConfiguration(json(fields), view, viewResult), 1);
    EXPECT_EQ(viewResult.error, -2);
    EXPECT_EQ(viewResult.errorMessage, "Error while preparing image " + Image::cacheFolder().toStdString() + "b.png");
    EXPECT_EQ(view.signatures.at(0).image.width, 4);
    // The failed picture must not leave a file behind under the name it asked for.
    EXPECT_FALSE(QFile::exists(Image::cacheFolder() + "b.png"));
}

// The body comes from a web page: paths that point elsewhere end in the cache folder, and
// every file written there is the owner's alone.
TEST_F(RequestReader, PicturesNeverLeaveTheCacheFolder)
{
    const QByteArray picture = png(2, 2);
    // A climb out of the folder, an absolute path, a subfolder, a climb with backslashes, and a
    // path that has no file name at all.
    const QStringList hostile = {"../../x.png", "/var/x.png", "a/b.png", "..\\..\\w.png", "../../"};
    const QStringList before = filesUnderRoot();
    for (const QString& path : hostile) {
        // A backslash has to be doubled inside a JSON string, so that ..\..\w.png reaches the
        // reader as it stands in the list.
        const QByteArray image = R"({"format":"PNG","filepath":")" + path.toUtf8().replace("\\", "\\\\") +
                                 R"(","image":")" + picture + R"("})";
        Configuration configuration;
        CaptureResult result;
        // The same picture goes through the three places that write files: the background, a
        // button and, in the view-and-sign body below, a signature field.
        const QByteArray capture = R"({"backgroundImage":)" + image + R"(,"buttons":[{"image":)" + image +
                                   R"(}],"options":[],"signingArea":{}})";
        ASSERT_EQ(reader->parseConfiguration(json(capture), configuration, result), 1) << path.toStdString();
        PdfConfiguration view;
        ASSERT_EQ(reader->parsePdfConfiguration(
                      json(R"({"pdfDocument":"JVBE","signatures":[{"image":)" + image + "}]}"), view, result),
                  1);
    }
    // What remains after the earlier files are taken out is what the bodies above created.
    QStringList written = filesUnderRoot();
    for (const QString& file : before)
        written.removeAll(file);
    // Only the last part of a path survives, whichever slash separates it: "a/b.png" ends as b.png
    // directly in the cache folder.
    for (const char* name : {"x.png", "b.png", "w.png"})
        EXPECT_TRUE(written.contains(Image::cacheFolder() + name)) << name;
    for (const QString& file : written) {
        // A comparison of the path's start is enough, because find builds its paths by walking
        // down from the root and so adds no ".." of its own.
        EXPECT_TRUE(file.startsWith(Image::cacheFolder())) << file.toStdString();
        // 0x7777 covers the owner, user, group and other bits. Qt reports the current user's
        // rights beside the owner's, so a file with mode 0600 shows both pairs, and any group or
        // other bit breaks the equality.
        EXPECT_EQ(QFileInfo(file).permissions() & 0x7777,
                  QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser)
            << file.toStdString();
    }
    // This path lies outside the test's root, where the listing above does not look, so it is
    // checked by itself.
    EXPECT_FALSE(QFile::exists("/var/x.png"));
}
