// The XML time-stamp protocol's messages and time texts, and the XAdES document wrapper and
// iterators they are read with.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <set>
#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>

#include "TestEnv.h"
#include "XmlSigFixture.h"
#include "crypto/BoundedDomParser.h"
#include "signing/SigningResult.h"
#include "xmlsig/XMLChText.h"
#include "xmlsig/XMLTimeStampException.h"
#include "xmlsig/XadesChildIterator.h"
#include "xmlsig/XadesContext.h"
#include "xmlsig/XadesDocument.h"
#include "xmlsig/XadesException.h"
#include "xmlsig/XadesSiblingIterator.h"
#include "xmlsig/XmlContext.h"
#include "xmlsig/XmlNames.h"
#include "xmlsig/XmlStatusInfo.h"
#include "xmlsig/XmlTimeStampAccuracy.h"
#include "xmlsig/XmlTimeStampDigest.h"
#include "xmlsig/XmlTimeStampInfo.h"
#include "xmlsig/XmlTimeStampRequest.h"
#include "xmlsig/XmlTimeStampResponse.h"
#include "xmlsig/XmlTimeText.h"

using namespace xercesc;

namespace {

// Starts with a space so that it can be appended directly to an element name, as in "<ts:Digest" +
// ns + ">".
const std::string ns =
    std::string(" xmlns:ts=\"") + XmlNames::timeStampProtocol + "\" xmlns:ds=\"" + XmlNames::dsig + "\"";
// Declares no namespaces itself, so it can only be used inside an element that carries ns. The
// value AAECAw== decodes to the bytes 0, 1, 2, 3, which the field test compares.
const std::string digestXml =
    "<ts:Digest><ds:DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/>"
    "<ds:DigestValue>AAECAw==</ds:DigestValue></ts:Digest>";

// A parsed document for the readers.
struct Doc {
    // The parser is a member because the tree belongs to it: elements from root() and document()
    // may be used only while this Doc exists.
    BoundedDomParser parser;
    // The ASSERT macros cannot be used in a constructor, so a failed parse is reported with its
    // message and the XML, and the test carries on.
    explicit Doc(const std::string& xml)
    {
        XmlRequest request;
        XmlContext context(request);
        SigningResult result;
        EXPECT_TRUE(context.parseXML(parser, "XML:" + xml, 1, result)) << result.errorMessage << "\n" << xml;
    }
    DOMElement* root() { return parser.getDocument()->getDocumentElement(); }
    DOMDocument* document() { return parser.getDocument(); }
};

// The text a reader throws, "" when it does not throw.
std::string thrown(const std::function<void()>& read)
{
    // The readers throw two kinds of thing. The "C string: " mark keeps them apart, so the table
    // checks the thrown type as well as the text. Any other exception passes through and fails the
    // test.
    try {
        read();
    } catch (const XMLTimeStampException& e) {
        return e.message();
    } catch (const char* text) {
        return std::string("C string: ") + text;
    }
    return "";
}

// Only the outer element declares the prefixes, so the inner text can use ts: and ds: freely.
std::string infoXml(const std::string& inner)
{
    return "<ts:TimeStampInfo" + ns + ">" + inner + "</ts:TimeStampInfo>";
}

}  // namespace

// Each row holds one document and the letter of the reader that loads it. An empty expected text
// means that the reader must accept the document.
TEST(XmlTimeStampProtocol, ReadersReportEachProblemWithItsText)
{
    // Xerces has to be initialised before a parser is created, so this comes ahead of the first
    // Doc in each test.
    XmlSigFixture::startLibrary();
    const std::string creation = "<ts:CreationTime>2024-03-04T09:05:01Z</ts:CreationTime>";
    // With digestXml these are the three parts an info record must have. The info rows leave out
    // or spoil one thing at a time, so the text thrown can only be about that.
    const std::string policy = "<ts:Policy id=\"1.2.3\"/>";
    struct Case {
        const char* what;
        std::string xml;
        char reader;  // d digest, i info, s status, q request, r response
        std::string text;
    };
    // An empty status attribute counts as a missing one. A granted response must have both a
    // signature and an info record, while a rejection reads without either. The last row shows
    // that the info is searched for at any depth, even inside the signature's Object.
    const Case cases[] = {
        {"no DigestMethod", "<ts:Digest" + ns + "><ds:DigestValue>AA==</ds:DigestValue></ts:Digest>", 'd',
         "Missing element 'DigestMethod'"},
        {"no Algorithm", "<ts:Digest" + ns + "><ds:DigestMethod/><ds:DigestValue>AA==</ds:DigestValue></ts:Digest>",
         'd', "Element 'DigestMethod' has no 'Algorithm' attribute"},
        {"no DigestValue", "<ts:Digest" + ns + "><ds:DigestMethod Algorithm=\"x\"/></ts:Digest>", 'd',
         "Missing element 'DigestValue'"},
        {"empty DigestValue", "<ts:Digest" + ns + "><ds:DigestMethod Algorithm=\"x\"/><ds:DigestValue/></ts:Digest>",
         'd', "Empty element 'DigestValue'"},
        {"DigestValue no Base64",
         "<ts:Digest" + ns + "><ds:DigestMethod Algorithm=\"x\"/><ds:DigestValue>#!</ds:DigestValue></ts:Digest>", 'd',
         "Cannot decode 'DigestValue' as base64: "},
        {"info without policy", infoXml(digestXml + creation), 'i', "Missing element 'policy'"},
        {"policy without id", infoXml("<ts:Policy/>" + digestXml + creation), 'i',
         "Element 'Policy' has no 'id' attribute"},
        {"info without digest", infoXml(policy + creation), 'i', "Missing element 'Digest'"},
        {"serial with a letter", infoXml(policy + digestXml + "<ts:SerialNumber>12a</ts:SerialNumber>" + creation), 'i',
         "Cannot parse element 'SerialNumber' as integer"},
        {"no creation time", infoXml(policy + digestXml), 'i', "Missing element 'CreationTime'"},
        {"empty creation time", infoXml(policy + digestXml + "<ts:CreationTime/>"), 'i',
         "Empty element 'CreationTime'"},
        {"nonce not a number", infoXml(policy + digestXml + creation + "<ts:Nonce>x1</ts:Nonce>"), 'i',
         "Cannot parse element 'Nonce' as integer"},
        {"status without status", "<ts:StatusInfo" + ns + "/>", 's',
         "C string: Element 'StatusInfo' has no 'status' attribute"},
        {"status empty", "<ts:StatusInfo" + ns + " status=\"\"/>", 's',
         "C string: Element 'StatusInfo' has no 'status' attribute"},
        {"request without digest", "<ts:TimeStampRequest" + ns + "/>", 'q', "Missing element 'Digest'"},
        {"request nonce",
         "<ts:TimeStampRequest" + ns + ">" + digestXml + "<ts:Nonce>1.5</ts:Nonce></ts:TimeStampRequest>", 'q',
         "Cannot parse element 'Nonce' as integer"},
        {"response other namespace", "<TimeStampResponse/>", 'r', "Namespace wrong"},
        {"response other element", "<ts:Other" + ns + "/>", 'r', "Expecting element 'TimeStampResponse' missing"},
        {"response without status", "<ts:TimeStampResponse" + ns + "/>", 'r', "Missing element 'StatusInfo'"},
        {"granted without signature",
         "<ts:TimeStampResponse" + ns + "><ts:StatusInfo status=\"granted\"/>" +
             infoXml(policy + digestXml + creation) + "</ts:TimeStampResponse>",
         'r', "Missing element 'Signature'"},
        {"granted without info",
         "<ts:TimeStampResponse" + ns + "><ts:StatusInfo status=\"granted\"/><ds:Signature/></ts:TimeStampResponse>",
         'r', "Missing element 'TimeStampInfo'"},
        {"refusal without signature reads",
         "<ts:TimeStampResponse" + ns + "><ts:StatusInfo status=\"rejection\"/></ts:TimeStampResponse>", 'r', ""},
        {"info found deep inside",
         "<ts:TimeStampResponse" + ns +
             "><ts:StatusInfo status=\"grantedWithModifications\"/><ds:Signature><ds:Object>" +
             infoXml(policy + digestXml + creation) + "</ds:Object></ds:Signature></ts:TimeStampResponse>",
         'r', ""},
    };
    for (const Case& c : cases) {
        Doc doc(c.xml);
        std::string text;
        switch (c.reader) {
            case 'd':
                text = thrown([&] { XmlTimeStampDigest().Load(doc.root()); });
                break;
            case 'i':
                text = thrown([&] { XmlTimeStampInfo().Load(doc.root()); });
                break;
            case 's':
                text = thrown([&] { XmlStatusInfo().Load(doc.root()); });
                break;
            case 'q':
                text = thrown([&] { XmlTimeStampRequest().Load(doc.root()); });
                break;
            // Stands for 'r', the only letter left in the table.
            default:
                text = thrown([&] { XmlTimeStampResponse().Load(doc.root()); });
        }
        EXPECT_EQ(text, c.text) << c.what;
    }
    // The exception keeps at most 98 characters of its text: 150 go in and 98 come out. The
    // expected texts in the table are all shorter, so none of them is cut.
    EXPECT_EQ(XMLTimeStampException(std::string(150, 'x')).message(), std::string(98, 'x'));
}

// The fields are given out of order, with the serial number nested in a foreign element, to show
// that the reader goes by name and not by position. The writer, by contrast, must follow a fixed
// order.
TEST(XmlTimeStampProtocol, InfoFieldsAreReadAnywhereBelowAndWrittenInOrder)
{
    XmlSigFixture::startLibrary();
    Doc doc(infoXml(
        "<ts:Nonce>0042</ts:Nonce><ts:Ordering>TRUE</ts:Ordering><ts:Accuracy milliseconds=\"250\"/>"
        "<ts:CreationTime>2024-03-04T09:05:01.999Z</ts:CreationTime><x><ts:SerialNumber>007</ts:SerialNumber></x>" +
        digestXml + "<ts:Policy id=\"1.2.3\"/>"));
    XmlTimeStampInfo info;
    info.Load(doc.root());
    EXPECT_EQ(info.policy(), "1.2.3");
    // Serial number and nonce are kept as text, so leading zeros survive. A nonce turned into a
    // number and back would come out as 42 and no longer equal 0042.
    EXPECT_EQ(info.serialNumber(), "007");
    EXPECT_EQ(info.nonce(), "0042");
    EXPECT_TRUE(info.ordering());
    ASSERT_NE(info.accuracy(), nullptr);
    // Only milliseconds is given in the XML; the parts that are absent read as 0.
    EXPECT_EQ(info.accuracy()->seconds(), 0);
    EXPECT_EQ(info.accuracy()->milliseconds(), 250);
    EXPECT_EQ(info.accuracy()->microseconds(), 0);
    ASSERT_NE(info.digest(), nullptr);
    EXPECT_EQ(info.digest()->bytes(), (std::vector<unsigned char>{0, 1, 2, 3}));
    EXPECT_EQ(info.digest()->hashType(), 4);
    // The fraction is cut off and not rounded: 09:05:01.999 stays 09:05:01.
    EXPECT_EQ(formatXmlTime(info.creationTime()), "2024-03-04T09:05:01Z");
    EXPECT_EQ(formatUtcTime(info.creationTime()), "2024-03-04 09:05:01 UTC");

    // Ordering: "true" in any case or "1"; anything else is false.
    for (const auto& [text, expected] : {std::pair{"1", true}, {"tRuE", true}, {"yes", false}, {"", false}}) {
        // The creation time "x" is accepted here because loading only demands that the element is
        // not empty. The time then stays zeroed, and since the formatter adds 1900 to the year and
        // 1 to the month but nothing to the day, it prints as 1900-01-00.
        Doc ordering(infoXml("<ts:Policy id=\"p\"/>" + digestXml + "<ts:CreationTime>x</ts:CreationTime><ts:Ordering>" +
                             text + "</ts:Ordering>"));
        XmlTimeStampInfo read;
        read.Load(ordering.root());
        EXPECT_EQ(read.ordering(), expected) << text;
        // A creation time without a date is the zero time.
        EXPECT_EQ(formatUtcTime(read.creationTime()), "1900-01-00 00:00:00 UTC");
    }

    // Written and read back: the same record.
    DOMElement* written = info.ToElement(doc.document());
    std::string text;
    // The element was created by doc's document and belongs to it, so it is not deleted here and
    // doc must outlive its use.
    XmlContext::writeOutput(written, nullptr, text);
    EXPECT_NE(text.find("<ts:TimeStampInfo xmlns:ts="), std::string::npos) << text;
    EXPECT_LT(text.find("ts:Policy"), text.find("ts:Digest"));
    EXPECT_LT(text.find("ts:Digest"), text.find("ts:SerialNumber"));
    EXPECT_LT(text.find("ts:CreationTime"), text.find("ts:Accuracy"));
    EXPECT_LT(text.find("ts:Ordering"), text.find("ts:Nonce"));
    // One non-zero part is enough to have seconds written as 0 beside it, while microseconds is
    // left out. With every part 0, as in the default accuracy below, no attribute appears.
    EXPECT_NE(text.find("<ts:Accuracy milliseconds=\"250\" seconds=\"0\"/>"), std::string::npos) << text;
    const size_t declarationEnd = text.find("?>");
    // The check for npos is needed because npos + 2 would wrap around to 1 and cut off the first
    // character of a text without a declaration.
    Doc again(declarationEnd == std::string::npos ? text : text.substr(declarationEnd + 2));
    XmlTimeStampInfo back;
    back.Load(again.root());
    EXPECT_EQ(back.serialNumber(), "007");
    EXPECT_EQ(back.nonce(), "0042");
    EXPECT_EQ(formatXmlTime(back.creationTime()), "2024-03-04T09:05:01Z");

    // A default accuracy writes no attribute at all.
    std::string accuracy;
    XmlContext::writeOutput(XmlTimeStampAccuracy().ToElement(doc.document()), nullptr, accuracy);
    EXPECT_NE(accuracy.find("<ts:Accuracy xmlns:ts=\"" + std::string(XmlNames::timeStampProtocol) + "\"/>"),
              std::string::npos)
        << accuracy;
}

TEST(XmlTimeStampProtocol, MessagesRoundTrip)
{
    XmlSigFixture::startLibrary();
    // Serves only as the document that creates the elements; its own content does not matter.
    Doc doc("<root/>");
    // Five bytes fit none of the hash types used below, so this also shows that a request takes
    // the digest as given without checking its length.
    const unsigned char digest[] = {9, 8, 7, 6, 5};
    struct HashCase {
        int hashType;
        const char* uri;
    };
    for (const HashCase& h :
         {HashCase{1, "http://www.w3.org/2000/09/xmldsig#sha1"}, HashCase{3, "http://www.w3.org/2000/09/xmldsig#sha1"},
          HashCase{4, "http://www.w3.org/2001/04/xmlenc#sha256"},
          HashCase{5, "http://www.w3.org/2001/04/xmldsig-more#sha384"},
          HashCase{6, "http://www.w3.org/2001/04/xmlenc#sha512"}}) {
        XmlTimeStampRequest request(digest, sizeof digest, h.hashType);
        EXPECT_EQ(request.digest().algorithm(), h.uri);
        // Returns 0 for a match, in the manner of strcmp.
        EXPECT_EQ(request.digest().isAlgorithm(h.uri), 0);
        // Types 1 and 3 share the SHA-1 URI. The type is worked out from the URI, so a request
        // made with 3 reports 1.
        EXPECT_EQ(request.digest().hashType(), h.hashType == 3 ? 1 : h.hashType);
    }
    XmlTimeStampRequest request(digest, sizeof digest, 4);
    request.setPolicy("1.2.3.4");
    // GenerateNonce both stores the nonce in the request and returns it, which is why the message
    // read back must carry the same text.
    const std::string nonce = request.GenerateNonce();
    XmlTimeStampRequest read;
    // The element tree is loaded directly, without being written to text and parsed in between.
    read.Load(request.ToElement(doc.document()));
    EXPECT_EQ(read.policy(), "1.2.3.4");
    EXPECT_EQ(read.nonce(), nonce);
    EXPECT_EQ(read.digest().bytes(), std::vector<unsigned char>(digest, digest + sizeof digest));
    // The bytes 9, 8, 7 encode to CQgH, and the remaining 6, 5 to BgU with one '=' of padding.
    EXPECT_EQ(read.digest().value(), "CQgHBgU=");

    // Nonces: 2 to 10 decimal digits, from a random source.
    std::set<std::string> nonces;
    for (int i = 0; i < 50; ++i) {
        const std::string n = XmlTimeStampRequest().GenerateNonce();
        EXPECT_GE(n.size(), 2u);
        EXPECT_LE(n.size(), 10u);
        EXPECT_EQ(n.find_first_not_of("0123456789"), std::string::npos) << n;
        nonces.insert(n);
    }
    // The set keeps distinct values only. More than 45 of 50 leaves room for a few chance repeats,
    // but a constant or barely varying source fails.
    EXPECT_GT(nonces.size(), 45u);

    XmlStatusInfo status("rejection");
    status.setStatusText("no");
    status.setFailureInfo("badAlg");
    XmlTimeStampResponse response(status);
    XmlTimeStampResponse back;
    back.Load(response.ToElement(doc.document()));
    EXPECT_EQ(back.statusInfo().status(), "rejection");
    EXPECT_EQ(back.statusInfo().statusText(), "no");
    EXPECT_EQ(back.statusInfo().failureInfo(), "badAlg");
    // A rejected response loads without info or signature and reports both as null, so callers
    // must test the pointers before use.
    EXPECT_EQ(back.timeStampInfo(), nullptr);
    EXPECT_EQ(back.signature(), nullptr);
}

TEST(XmlTimeStampProtocol, TimesAreUtcTexts)
{
    std::tm time{};
    parseXmlTime("2024-12-31T23:59:58.123456+02:00", time);
    // Neither the fraction nor the offset is applied: 23:59:58+02:00 is read as 23:59:58Z and not
    // as 21:59:58Z. The parser takes the digits as UTC whatever follows them.
    EXPECT_EQ(formatXmlTime(time), "2024-12-31T23:59:58Z");
    // The formatted lengths are fixed: 10 for the date, 1 for the separator and 8 for the time,
    // then 1 for "Z" or 4 for " UTC".
    EXPECT_EQ(formatXmlTime(time).size(), 20u);
    EXPECT_EQ(formatUtcTime(time), "2024-12-31 23:59:58 UTC");
    EXPECT_EQ(formatUtcTime(time).size(), 23u);

    // Compared as UTC whatever the local zone: an hour ahead is in the future, an hour ago not.
    for (const char* zone : {"UTC", "America/New_York", "Asia/Kolkata", "Pacific/Kiritimati"}) {
        // The zones lie on both sides of UTC by more than the hour tested. If the time were taken
        // as local, an hour ago in New York would land some hours in the future, and an hour ahead
        // in Kiritimati, at UTC+14, would be 13 hours past.
        setenv("TZ", zone, 1);
        tzset();
        for (const auto& [offset, future] : {std::pair{3600, true}, {-3600, false}}) {
            const std::time_t at = std::time(nullptr) + offset;
            std::tm utc{};
            gmtime_r(&at, &utc);
            std::tm read{};
            // Going through the text leaves only the date and time digits, so nothing else that
            // gmtime_r fills in can influence the comparison.
            parseXmlTime(formatXmlTime(utc), read);
            EXPECT_EQ(isFutureTime(read), future) << zone << " " << offset;
        }
    }
    // TZ belongs to the whole process, so it is removed again, and tzset makes the C library take
    // notice before other tests run.
    unsetenv("TZ");
    tzset();
}

TEST(XadesDocument, ParsesFindsSignaturesAndSerialises)
{
    XmlSigFixture::startLibrary();
    const std::string ds = XmlNames::dsig;
    const std::string twoTop = "<r xmlns:ds=\"" + ds + "\"><ds:Signature Id=\"a\"/><ds:Signature Id=\"b\"/></r>";
    // XMLTimeStamp is in a made-up namespace here and in none at all in oneTop. Both are
    // recognised, so the search goes by the local name.
    const std::string onlyStamps =
        "<r xmlns:ds=\"" + ds + "\"><x:XMLTimeStamp xmlns:x=\"urn:x\"><ds:Signature Id=\"t\"/></x:XMLTimeStamp></r>";
    const std::string oneTop = "<r xmlns:ds=\"" + ds +
                               "\"><ds:Signature Id=\"a\"/><XMLTimeStamp><ds:Signature Id=\"t\"/>" +
                               "</XMLTimeStamp></r>";
    struct Case {
        const char* what;
        std::string xml;
        const char* id;
        std::string found;  // Id of the signature found, "(none)", or "code N"
    };
    // Signatures inside an XMLTimeStamp do not count when deciding whether there is one, several
    // or none. Once an ordinary signature exists, an Id may still pick one inside a stamp. An Id
    // that matches nothing gives null, whereas having no ordinary signature throws code 14 even if
    // the Id would match.
    const Case cases[] = {
        {"one signature", oneTop, nullptr, "a"},
        {"one signature, Id of a time-stamp signature", oneTop, "t", "t"},
        {"two without Id", twoTop, nullptr, "code 1"},
        {"two with Id", twoTop, "b", "b"},
        {"two, Id of neither", twoTop, "c", "(none)"},
        {"only inside XMLTimeStamp", onlyStamps, nullptr, "code 14"},
        {"only inside XMLTimeStamp, with Id", onlyStamps, "t", "code 14"},
        {"no signature", "<r/>", nullptr, "code 14"},
    };
    for (const Case& c : cases) {
        // The context is what the document and its users share: Parse records the tree in it and
        // FindSignature the element found. A new one per row keeps a result from carrying over.
        XadesContext context(false, XmlNames::xades132);
        XadesDocument document(context);
        ASSERT_TRUE(document.Parse("XML:" + c.xml)) << c.what;
        EXPECT_EQ(context.document, document.getDocument());
        std::string found;
        try {
            DOMElement* signature = document.FindSignature(c.id);
            found = signature ? utf8Text(signature->getAttribute(XMLChText("Id"))) : "(none)";
            if (signature) {
                EXPECT_EQ(context.signatureElement, signature) << c.what;
            }
        } catch (const XAdES::Exception& e) {
            found = "code " + std::to_string(e.code);
            if (e.code == 1) {
                EXPECT_EQ(e.message, "Multiple signatures in document, Id must be specified.");
            }
        }
        EXPECT_EQ(found, c.found) << c.what;
    }

    // The same document from a file gives the same tree; a malformed one leaves no document.
    const QString path = TestEnv::writeFile(TestEnv::makeDir("xades") + "/doc.xml", QByteArray::fromStdString(oneTop));
    XadesContext context(false, XmlNames::xades132);
    XadesDocument fromFile(context);
    // Without the "XML:" prefix the argument is taken as a file path.
    ASSERT_TRUE(fromFile.Parse(path.toStdString()));
    std::string written;
    fromFile.Serialize(written);
    EXPECT_NE(written.find("<ds:Signature Id=\"a\"/>"), std::string::npos) << written;
    // Uses the same context as fromFile on purpose: a failed Parse must clear context.document,
    // even though it pointed to a good tree before.
    XadesDocument bad(context);
    EXPECT_FALSE(bad.Parse("XML:<r><unclosed></r>"));
    EXPECT_EQ(context.document, nullptr);
    // A document that defines an external entity is turned down as well, so the content of the
    // named local file does not end up in a tree.
    EXPECT_FALSE(bad.Parse("XML:<!DOCTYPE r [<!ENTITY x SYSTEM 'file:///etc/hostname'>]><r>&x;</r>"));
}

TEST(XadesIterator, FirstLooksAtTheFirstElementOnlyNextSkipsTheRest)
{
    XmlSigFixture::startLibrary();
    // The elements below r are, in order, a:other, a:x 1, b:x 2 and a:x 3, with a comment and text
    // between them. b:x has the right local name in another namespace and must be passed over.
    Doc doc(
        "<r xmlns:a=\"urn:a\"><!-- c -->text<a:other/><a:x n=\"1\"/>more<b:x xmlns:b=\"urn:b\" n=\"2\"/><a:x "
        "n=\"3\"/></r>");
    const XMLChText ns("urn:a");
    const XMLChText name("x");
    XAdES::ChildIterator children(doc.root(), ns, name);
    EXPECT_EQ(children.first(), nullptr);  // the first element is a:other
    std::string seen;
    // The null from first() does not end the iteration: next() goes on from there to later
    // matches, giving 1 and 3 and hence "13".
    for (DOMElement* e = children.next(); e; e = children.next())
        seen += utf8Text(e->getAttribute(XMLChText("n")));
    EXPECT_EQ(seen, "13");
    // After reset the iterator starts over, and next() works without a call to first().
    children.reset();
    EXPECT_EQ(utf8Text(children.next()->getAttribute(XMLChText("n"))), "1");

    XAdES::ChildIterator others(doc.root(), ns, XMLChText("other"));
    DOMElement* other = others.first();
    ASSERT_NE(other, nullptr);
    // Starts behind the given element, so other itself is not a candidate. first() succeeds here
    // because the nearest element after it is already a matching a:x.
    XAdES::SiblingIterator siblings(other, ns, name);
    DOMElement* next = siblings.first();  // comments and text between do not stop it
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(utf8Text(next->getAttribute(XMLChText("n"))), "1");
    // Skips b:x to reach the a:x numbered 3; after that nothing is left and next() returns null.
    EXPECT_EQ(utf8Text(siblings.next()->getAttribute(XMLChText("n"))), "3");
    EXPECT_EQ(siblings.next(), nullptr);
}
