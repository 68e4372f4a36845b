// Documents that signers make, each verified by zentrel-sign VerifyXML as a page's request is,
// and each with a changed copy that must fail: signatures by Id of our own signer (whose output
// xmlsec1 verifies too) and signatures xmlsec1 makes. A row is a name, a way to make the signed
// document and the change; more shapes are more rows.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <functional>
#include <iostream>

#include "HostileXmlShapes.h"
#include "TestEnv.h"
#include "XmlSigFixture.h"
#include "ZentrelSignRun.h"
#include "xmlsig/XmlNames.h"

namespace {

using namespace HostileXmlShapes;

// `count` elements <item Id="iN">item N</item>, and the list of their Ids as URIId takes it.
std::string items(int count)
{
    std::string xml;
    for (int i = 0; i < count; ++i)
        xml += "<item Id=\"i" + std::to_string(i) + "\">item " + std::to_string(i) + "</item>";
    return xml;
}

std::string itemIds(int count)
{
    std::string ids;
    for (int i = 0; i < count; ++i)
        ids += (i ? ";i" : "i") + std::to_string(i);
    return ids;
}

// Our signer's many-Id row (signing and verifying cost in proportion to the Ids); the address
// sanitizer makes each Id several times slower, so its build signs fewer (still far past any
// count bound).
#ifdef ZENTREL_SANITIZED_BUILD
constexpr int manyIds = 500;
#else
constexpr int manyIds = 2000;
#endif

struct Row {
    std::string name;
    // The signed document; empty after a failure the maker reported.
    std::function<std::string()> make;
    // The change of the copy that must fail: the first `from` becomes `to`.
    std::string from;
    std::string to;
    // xmlsec1's --id-attr element names to verify the document with as well; none: only ours.
    QStringList xmlsec1Ids;
};

class LegitimateDocuments : public ::testing::Test {
protected:
    void SetUp() override { XmlSigFixture::populate(pki, false); }

    // Our signer's signature by Id: XAdES-BES, enveloped, the document element's node path.
    std::string signById(const std::string& document, const std::string& ids)
    {
        const SignRun run = zentrelSign(
            {"SignXML", "--choose", "0"},
            QJsonObject{
                {"contentType", "bytes"},
                {"bytes", QJsonArray{QString::fromStdString("XML:" + document)}},
                {"xmlNodePaths", QJsonArray{"X;"}},
                {"URIId", QJsonArray{QString::fromStdString(ids)}},
                {"options", QJsonArray{"SIG_TYPE_ENVELOPED", "VAXEL_OPTION_XADES_BES", "VAXEL_OPTION_SIGN_BY_ID"}}});
        EXPECT_EQ(run.exitCode, 0) << run.out.toStdString();
        EXPECT_EQ(run.reply.value("error").toInt(), 1) << run.out.toStdString();
        return run.reply.value("result").toString().toStdString();
    }

    // The same by the batch signer, its one document saved to a file.
    std::string batchSignById(const std::string& document, const std::string& ids)
    {
        const QString saved = TestEnv::makeDir("batch-by-id") + "/signed.xml";
        const SignRun run = zentrelSign(
            {"BatchSignXML", "--choose", "0"},
            QJsonObject{
                {"contentType", "bytes"},
                {"bytes", QJsonArray{QString::fromStdString("XML:" + document)}},
                {"xmlNodePaths", QJsonArray{"X;"}},
                {"URIId", QJsonArray{QString::fromStdString(ids)}},
                {"saveFileNames", QJsonArray{saved}},
                {"options", QJsonArray{"SIG_TYPE_ENVELOPED", "VAXEL_OPTION_XADES_BES", "VAXEL_OPTION_SIGN_BY_ID"}}});
        EXPECT_EQ(run.exitCode, 0) << run.out.toStdString();
        return TestEnv::readFile(saved).toStdString();
    }

    // xmlsec1's signature of a template (its digests and value filled in) with the "rsa" key.
    std::string signWithXmlsec1(const std::string& templateXml, const QStringList& idElements)
    {
        const QString dir = TestEnv::makeDir("xmlsec1-signed");
        const QString input = TestEnv::writeFile(dir + "/template.xml", QByteArray::fromStdString(templateXml));
        QStringList args = {"--sign", "--privkey-pem", pki.key("rsa") + "," + pki.cert("rsa"), "--output",
                            dir + "/signed.xml"};
        for (const QString& element : idElements)
            args << "--id-attr:Id" << element;
        QByteArray err;
        EXPECT_EQ(TestEnv::run("xmlsec1", args << input, nullptr, 120000, &err), 0) << err.toStdString();
        return TestEnv::readFile(dir + "/signed.xml").toStdString();
    }

    bool xmlsec1Verifies(const std::string& document, const QStringList& idElements, std::string& output)
    {
        const QString file = TestEnv::writeFile(TestEnv::makeDir("xmlsec1-verified") + "/signed.xml",
                                                QByteArray::fromStdString(document));
        QStringList args = {"--verify", "--trusted-pem", pki.cert("root")};
        for (const QString& element : idElements)
            args << "--id-attr:Id" << element;
        QByteArray out;
        const int code = TestEnv::run("xmlsec1", args << file, &out, 120000, &out);
        output = out.toStdString();
        return code == 0;
    }

    SignRun verify(const std::string& document)
    {
        return zentrelSign(
            {"VerifyXML"},
            QJsonObject{{"contentType", "bytes"}, {"bytes", QJsonArray{QString::fromStdString("XML:" + document)}}});
    }

    XmlSigFixture::Pki pki;
};

}  // namespace

TEST_F(LegitimateDocuments, EachVerifiesAndItsChangedCopyFails)
{
    const QString signedProperties = QString(XmlNames::xades132) + ":SignedProperties";
    const std::string keyInfo = "<ds:X509Data><ds:X509Certificate/></ds:X509Data>";
    const std::vector<Row> rows = {
        {"our signer by Id, 100 Ids",
         [&] { return signById("<doc>" + items(100) + "</doc>", itemIds(100)); },
         "item 57",
         "item 57!",
         {"item", signedProperties}},
        {"our signer by Id, " + std::to_string(manyIds) + " Ids",
         [&] { return signById("<doc>" + items(manyIds) + "</doc>", itemIds(manyIds)); },
         "item " + std::to_string(manyIds - 1),
         "item 99",
         {"item", signedProperties}},
        {"our signer by Id, Ids that are no XML names",
         [&] { return signById("<doc><item Id=\"1\">one</item><item Id=\"2\">two</item></doc>", "1;2"); },
         ">one<",
         ">One<",
         {"item", signedProperties}},
        {"our batch signer by Id, 100 Ids",
         [&] { return batchSignById("<doc>" + items(100) + "</doc>", itemIds(100)); },
         "item 0<",
         "item O<",
         {"item", signedProperties}},
        {"xmlsec1, 1,000 References to elements",
         [&] {
             std::string references;
             for (int i = 0; i < 1000; ++i)
                 references += reference("#i" + std::to_string(i), "");
             return signWithXmlsec1(signedDocument(references, keyInfo, "", "", items(1000)), {"item"});
         },
         "item 500",
         "item 5OO",
         {}},
        {"xmlsec1, a Manifest beside an attribute value that equals its Id",
         [&] {
             const std::string item = "<item Id=\"i1\">one</item>";
             const std::string manifest = "<ds:Object><ds:Manifest Id=\"contents\">" +
                                          reference("#i1", "", "", sha256Base64(item)) + "</ds:Manifest></ds:Object>";
             return signWithXmlsec1(signedDocument(reference("#contents", "", manifestType), keyInfo, manifest,
                                                   " section=\"contents\"", item),
                                    {"Manifest", "item"});
         },
         ">one<",
         ">two<",
         {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string document = row.make();
        ASSERT_FALSE(document.empty());
        const SignRun verified = verify(document);
        EXPECT_EQ(verified.reply.value("error").toInt(), 1) << verified.out.toStdString();
        const QJsonArray signatures = verified.reply.value("signatures").toArray();
        ASSERT_EQ(signatures.size(), 1) << verified.out.toStdString();
        EXPECT_EQ(signatures.at(0).toObject().value("error").toInt(), 1);
        std::string output;
        if (!row.xmlsec1Ids.isEmpty()) {
            EXPECT_TRUE(xmlsec1Verifies(document, row.xmlsec1Ids, output)) << output;
        }

        std::string changed = document;
        const std::size_t at = changed.find(row.from);
        ASSERT_NE(at, std::string::npos) << row.from;
        changed.replace(at, row.from.size(), row.to);
        const SignRun refused = verify(changed);
        EXPECT_EQ(refused.reply.value("error").toInt(), -12) << refused.out.toStdString();
        const QJsonArray failed = refused.reply.value("signatures").toArray();
        ASSERT_EQ(failed.size(), 1) << refused.out.toStdString();
        EXPECT_NE(failed.at(0).toObject().value("error").toInt(), 1);
        if (!row.xmlsec1Ids.isEmpty()) {
            EXPECT_FALSE(xmlsec1Verifies(changed, row.xmlsec1Ids, output)) << output;
        }
        std::cout << row.name << ": " << document.size()
                  << " bytes verify; changed: " << refused.reply.value("errorMessage").toString().toStdString()
                  << std::endl;
    }
}
