// Verification of documents made to turn the verifier against its user: references to local
// files and URLs, XSLT and XPath that reach outside, signature wrapping through a repeated Id,
// XAdES properties that name another certificate, and documents above the size limit. The
// corpus comes from tests/fixtures/hostile/make_xml_corpus.py; xmlsec1, restricted to the
// document itself, must agree where it judges the same thing. Each case prints one line.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <iostream>

#include "MeasuredRun.h"
#include "TestEnv.h"
#include "XmlSigFixture.h"
#include "signing/BrevantaLib.h"
#include "signing/NameTables.h"
#include "signing/SigningResult.h"
#include "signing/TrustLists.h"
#include "xmlsig/ReferenceSources.h"
#include "xmlsig/XmlContext.h"
#include "xmlsig/XmlNames.h"

namespace {

SigningResult verifyFile(const QString& path)
{
    XmlRequest request;
    request.contentType = 0;
    request.files = {path.toStdString()};
    XmlContext context(request);
    return context.verifyX(BrevantaLib::defaultPlatform());
}

// The code a case is judged by: a signature's own, or the document's when it was refused as
// a whole.
int codeOf(const SigningResult& result)
{
    return result.signatures.empty() ? result.error : result.signatures[0].error;
}

struct CorpusCase {
    QString name;
    int expected = 0;
    QString xmlsec1;  // "valid", "invalid" or "-"
};

class HostileXml : public ::testing::Test {
protected:
    void SetUp() override
    {
        XmlSigFixture::populate(pki, false);
        dir = TestEnv::makeDir("hostile");
        secret = TestEnv::writeFile(dir + "/private/secret.txt", "account 12345\n");
    }

    // Writes the corpus for the server's URL; the cases of cases.tsv.
    std::vector<CorpusCase> makeCorpus(const QString& url)
    {
        QByteArray out, err;
        const int rc = TestEnv::run("/usr/bin/python3",
                                    {QString(ZENTREL_SOURCE_DIR) + "/tests/fixtures/hostile/make_xml_corpus.py",
                                     dir + "/corpus", pki.key("rsa"), pki.cert("rsa"), pki.cert("ec"), url, secret},
                                    &out, 120000, &err);
        EXPECT_EQ(rc, 0) << err.toStdString();
        std::vector<CorpusCase> cases;
        for (const QByteArray& line : TestEnv::readFile(dir + "/corpus/cases.tsv").split('\n')) {
            const QList<QByteArray> fields = line.split('\t');
            if (fields.size() == 3)
                cases.push_back({QString::fromUtf8(fields[0]), fields[1].toInt(), QString::fromUtf8(fields[2])});
        }
        return cases;
    }

    QString corpusFile(const QString& name) const { return dir + "/corpus/" + name + ".xml"; }

    // xmlsec1's verdict when it may read nothing but the document.
    bool xmlsec1Verifies(const QString& file)
    {
        return TestEnv::run("xmlsec1", {"--verify", "--enabled-reference-uris", "empty,same-doc", "--trusted-pem",
                                        pki.cert("root"), "--untrusted-pem", pki.cert("rsa"), "--id-attr:Id", "payment",
                                        "--id-attr:Id", "Object", "--id-attr:Id",
                                        QString(XmlNames::xades132) + ":SignedProperties", file}) == 0;
    }

    XmlSigFixture::Pki pki;
    QString dir;
    QString secret;
};

}  // namespace

TEST_F(HostileXml, EachCaseGetsItsVerdictAndNothingOutsideIsRead)
{
    XmlSigFixture::HttpFolder server(dir);
    ASSERT_TRUE(server.running());
    const std::vector<CorpusCase> cases = makeCorpus(server.url("").chopped(1));
    ASSERT_GE(cases.size(), 10u);

    int agreed = 0;
    std::map<QString, std::string> messages;
    for (const CorpusCase& c : cases) {
        const SigningResult result = verifyFile(corpusFile(c.name));
        const int ours = codeOf(result);
        messages[c.name] = result.signatures.empty()
                               ? result.errorMessage
                               : result.errorMessage + "|" + std::to_string(result.signatures[0].error);
        QString theirs = "-";
        if (c.xmlsec1 != "-") {
            theirs = xmlsec1Verifies(corpusFile(c.name)) ? "valid" : "invalid";
            EXPECT_EQ(theirs, c.xmlsec1) << c.name.toStdString();
            EXPECT_EQ(ours == 1, theirs == "valid") << c.name.toStdString();
        }
        EXPECT_EQ(ours, c.expected) << c.name.toStdString() << ": " << result.errorMessage;
        if (ours != 1) {
            EXPECT_NE(result.error, 1) << c.name.toStdString();
            if (!result.signatures.empty()) {
                EXPECT_EQ(result.signatures[0].status[2], '0') << c.name.toStdString();
            }
        }
        agreed += ours == c.expected ? 1 : 0;
        std::cout << "hostile-xml " << c.name.toStdString() << ": ours " << ours << " (expected " << c.expected
                  << "), xmlsec1 " << theirs.toStdString() << (ours == c.expected ? "  ok" : "  FAILED") << std::endl;
    }
    std::cout << "hostile-xml summary: " << agreed << " of " << cases.size() << " cases as expected" << std::endl;

    // A file that exists and one that does not answer alike but for the URI they name: no
    // oracle on the file system.
    const QRegularExpression uri("\"[^\"]*\"");
    EXPECT_EQ(QString::fromStdString(messages["external-file"]).replace(uri, "URI"),
              QString::fromStdString(messages["external-missing-file"]).replace(uri, "URI"));
    EXPECT_NE(messages["external-file"].find("The document was refused: the Reference URI"), std::string::npos)
        << messages["external-file"];
    // Neither the references, the KeyInfo, the stylesheet nor the XPath reached the server.
    EXPECT_EQ(server.requests(), QStringList());

    // A folder the deployment lists is read: the signed local file then verifies.
    addAllowedReferenceSource(QFileInfo(secret).absolutePath().toStdString());
    const SigningResult allowed = verifyFile(corpusFile("external-file"));
    EXPECT_EQ(codeOf(allowed), 1) << allowed.errorMessage;
}

TEST_F(HostileXml, DocumentsAboveTheLimitAreRefusedBeforeParsing)
{
    const QString ini = TestEnv::makeDir("hostile-ini");
    TestEnv::writeFile(ini + "/zentrel.ini", "[signing]\nmaxVerifiedDocumentSize=2000\n");
    const QString old = QDir::currentPath();
    QDir::setCurrent(ini);
    // Not even well-formed: the limit answers before the parser would.
    const QByteArray large = "<doc>" + QByteArray(3000, 'x');
    const QString file = TestEnv::writeFile(dir + "/large.xml", large);
    for (bool bytes : {false, true}) {
        SCOPED_TRACE(bytes ? "bytes" : "file");
        XmlRequest request;
        request.contentType = bytes ? 1 : 0;
        if (bytes)
            request.bytes = {"XML:" + large.toStdString()};
        else
            request.files = {file.toStdString()};
        XmlContext context(request);
        const SigningResult result = context.verifyX(BrevantaLib::defaultPlatform());
        EXPECT_EQ(result.error, -165) << result.errorMessage;
        EXPECT_EQ(result.errorMessage, "The document is larger than the configured verification limit");
    }
    // Below the limit the parser speaks again.
    const QString small = TestEnv::writeFile(dir + "/small.xml", "<doc>");
    EXPECT_NE(verifyFile(small).error, -165);
    QDir::setCurrent(old);
}

namespace {

using TestEnv::MeasuredRun;

MeasuredRun measuredVerifyXml(const QByteArray& body, qint64 addressSpace)
{
    return TestEnv::measuredSign("VerifyXML", body, addressSpace);
}

QByteArray verifyBody(const std::string& xml)
{
    return QJsonDocument(
               QJsonObject{{"contentType", "bytes"}, {"bytes", QJsonArray{QString::fromStdString("XML:" + xml)}}})
        .toJson(QJsonDocument::Compact);
}

// Entities nested `levels` deep, each naming the one below ten times, the lowest `leaf`; the
// document element names the highest in its content or in an attribute.
std::string nestedDeclarations(int levels, const std::string& leaf)
{
    std::string xml = "<!ENTITY l0 '" + leaf + "'>";
    for (int i = 1; i < levels; ++i) {
        xml += "<!ENTITY l" + std::to_string(i) + " '";
        for (int j = 0; j < 10; ++j)
            xml += "&l" + std::to_string(i - 1) + ";";
        xml += "'>";
    }
    return xml;
}

std::string nestedEntities(int levels, const std::string& leaf, bool inAttribute = false)
{
    const std::string top = "&l" + std::to_string(levels - 1) + ";";
    return "<!DOCTYPE r [" + nestedDeclarations(levels, leaf) +
           (inAttribute ? "]><r a='" + top + "'/>" : "]><r>" + top + "</r>");
}

// The document element's attribute `a` defaults to `defaultValue`, and so does that of each of
// `copies` child elements; `declarations` come first in the internal subset.
std::string attributeDefaults(const std::string& declarations, const std::string& defaultValue, int copies)
{
    std::string xml = "<!DOCTYPE r [" + declarations + "<!ATTLIST r a CDATA '" + defaultValue +
                      "'><!ATTLIST e a CDATA '" + defaultValue + "'>]><r>";
    for (int i = 0; i < copies; ++i)
        xml += "<e/>";
    return xml + "</r>";
}

// One entity of `length` characters that the document element names `references` times side by
// side, in its content or in an attribute.
std::string flatEntities(std::size_t length, int references, bool inAttribute)
{
    std::string refs;
    for (int i = 0; i < references; ++i)
        refs += "&e;";
    return "<!DOCTYPE r [<!ENTITY e '" + std::string(length, 'x') + "'>]>" +
           (inAttribute ? "<r a='" + refs + "'/>" : "<r>" + refs + "</r>");
}

// The address sanitizer maps terabytes of shadow memory at start: no address-space bound holds it.
constexpr bool builtWithAddressSanitizer()
{
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

// The smallest address space, in steps of `step`, within which zentrel-sign answers a document
// that verifies nothing as usual: what the program itself needs on this machine.
qint64 addressSpaceOfAnEmptyRun(qint64 step)
{
    qint64 low = 0;                 // too little
    qint64 high = qint64(4) << 30;  // enough
    while (high - low > step) {
        const qint64 middle = (low + high) / 2;
        const MeasuredRun run = measuredVerifyXml(verifyBody("<r/>"), middle);
        if (run.reply.value("error").toInt() == -9)
            high = middle;
        else
            low = middle;
    }
    return high;
}

// Parameter entities chained `levels` deep between the declarations of the internal subset,
// each naming the one below ten times (through character references, which the internal
// subset allows), the lowest `leaf`; the subset names the highest after its declarations.
std::string parameterEntityChain(int levels, const std::string& leaf)
{
    std::string xml = "<!DOCTYPE r [<!ENTITY % p0 '" + leaf + "'>";
    for (int i = 1; i < levels; ++i) {
        xml += "<!ENTITY % p" + std::to_string(i) + " '";
        for (int j = 0; j < 10; ++j)
            xml += "&#37;p" + std::to_string(i - 1) + ";";
        xml += "'>";
    }
    return xml + "%p" + std::to_string(levels - 1) + ";]><r/>";
}

// `count` attributes a0, a1, ... of element e that default to `value`.
std::string defaultList(int count, const std::string& value)
{
    std::string list = "<!ATTLIST e";
    for (int i = 0; i < count; ++i)
        list += " a" + std::to_string(i) + " CDATA '" + value + "'";
    return list + ">";
}

// Each of `copies` elements e gets `count` attributes from defaults of `value`.
std::string manyDefaults(int count, const std::string& value, int copies)
{
    std::string xml = "<!DOCTYPE r [" + defaultList(count, value) + "]><r>";
    for (int i = 0; i < copies; ++i)
        xml += "<e/>";
    return xml + "</r>";
}

// An entity of `elements` elements e (each given `count` empty defaults), which the document
// element names `references` times.
std::string defaultsOnEntityElements(int elements, int count, int references)
{
    std::string xml = "<!DOCTYPE r [" + defaultList(count, "") + "<!ENTITY m '";
    for (int i = 0; i < elements; ++i)
        xml += "<e/>";
    xml += "'>]><r>";
    for (int i = 0; i < references; ++i)
        xml += "&m;";
    return xml + "</r>";
}

// An entity of `elements` empty elements, named as often as the bound of characters allows: a
// small document whose tree takes far more memory than its text.
std::string elementsUpToTheCharacterBound(int elements)
{
    std::string content;
    for (int i = 0; i < elements; ++i)
        content += "<a/>";
    const std::size_t references = (std::size_t(4) << 20) / content.size();
    std::string xml = "<!DOCTYPE r [<!ENTITY m '" + content + "'>]><r>";
    for (std::size_t i = 0; i < references; ++i)
        xml += "&m;";
    return xml + "</r>";
}

}  // namespace

// Documents from outside that would turn a few kilobytes into gigabytes are refused as
// unparsable (-7) with their reason, and the verifier's memory stays near that of a run that
// verifies nothing, under an address-space bound well above the verifier's own needs, as on a
// machine that caps its services: entities nested or side by side, in text or attributes;
// parameter entities chained between the declarations of the internal subset; attribute
// defaults that name entities, that are long, or that are many, in all or for one element type
// (an empty default adds no character but attributes to every element it applies to, also to
// elements entities make, each placed by a search of its element's attributes). A
// document that needs more memory than the program may take ends as a refusal too, not with
// the program. Documents with short entities and ordinary defaults keep parsing (-9: no
// signature, as for the empty run).
TEST(HostileXmlMemory, HostileDocumentsAreRefusedWithTheirReasonWithinTheMemoryOfAnEmptyRun)
{
    if (builtWithAddressSanitizer())
        GTEST_SKIP() << "the address sanitizer's shadow memory neither fits the bound nor measures the program";
    const MeasuredRun empty = measuredVerifyXml(verifyBody("<r/>"), 0);
    // Both runs end as failed requests (exit status 1): no signature, and no document.
    ASSERT_EQ(empty.exitCode, 1) << empty.output.toStdString();
    ASSERT_EQ(empty.reply.value("error").toInt(), -9) << empty.output.toStdString();
    ASSERT_GT(empty.peakKiB, 0);
    const long allowedKiB = 64 * 1024;
    const qint64 generousAddressSpace = qint64(1) << 30;
    // Room for the request, not for the tree the out-of-memory row builds.
    const qint64 step = qint64(8) << 20;
    const qint64 tightAddressSpace = addressSpaceOfAnEmptyRun(step) + 4 * step;

    const char* const expansions = "entity expansions";
    const char* const flatExpansions = "entities would expand to more than 4194304 characters";
    const char* const entityInDefault = "An attribute default value in the document type refers to an entity";
    const char* const parameterEntity = "The document type declares a parameter entity";
    const char* const defaultedCharacters = "attribute defaults would add more than 4194304 characters";
    const char* const defaultedAttributes = "attribute defaults would add more than 32768 attributes";
    const char* const defaultsOfAType = "An element type in the document type has more than 256 attribute defaults";
    const char* const outOfMemory = "The document needs more memory to be read than the program could get";

    std::string flatReferences;
    for (int i = 0; i < 200; ++i)
        flatReferences += "&e;";
    std::string shortNames = "<!DOCTYPE r [<!ENTITY dsig 'http://www.w3.org/2000/09/xmldsig#'>]><r>";
    for (int i = 0; i < 4000; ++i)
        shortNames += "<a b='&dsig;'>&dsig;</a>";
    shortNames += "</r>";
    std::string ordinaryDefaults =
        "<!DOCTYPE r [<!ATTLIST r xmlns:ds CDATA #FIXED 'http://www.w3.org/2000/09/xmldsig#' "
        "Id ID 'root'><!ATTLIST e xmlns CDATA 'urn:e' kind CDATA 'plain'>]><r>";
    for (int i = 0; i < 2000; ++i)
        ordinaryDefaults += "<e/>";
    ordinaryDefaults += "</r>";

    const struct {
        const char* what;
        std::string xml;
        const char* messagePart;  // none: the document parses
        bool tight = false;       // under the address space of an empty run and a little more
    } cases[] = {
        {"billion laughs", nestedEntities(10, "lol"), expansions},
        {"laughs of a longer text", nestedEntities(8, std::string(400, 'x')), expansions},
        {"laughs in an attribute", nestedEntities(8, std::string(400, 'x'), true), expansions},
        {"flat in text", flatEntities(1 << 20, 1000, false), flatExpansions},
        {"flat in an attribute", flatEntities(1 << 20, 1000, true), flatExpansions},
        {"nested references in a default", attributeDefaults(nestedDeclarations(8, std::string(400, 'x')), "&l7;", 0),
         entityInDefault},
        {"flat references in a default",
         attributeDefaults("<!ENTITY e '" + std::string(1 << 20, 'x') + "'>", flatReferences, 0), entityInDefault},
        {"a long default on many elements", attributeDefaults("", std::string(1 << 20, 'x'), 200), defaultedCharacters},
        {"parameter entities with a comment of a kilobyte",
         parameterEntityChain(6, "<!--" + std::string(1000, 'x') + "-->"), parameterEntity},
        {"parameter entities with a blank", parameterEntityChain(8, " "), parameterEntity},
        {"a thousand empty defaults on two thousand elements", manyDefaults(1000, "", 2000), defaultsOfAType},
        {"defaults of one character up to the bound of characters", manyDefaults(2048, "x", 2048), defaultsOfAType},
        {"two hundred empty defaults on a thousand elements", manyDefaults(200, "", 1000), defaultedAttributes},
        {"empty defaults on elements an entity makes", defaultsOnEntityElements(100, 100, 2000), defaultedAttributes},
        {"a tree beyond the memory there is", elementsUpToTheCharacterBound(1000), outOfMemory, true},
        {"short entities", shortNames, nullptr},
        {"a namespace, an Id and other defaults", ordinaryDefaults, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const MeasuredRun run =
            measuredVerifyXml(verifyBody(c.xml), c.tight ? tightAddressSpace : generousAddressSpace);
        const std::string output = run.output.left(2000).toStdString();
        EXPECT_EQ(run.exitCode, 1) << output;
        if (c.messagePart) {
            EXPECT_EQ(run.reply.value("error").toInt(), -7) << output;
            EXPECT_TRUE(run.reply.value("errorMessage").toString().contains(c.messagePart)) << output;
        } else {
            EXPECT_EQ(run.reply.value("error").toInt(), -9) << output;
        }
        EXPECT_LT(run.peakKiB - empty.peakKiB, allowedKiB)
            << "empty run " << empty.peakKiB << " KiB, this one " << run.peakKiB << " KiB";
        std::cout << c.what << ": " << c.xml.size() << " bytes, peak " << run.peakKiB << " KiB, empty run "
                  << empty.peakKiB << " KiB" << std::endl;
    }
}

TEST(ReferenceSources, OnlyListedFoldersAndHostsAreRead)
{
    const QString base = TestEnv::makeDir("sources");
    QDir().mkpath(base + "/allowed/sub");
    QDir().mkpath(base + "/allowedness");
    QFile::link(base + "/allowedness", base + "/allowed/escape");
    const ReferenceSources sources({(base + "/allowed").toStdString(), "Data.Example.org"});
    const std::pair<QString, bool> uris[] = {
        {"", true},
        {"#obj", true},
        {"file://" + base + "/allowed/sub/a.xml", true},
        {"file://localhost" + base + "/allowed/a.xml", true},
        {"file://" + base + "/allowed/../other/a.xml", false},
        {"file://" + base + "/allowed/%2E%2E/other/a.xml", false},
        {"file://" + base + "/allowedness/a.xml", false},
        {"file://" + base + "/allowed/escape/a.xml", false},  // a link that leads outside
        {"file://elsewhere" + base + "/allowed/a.xml", false},
        {"http://data.example.org/x", true},
        {"https://DATA.example.org:8443/x", true},
        {"http://data.example.org.evil.test/x", false},
        {"http://127.0.0.1/x", false},
        {"a.xml", false},
        {"ldap://data.example.org/x", false},
    };
    for (const auto& [uri, allowed] : uris)
        EXPECT_EQ(sources.allows(uri.toStdString()), allowed) << uri.toStdString();
    EXPECT_FALSE(ReferenceSources().allows("file:///etc/passwd"));
}
