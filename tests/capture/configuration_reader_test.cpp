// The reader of a capture request's Configuration: INI defaults first, then the required
// keys, then every key in name order (the first failure wins), then the rules over several
// keys. Each case is merged over a body that holds just the required keys.
#include <QJsonArray>

#include "ReaderFixture.h"
#include "records/Configuration.h"
#include "records/RecordText.h"

namespace {

// One row of the table. read() turns members and dropped into a request body, and expected is
// compared with what the parse gives back. Other tests build such rows in place just to call
// read(), so dropped needs its default for initialisers that stop after three values.
struct ConfigurationCase {
    // Goes to expectOutcome with the outcome. read() does not look at it, so callers that compare
    // the result themselves pass an empty name.
    const char* name;
    // A key that is also in the required body replaces its value there: {"buttons":{}} turns the
    // empty array into an object, which is how the wrong types are tried.
    QByteArray members;             // JSON object merged over the required keys
    // Blanks at the end of a line count. "options " is an empty option list, and "1 1 " is a
    // return of 1 and an error of 1 with an empty message. A successful row with at least one
    // button or label expects "1 1 ", one with neither expects "1 -5 Unknown signing error!".
    QString expected;               // "<returned> <error> <message>", then lines of the record's text
    // Taken out before members are merged, so a key named in both would be back in the body.
    const char* dropped = nullptr;  // a required key left out
};

// The values are as empty as their types allow, so whatever a row expects beyond the defaults
// comes from its own members. A change here shifts the outcome of every row: with one button in
// the array, for example, the "1 -5" rows would no longer describe a request without buttons.
const QByteArray required = R"({"backgroundImage":{},"buttons":[],"options":[],"signingArea":{}})";

// The table is built at the first call and lives until the program ends, so the returned reference
// stays valid for the whole loop.
const std::vector<ConfigurationCase>& cases()
{
    // Options are applied left to right but listed in ascending number. Free mode (10), marked
    // free mode (11), constrained mode (12), zoom to sign (6) gives "6 12", because 12 removes 10
    // and 11; in the order 12, 10 both stay. Colours differ by field: 4278190080 is 0xFF000000,
    // too big for a signed 32-bit integer, so penColor becomes 0 while backgroundColor keeps it,
    // and -1 there wraps to 4294967295. The default sigrect_color 6618980 is 0x64FF64.
    static const std::vector<ConfigurationCase> table = {
        {"just the required keys", "{}",
         "1 -5 Unknown signing error!\noptions \nzts_animation_duration 300\nzts_min_zoom 1.2\nmin_zoom 0.2\n"
         "max_zoom 3\nhl_pen_width 10\nsigrect_color 6618980\nsigrect_width 2\nviewerWindowWidth 0\n"
         "viewerWindowX -1\nsigningType 0\nbackgroundImage.format PNG"},
        {"a missing key is named before an unlisted one", R"({"zzz":1})", "-1 -1 missing required field signingArea",
         "signingArea"},
        {"missing keys in their order", "{}", "-1 -1 missing required field buttons", "buttons"},
        {"an unlisted key", R"({"penwidth":2})", "-1 -1 Unknown field in Configuration object: penwidth"},
        {"the failing key whose name sorts first wins", R"({"options":["NOPE"],"lang":"X"})",
         "-1 -1 Unknown language: X"},
        {"buttons that are no array", R"({"buttons":{}})", "-1 -1 Unknown field in Configuration object: buttons"},
        {"text fields that are no array", R"({"textFields":"x"})",
         "-1 -1 Unknown field in Configuration object: textFields"},
        {"options as a single name are ignored", R"({"options":"LQ_NOPE"})", "1 -5 Unknown signing error!\noptions "},
        {"an option that is no text", R"({"options":[5]})", "-1 -1 Unknown option: "},
        {"an unknown option", R"({"options":["CAPTURE_BIOMETRY","LQ_NOPE"]})", "-1 -1 Unknown option: LQ_NOPE"},
        {"an option in lower case", R"({"options":["capture_biometry"]})", "-1 -1 Unknown option: capture_biometry"},
        {"constrained mode takes back both free modes",
         R"({"options":["LQ_FREEMODE","LQ_FREEMODEMARKED","LQ_CONSTRAINEDMODE","ZOOM_TO_SIGN"]})",
         "1 -5 Unknown signing error!\noptions 6 12"},
        {"a later free mode after constrained mode stays", R"({"options":["LQ_CONSTRAINEDMODE","LQ_FREEMODE"]})",
         "1 -5 Unknown signing error!\noptions 10 12"},
        {"no inertia and no smooth scroll take back their opposites",
         R"({"options":["LQ_USE_INERTIA","LQ_SMOOTH_SCROLL","LQ_DONT_USE_INERTIA","LQ_SMOOTH_SCROLL_OFF"]})",
         "1 -5 Unknown signing error!\noptions 9 14"},
        {"a cached connection cannot be asked for", R"({"options":["CACHE_CONNECTION","CAPTURE_BIOMETRY"]})",
         "1 -5 Unknown signing error!\noptions 15"},
        {"integers", R"({"signTimeout":30,"postSignTimeout":-5,"penColor":16711680})",
         "1 -5 Unknown signing error!\nsignTimeout 30\npostSignTimeout -5\npenColor 16711680"},
        {"an integer in a string, a fraction and one beyond 32 bits give 0",
         R"({"signTimeout":"30","postSignTimeout":30.5,"penColor":4278190080})",
         "1 -5 Unknown signing error!\nsignTimeout 0\npostSignTimeout 0\npenColor 0"},
        {"background colours keep their low 32 bits", R"({"backgroundColor":4278190080})",
         "1 -5 Unknown signing error!\nbackgroundColor 4278190080"},
        {"background colour -1", R"({"backgroundColor":-1})",
         "1 -5 Unknown signing error!\nbackgroundColor 4294967295"},
        {"background colour all bits", R"({"backgroundColor":4294967295.7})",
         "1 -5 Unknown signing error!\nbackgroundColor 4294967295"},
        {"background colour beyond 64 bits or as text", R"({"backgroundColor":1e300,"penWidth":"2"})",
         "1 -5 Unknown signing error!\nbackgroundColor 0\npenWidth 0"},
        {"numbers, texts and viewer values",
         R"({"penWidth":2.5,"windowTitle":"Vertrag \u00fc","debugComment":7,"zts_min_zoom":2,)"
         R"("zts_animation_duration":77,"sigrect_color":255,"sigrect_width":4})",
         "1 -5 Unknown signing error!\npenWidth 2.5\nwindowTitle Vertrag \u00fc\ndebugComment \nzts_min_zoom 2\n"
         "zts_animation_duration 77\nsigrect_color 255\nsigrect_width 4"},
        {"a frame colour beyond 32 bits", R"({"sigrect_color":4294967295})",
         "1 -5 Unknown signing error!\nsigrect_color 0"},
        {"an unknown signing type is no error", R"({"signingType":"WITH_TIMEOUT "})",
         "1 -5 Unknown signing error!\nsigningType 0"},
        {"signing types", R"({"signingType":"WITH_BUTTONS"})", "1 -5 Unknown signing error!\nsigningType 2"},
        {"Catalan", R"({"lang":"LANG_CATALON"})", "1 -5 Unknown signing error!\nlang 4"},
        {"Catalan spelt otherwise", R"({"lang":"LANG_CATALAN"})", "-1 -1 Unknown language: LANG_CATALAN"},
        {"a language with a blank", R"({"lang":" LANG_ENGLISH"})", "-1 -1 Unknown language:  LANG_ENGLISH"},
        {"a language that is no text", R"({"lang":4})", "-1 -1 Unknown language: "},
        {"no buttons on the signing window with a time-out",
         R"({"signingType":"WITH_TIMEOUT","buttons":[{"position":"RENDER_WND"},{"position":"SIGNING_WND"}]})",
         "-1 -1 Cannot define buttons on signing window when SignType = WITH_TIMEOUT!"},
        {"buttons on the render window with a time-out",
         R"({"signingType":"WITH_TIMEOUT","buttons":[{"position":"RENDER_WND","action":"CONFIRM"}]})",
         "1 1 \nbuttons[0].position 0\nbuttons[0].action 1"},
        {"buttons on the signing window with buttons",
         R"({"signingType":"WITH_BUTTONS","buttons":[{"position":"SIGNING_WND","label":"OK",)"
         R"("rectangle":{"x":1,"y":2,"w":3,"h":4}},{}]})",
         "1 1 \nbuttons[0].position 1\nbuttons[0].label OK\nbuttons[0].rectangle.h 4\nbuttons[1].rectangle.x -1\n"
         "buttons[1].rectangle.w 0.1"},
        {"a button action in lower case", R"({"buttons":[{"action":"confirm"}]})",
         "-1 -1 Unknown action in button: confirm"},
        {"a button action capitalised", R"({"buttons":[{"action":"Confirm"}]})",
         "-1 -1 Unknown action in button: Confirm"},
        {"a button action after a blank", R"({"buttons":[{"action":" CONFIRM"}]})",
         "-1 -1 Unknown action in button:  CONFIRM"},
        {"a button without a known action", R"({"buttons":[{"action":"ENDSIGNING"}]})",
         "-1 -1 Unknown action in button: ENDSIGNING"},
        {"a button on no window", R"({"buttons":[{"position":"PAD"}]})", "-1 -1 Unknown position in button: PAD"},
        {"a button with an unlisted key", R"({"buttons":[{"colour":1}]})",
         "-1 -1 Unknown field in Button object: colour"},
        {"a button's rectangle with an unlisted key", R"({"buttons":[{"rectangle":{"z":1}}]})",
         "-1 -1 Unknown field in Rectangle object: z"},
        {"a button's image with an unlisted key", R"({"buttons":[{"image":{"width":1}}]})",
         "-1 -1 Unknown field in Image object: width"},
        {"labels",
         R"({"textFields":[{"text":"Sign here","fontStyle":"BOLD","fontSize":12,"color":255,)"
         R"("fontFace":"Arial","position":"SIGNING_WND"},{}]})",
         "1 1 \ntextFields[0].text Sign here\ntextFields[0].fontStyle 1\ntextFields[0].fontSize 12\n"
         "textFields[0].color 255\ntextFields[0].position 1\ntextFields[1].fontFace "},
        {"a font style in lower case", R"({"textFields":[{"fontStyle":"bold"}]})",
         "-1 -1 Unknown fontstyle in Label: bold"},
        {"a label on no window", R"({"textFields":[{"position":"X"}]})", "-1 -1 Unknown position in Label: X"},
        {"a label with an unlisted key", R"({"textFields":[{"font":"X"}]})",
         "-1 -1 Unknown field in Label object: font"},
        {"an image with an unlisted key", R"({"idleImage":{"file":"x"}})", "-1 -1 Unknown field in Image object: file"},
        {"a rectangle with an unlisted key", R"({"signingArea":{"x":1,"top":2}})",
         "-1 -1 Unknown field in Rectangle object: top"},
        {"objects that are none read as empty objects", R"({"backgroundImage":"x","signingArea":[1],"renderArea":5})",
         "1 -5 Unknown signing error!\nsigningArea.x 0\nbackgroundImage.format PNG"},
        {"images and rectangles",
         R"({"signingArea":{"x":1.5,"y":2,"w":300,"h":"4"},"idleImage":{"posX":3,"posY":4,"scaleX":50,"format":"BMP"}})",
         "1 -5 Unknown signing error!\nsigningArea.x 1.5\nsigningArea.w 300\nsigningArea.h 0\nidleImage.posX 3\n"
         "idleImage.scaleX 50\nidleImage.scaleY 100\nidleImage.format BMP"},
        // Its path is still kept to the cache folder (the records' tests show where).
        {"an image format that is no text gets no file", R"({"postSignImage":{"format":5,"filepath":"p.png"}})",
         "1 -5 Unknown signing error!\npostSignImage.format "},
    };
    return table;
}

}  // namespace

// Adds to the shared fixture the one route these tests take from a few JSON members to a parsed
// record. The rows of one test run through the same fixture object, so the records that a parse
// fills are created anew for each row.
class ConfigurationReader : public ReaderFixture {
protected:
    // Fills both records for the caller and returns just the first line of the outcome, made of
    // the returned code and the result. Both should come in fresh, since nothing is reset here.
    QString read(const ConfigurationCase& c, Configuration& configuration, CaptureResult& result)
    {
        // Parsed anew at each call, so the removals and insertions below change this body alone
        // and never reach the next row.
        QJsonObject body = json(required);
        // A null pointer means that all four required keys stay.
        if (c.dropped)
            body.remove(c.dropped);
        const QJsonObject members = json(c.members);
        // The merge is one level deep: insert() replaces a value whole. A row's signingArea takes
        // the place of the empty one and is not combined with it.
        for (auto it = members.begin(); it != members.end(); ++it)
            body.insert(it.key(), it.value());
        // The returned code and the error in the result are two separate values, and the line
        // shows both: "1 -5" is a parse that returned 1 and left error -5.
        const int code = reader->parseConfiguration(body, configuration, result);
        return resultLine(code, result);
    }
};

TEST_F(ConfigurationReader, Cases)
{
    for (const ConfigurationCase& c : cases()) {
        // Declared inside the loop so that a field set by one row cannot show up in the text of
        // the next.
        Configuration configuration;
        CaptureResult result;
        // Kept as a statement of its own. The order in which arguments are evaluated is not fixed,
        // so with read() inside the call below the configuration could be described before it is
        // filled.
        const QString first = read(c, configuration, result);
        expectOutcome(c.name, c.expected, first, RecordText::describe(configuration));
    }
}

TEST_F(ConfigurationReader, ImagesWithoutPathGetOneInTheCache)
{
    Configuration configuration;
    CaptureResult result;
    // Stops the test on a failed parse, since the paths checked below are filled by it.
    ASSERT_EQ(read({"", R"({"idleImage":{"format":"png"}})", ""}, configuration, result),
              "1 -5 Unknown signing error!");
    // The request gives backgroundImage as an empty object and idleImage with a format alone; the
    // last two images are not in it at all, yet they need a path as well.
    for (const Image* image : {&configuration.backgroundImage, &configuration.idleImage, &configuration.postSignImage,
                               &configuration.renderWndBackgroundImage}) {
        const QString path = QString::fromStdString(image->filepath);
        EXPECT_TRUE(path.startsWith(Image::cacheFolder() + "img-")) << image->filepath;
        // The ending repeats the format in the case it was given: idleImage, sent as "png", ends
        // in ".png", and backgroundImage, left at its default, in ".PNG".
        EXPECT_TRUE(path.endsWith("." + QString::fromStdString(image->format))) << image->filepath;
    }
    EXPECT_NE(configuration.backgroundImage.filepath, configuration.idleImage.filepath);
}

// The sentence around it is translated, but the offending value or key and the record's name stay
// as they are: "bold" and Label come through unchanged in language 1.
TEST_F(ConfigurationReader, MessagesInTheRequestLanguage)
{
    const struct {
        int language;
        const char* members;
        const char* message;
    } cases[] = {
        {1, R"({"textFields":[{"fontStyle":"bold"}]})", "Neznan slog pisave v Label: bold"},
        {4, R"({"textFields":[{"position":"X"}]})", "Posició desconeguda a Label: X"},
        {4, R"({"idleImage":{"file":1}})", "Camp desconegut a l'objecte Image: file"},
    };
    for (const auto& c : cases) {
        // Has to be set before the parse, because errorMessage is filled with finished text during
        // it.
        currentLanguage = c.language;
        Configuration configuration;
        CaptureResult result;
        // The returned line is dropped, as only the message matters here; the empty name and
        // expected text are not used by read().
        read({"", c.members, ""}, configuration, result);
        EXPECT_EQ(result.errorMessage, c.message);
    }
}

// The INI group "lectorn" sets the viewer values and options before the request is read.
TEST_F(ConfigurationReader, IniDefaults)
{
    // A percentage becomes a fraction (25% gives 0.25, " 80 % " gives 0.8) and a plain number
    // stays as it is. Text that is no number gives 0, not the built-in default: "left" yields
    // viewerWindowX 0, not -1. Frame colours are read as hexadecimal with or without prefix, so
    // "ff" is 255 and 0xFF0000 is 16711680. A request key replaces only its own INI value:
    // zts_min_zoom goes from 1.5 to 2 while max_zoom stays 8.
    const struct {
        const char* name;
        QByteArray ini;
        const char* members;
        // Same form as in the table above. In the smooth scroll row the request's option 14
        // removes the INI's smooth scroll, while 8, the INI's inertia, stays.
        QString expected;
    } cases[] = {
        {"window values", "[lectorn]\nLQ_WINDOW_X=25%\nLQ_WINDOW_Y=\" 120 \"\nLQ_WINDOW_WIDTH=\" 80 % \"\n", "{}",
         "1 -5 Unknown signing error!\nviewerWindowX 0.25\nviewerWindowY 120\nviewerWindowWidth 0.8"},
        {"window values that are no numbers", "[lectorn]\nLQ_WINDOW_X=left\nLQ_WINDOW_Y=%\n", "{}",
         "1 -5 Unknown signing error!\nviewerWindowX 0\nviewerWindowY 0"},
        {"frame colours", "[lectorn]\nsigrect_color=0xFF0000\nsigrect_width=5\n", "{}",
         "1 -5 Unknown signing error!\nsigrect_color 16711680\nsigrect_width 5"},
        {"a frame colour without prefix", "[lectorn]\nsigrect_color=ff\n", "{}",
         "1 -5 Unknown signing error!\nsigrect_color 255"},
        {"a frame colour that is no number", "[lectorn]\nsigrect_color=green\n", "{}",
         "1 -5 Unknown signing error!\nsigrect_color 0"},
        {"zoom values, replaced by the request",
         "[lectorn]\nzts_min_zoom=1.5\nzts_animation_duration=500\nmax_zoom=8\n", R"({"zts_min_zoom":2})",
         "1 -5 Unknown signing error!\nzts_min_zoom 2\nzts_animation_duration 500\nmax_zoom 8"},
        {"free mode alone", "[lectorn]\nLQ_FREEMODE=true\nLQ_FREEMODEMARKED=false\n", "{}",
         "1 -5 Unknown signing error!\noptions 10"},
        {"marked free mode brings free mode", "[lectorn]\nLQ_FREEMODE=false\nLQ_FREEMODEMARKED=true\n", "{}",
         "1 -5 Unknown signing error!\noptions 10 11"},
        {"INI options and the request's", "[lectorn]\nLQ_SMOOTH_SCROLL=true\nLQ_USE_INERTIA=true\n",
         R"({"options":["LQ_SMOOTH_SCROLL_OFF"]})", "1 -5 Unknown signing error!\noptions 8 14"},
        {"other groups are not read", "[common]\nLQ_FREEMODE=true\nmax_zoom=9\n", "{}",
         "1 -5 Unknown signing error!\noptions \nmax_zoom 3"},
    };
    for (const auto& c : cases) {
        // Must come before read(), since the parse takes its defaults from the settings.
        useIni(c.ini);
        Configuration configuration;
        CaptureResult result;
        // The expected text is left empty here, because the comparison below takes it from this
        // test's own row.
        const QString first = read({c.name, c.members, ""}, configuration, result);
        expectOutcome(c.name, c.expected, first, RecordText::describe(configuration));
        // The parse must close the settings group it opens. One left open would be put before the
        // key names of later lookups through the same settings object, which would then miss their
        // values.
        EXPECT_EQ(settings->group(), QString()) << c.name;
    }
}
