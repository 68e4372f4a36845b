// Request bodies turned into request records, and every kind of rejection.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <functional>

#include "api/RequestParser.h"
#include "base/GuiTexts.h"
#include "base/Translator.h"
#include "signing/PdfRequest.h"
#include "signing/SigningResult.h"
#include "signing/TimestampRequest.h"
#include "signing/XmlRequest.h"

namespace {

// Text that is not a JSON object, such as a typo in a row or an array, gives an empty object here
// and no error. The parser then sees no contentType, so a mistyped row fails with "Unknown
// contentType: " instead of the message it was written for.
QJsonObject body(const char* text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

// Selects the parsers a row goes through. Common stops after the shared keys and collects them in
// the PdfRequest; the other three go on to the keys of their own request type.
enum class Family { Common, Pdf, Xml, Timestamp };

struct Case {
    // Also becomes the gtest name suffix, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char* name;
    Family family;
    const char* json;
    const char* error;  // nullptr: accepted
    // Called for accepted bodies only, which is why rejected rows pass nullptr. An accepted row
    // must supply a function, because calling an empty std::function throws.
    std::function<void(const PdfRequest&, const XmlRequest&, const TimestampRequest&)> check;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// Without it a failing row would be printed as raw bytes.
void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

// Fills the one record that belongs to the family and leaves the other two untouched; all three
// are passed so that every row's check can have the same signature. Returns 1 when accepted and
// -300 when rejected.
int parse(Family family, const QJsonObject& json, SigningResult& failure, PdfRequest& pdf, XmlRequest& xml,
          TimestampRequest& ts)
{
    switch (family) {
        case Family::Common:
            return RequestParser::parseCommon(json, failure, pdf);
        case Family::Pdf:
            // The family keys are read only after the common ones were accepted, so a failure in
            // the first step keeps its own message. Any result of that step other than 1 is turned
            // into -300 here.
            return RequestParser::parseCommon(json, failure, pdf) == 1 ? RequestParser::parsePdfKeys(json, failure, pdf)
                                                                       : -300;
        case Family::Xml:
            return RequestParser::parseCommon(json, failure, xml) == 1 ? RequestParser::parseXmlKeys(json, failure, xml)
                                                                       : -300;
        case Family::Timestamp:
            return RequestParser::parseCommon(json, failure, ts) == 1
                       ? RequestParser::parseTimestampKeys(json, failure, ts)
                       : -300;
    }
    // Reached only with a value outside the enumeration. 0 is neither 1 nor -300, so such a row
    // fails whichever outcome it expects.
    return 0;
}

const std::vector<Case>& cases()
{
    // Built once, on the first call, so the table does not depend on the initialization order of
    // globals in other translation units.
    static const std::vector<Case> table = {
        {"FilesWithEverything", Family::Common,
         R"({"contentType":"files","files":["/a.pdf","/b.pdf"],"options":["VAXEL_OPTION_SHOW_DLG",
            "VAXEL_OPTION_RETURN_CMS","VAXEL_OPTION_SEARCH_CNOUOE"],"lang":"VAXEL_LANG_DANISH",
            "sigId":["s1"],"CAs":["CA one"],"saveFileNames":["/out.pdf"],"displayMessage":"Pick one",
            "bytes":["ignored"],"extra":1})",
         nullptr,
         [](const PdfRequest& r, const XmlRequest&, const TimestampRequest&) {
             // The name "files" is stored as 0 and "bytes" as 1, as the next row shows.
             EXPECT_EQ(r.contentType, 0);
             EXPECT_EQ(r.files, (std::vector<std::string>{"/a.pdf", "/b.pdf"}));
             // The body also has a "bytes" array, but with contentType "files" it is not taken
             // over. The unknown key "extra" does not cause a rejection either.
             EXPECT_TRUE(r.bytes.empty());
             // Three option names become three numbers. A set holds them, so the order and any
             // repetition in the body are lost.
             EXPECT_EQ(r.options, (std::set<int>{10, 46, 72}));
             EXPECT_EQ(r.language, 2);
             EXPECT_EQ(r.sigId.front(), "s1");
             EXPECT_EQ(r.CAs.front(), "CA one");
             EXPECT_EQ(r.saveFileNames.front(), "/out.pdf");
             EXPECT_EQ(r.displayMessage, "Pick one");
         }},
        {"BytesEmptyArrayPasses", Family::Common, R"({"contentType":"bytes","bytes":[],"sigId":null,"options":"x"})",
         nullptr,
         [](const PdfRequest& r, const XmlRequest&, const TimestampRequest&) {
             EXPECT_EQ(r.contentType, 1);
             // An empty array is accepted, while a missing one is rejected in BytesMissing. This
             // row also shows that a null sigId counts as absent, though a string is refused in
             // SigIdString, and that "options" given as a string reads as no options.
             EXPECT_TRUE(r.bytes.empty());
             EXPECT_TRUE(r.options.empty());
         }},
        {"MissingContentType", Family::Common, R"({"files":[]})", "Unknown contentType: ", nullptr},
        {"OtherContentType", Family::Common, R"({"contentType":"url"})", "Unknown contentType: url", nullptr},
        {"FilesNotArray", Family::Common, R"({"contentType":"files","files":"a.pdf"})",
         "Files array is empty or undefined.", nullptr},
        {"BytesMissing", Family::Common, R"({"contentType":"bytes"})", "Bytes array is empty or undefined.", nullptr},
        {"UnknownOption", Family::Common, R"({"contentType":"files","files":[],"options":["VAXEL_OPTION_SHOW_DLG",
            "vaxel_option_pades"]})",
         "Unknown option: vaxel_option_pades", nullptr},
        {"NumericLanguage", Family::Common, R"({"contentType":"files","files":[],"lang":2})",
         "Unknown language: ", nullptr},
        {"UnknownLanguage", Family::Common, R"({"contentType":"files","files":[],"lang":"VAXEL_LANG_GERMAN"})",
         "Unknown language: VAXEL_LANG_GERMAN", nullptr},
        {"SigIdString", Family::Common, R"({"contentType":"files","files":[],"sigId":"s1"})", "sigId must be an array.",
         nullptr},
        {"CertificateFilters", Family::Common,
         R"({"contentType":"files","files":[],"certificates":[{"certHash":"aa","certHashB64":"ChuqAQ==",
            "serialNumber":"01 02","subject":"S","subjectDN":"CN=S","issuer":"I","issuerDN":"CN=I","status":"1111",
            "error":-16,"certStore":"VAXEL_STORE_NSS","certificate":"MIIB"},{"certStore":""},7]})",
         nullptr,
         [](const PdfRequest& r, const XmlRequest&, const TimestampRequest&) {
             // The third array element is the number 7. It still yields an entry instead of being
             // skipped, so positions match those in the body.
             ASSERT_EQ(r.certificates.size(), 3u);
             const CertificateInfo& c = r.certificates[0];
             // "ChuqAQ==" decodes to the bytes 0a 1b aa 01, which replace the "aa" given as
             // certHash. QJsonObject keeps its keys sorted, so the order in the body's text has no
             // influence.
             EXPECT_EQ(c.certHash, "0a 1b aa 01");  // "certHashB64" comes after "certHash"
             EXPECT_EQ(c.serialNumber, "01 02");
             EXPECT_EQ(c.subjectDN, "CN=S");
             EXPECT_EQ(c.issuerDN, "CN=I");
             EXPECT_EQ(c.status, "1111");
             EXPECT_EQ(c.error, -16);
             EXPECT_EQ(c.certStore, 3);
             EXPECT_EQ(c.certificate, "MIIB");
             // An empty store name means 0 and is accepted; a name that is not known rejects the
             // whole request, as in UnknownCertStore.
             EXPECT_EQ(r.certificates[1].certStore, 0);
             EXPECT_EQ(r.certificates[2].subject, "");  // a number reads as an empty filter
         }},
        {"UnknownCertStore", Family::Common,
         R"({"contentType":"files","files":[],"certificates":[{"certStore":"VAXEL_STORE_PKCS11"}]})",
         "Unknown cert store: VAXEL_STORE_PKCS11", nullptr},
        {"UnknownCertificateKey", Family::Common,
         R"({"contentType":"files","files":[],"certificates":[{"thumbprint":"aa"}]})",
         "unknown field in certificate object: thumbprint", nullptr},
        {"PdfKeysAndVisuals", Family::Pdf,
         R"({"contentType":"files","files":["/a.pdf"],"reason":"R","location":"L","contact":"C","TSAServer":"http://t",
            "visual":{"page":0,"posX":12.9,"posY":-12.9,"width":100,"height":50,"rgb":16777215,
                      "images":[7,{"image":"/9j/","scaleX":50.5}],
                      "texts":[{"text":"${CN}","fontSize":10.5,"fontFace":"Arial","fontFlags":["BoldFont","UnderlineFont"]}]},
            "visuals":[{"page":2},{}]})",
         nullptr,
         [](const PdfRequest& r, const XmlRequest&, const TimestampRequest&) {
             EXPECT_EQ(r.reason, "R");
             EXPECT_EQ(r.location, "L");
             EXPECT_EQ(r.contact, "C");
             EXPECT_EQ(r.TSAServer, "http://t");
             // "visual" and "visuals" may be given together: the single one comes first, then the
             // two of the array, which makes three.
             ASSERT_EQ(r.visuals.size(), 3u);
             const VisualRepresentation& v = r.visuals[0];
             // A page given as 0 becomes 1, whereas 2 is kept and a missing page stays 0, so a
             // given 0 and no page at all remain distinguishable.
             EXPECT_EQ(v.page, 1);
             EXPECT_EQ(v.posX, 12);
             // Coordinates are cut towards zero: -12.9 gives -12, where rounding down would give
             // -13.
             EXPECT_EQ(v.posY, -12);
             EXPECT_EQ(v.width, 100);
             EXPECT_EQ(v.rgb, 16777215);
             ASSERT_EQ(v.images.size(), 2u);
             // The first image is the number 7, not an object. It is kept as an entry with its
             // initial values, hence the scale of 100.
             EXPECT_EQ(v.images[0].scaleX, 100);
             EXPECT_EQ(v.images[1].image, "/9j/");
             // The scale is cut like a coordinate, 50.5 to 50, unlike fontSize below, where a
             // fraction is not accepted as a number.
             EXPECT_EQ(v.images[1].scaleX, 50);
             ASSERT_EQ(v.texts.size(), 1u);
             EXPECT_EQ(v.texts[0].fontSize, 0);  // a fractional integer reads as 0
             // Flag names become numbers in a set. They are case-sensitive: "boldfont" is rejected
             // in UnknownFontFlag.
             EXPECT_EQ(v.texts[0].fontFlags, (std::set<int>{1, 4}));
             EXPECT_EQ(r.visuals[1].page, 2);
             EXPECT_EQ(r.visuals[2].page, 0);  // no "page": stays 0
         }},
        {"VisualsNotArray", Family::Pdf, R"({"contentType":"files","files":[],"visuals":{}})",
         "Visuals property must be an array.", nullptr},
        {"UnknownVisualKey", Family::Pdf, R"({"contentType":"files","files":[],"visual":{"colour":1}})",
         "Unknown field in VisualRep object: colour", nullptr},
        {"ImagesNotArray", Family::Pdf, R"({"contentType":"files","files":[],"visual":{"images":{}}})",
         "Unknown field in VisualRep object: images", nullptr},
        {"UnknownImageKey", Family::Pdf, R"({"contentType":"files","files":[],"visual":{"images":[{"png":""}]}})",
         "Unknown field in Image object: png", nullptr},
        {"FontFlagsString", Family::Pdf,
         R"({"contentType":"files","files":[],"visual":{"texts":[{"fontFlags":"BoldFont"}]}})",
         "Unknown field in Text object: fontFlags", nullptr},
        {"UnknownFontFlag", Family::Pdf,
         R"({"contentType":"files","files":[],"visual":{"texts":[{"fontFlags":["boldfont"]}]}})",
         "Unknown font flag: boldfont", nullptr},
        {"XmlKeys", Family::Xml,
         R"({"contentType":"bytes","bytes":["PGEvPg=="],"URIId":["#a"],"xmlNodePaths":["/a"],
            "sigPlacementPaths":["/a/b"],"references":["r1","r2"],"IdAttributeName":"ID","hmacPassword":"k"})",
         nullptr,
         [](const PdfRequest&, const XmlRequest& r, const TimestampRequest&) {
             // The content stays Base64 text in the record; parsing does not decode it.
             EXPECT_EQ(r.bytes.front(), "PGEvPg==");
             EXPECT_EQ(r.URIId.front(), "#a");
             EXPECT_EQ(r.xmlNodePaths.front(), "/a");
             EXPECT_EQ(r.sigPlacementPaths.front(), "/a/b");
             EXPECT_EQ(r.references.size(), 2u);
             EXPECT_EQ(r.IdAttributeName, "ID");
             EXPECT_EQ(r.hmacPassword, "k");
         }},
        {"UriIdNotArray", Family::Xml, R"({"contentType":"files","files":[],"URIId":"#a"})",
         "URIId must be an array: URIId", nullptr},
        {"ReferencesNotArray", Family::Xml, R"({"contentType":"files","files":[],"references":1})",
         "references must be an array: references", nullptr},
        {"TimestampKeys", Family::Timestamp,
         R"({"contentType":"files","files":[],"TSPFile":"/t.tsr","TSAServer":"http://127.0.0.1:1/","prefix":"p"})",
         nullptr,
         [](const PdfRequest&, const XmlRequest&, const TimestampRequest& r) {
             EXPECT_EQ(r.TSPFile, "/t.tsr");
             EXPECT_EQ(r.TSAServer, "http://127.0.0.1:1/");
             EXPECT_EQ(r.prefix, "p");
         }},
    };
    return table;
}

class RequestParserTest : public ::testing::TestWithParam<Case> {};

}  // namespace

TEST_P(RequestParserTest, ParsesOrRejects)
{
    const Case& c = GetParam();
    // The current language is shared by the whole process and an accepted row can change it, so
    // each row starts from the same value.
    currentLanguage = 0;
    SigningResult failure;
    PdfRequest pdf;
    XmlRequest xml;
    TimestampRequest ts;
    const int rc = parse(c.family, body(c.json), failure, pdf, xml, ts);
    if (c.error) {
        // A rejection must show in the return value, in the failure's code and in its exact
        // message, since callers may look at any of them.
        EXPECT_EQ(rc, -300);
        EXPECT_EQ(failure.error, -300);
        EXPECT_EQ(failure.errorMessage, c.error);
    } else {
        // An assertion, so that the check never indexes into a record that was only partly filled.
        // The parser's message is printed to tell why the row was refused.
        ASSERT_EQ(rc, 1) << failure.errorMessage;
        EXPECT_EQ(failure.error, 1);
        c.check(pdf, xml, ts);
    }
}

// Uses the row's name as suffix, so a single body can be run with a filter and does not move when
// rows are added.
INSTANTIATE_TEST_SUITE_P(Bodies, RequestParserTest, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(RequestParser, LanguageBecomesCurrentOnlyAfterSuccess)
{
    currentLanguage = 0;
    SigningResult failure;
    ApiRequest request;
    ASSERT_EQ(RequestParser::parseCommon(body(R"({"contentType":"files","files":[],"lang":"VAXEL_LANG_SERBIAN"})"),
                                         failure, request),
              1);
    EXPECT_EQ(request.language, 9);
    EXPECT_EQ(int(currentLanguage), 9);

    // A rejected request leaves the language of the previous one.
    ApiRequest rejected;
    // "VAXEL_LANG_DANISH" is valid and would give 2, but the numeric sigId rejects the body. The
    // current language must still be 9, so it may not be set as soon as "lang" is read.
    RequestParser::parseCommon(body(R"({"contentType":"files","files":[],"lang":"VAXEL_LANG_DANISH","sigId":1})"),
                               failure, rejected);
    EXPECT_EQ(int(currentLanguage), 9);

    // Without "lang" the GUI language is used.
    ApiRequest plain;
    RequestParser::parseCommon(body(R"({"contentType":"files","files":[]})"), failure, plain);
    EXPECT_EQ(plain.language, guiLanguage());
    // Puts back the value the test began with, for tests that run later in the same process.
    currentLanguage = 0;
}

TEST(RequestParser, NumbersAreTruncatedAndBounded)
{
    EXPECT_EQ(RequestParser::coordinate(QJsonValue(12.9)), 12);
    EXPECT_EQ(RequestParser::coordinate(QJsonValue(-12.9)), -12);
    // Values beyond int are held at its largest value. A plain cast of 1e300 would be undefined
    // behaviour.
    EXPECT_EQ(RequestParser::coordinate(QJsonValue(1e300)), 2147483647);
    EXPECT_EQ(RequestParser::coordinate(QJsonValue("5")), 0);
    EXPECT_EQ(RequestParser::integer(QJsonValue(10.5)), 0);
    EXPECT_EQ(RequestParser::integer(QJsonValue(-7.0)), -7);
    // Unlike coordinate, integer does not bound: a value that is fractional or does not fit into
    // int becomes 0.
    EXPECT_EQ(RequestParser::integer(QJsonValue(1e12)), 0);
}

TEST(RequestParser, UnknownFieldCheck)
{
    SigningResult failure;
    // Returns 1 when each key of the object is in the given list. Otherwise the message names the
    // key and the place passed as third argument, here "z" and "root".
    EXPECT_EQ(RequestParser::checkUnknownFields(body(R"({"a":1,"b":2})"), {"a", "b"}, "root", failure), 1);
    EXPECT_EQ(RequestParser::checkUnknownFields(body(R"({"a":1,"z":2})"), {"a"}, "root", failure), -300);
    EXPECT_EQ(failure.errorMessage, "unknown field: z in root");
}
