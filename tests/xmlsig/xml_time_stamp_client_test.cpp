// The XML time-stamp client against the simulated service, and signature time stamps (XML and
// RFC 3161 form) on documents signed by xmlsec1.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <functional>
#include <future>
#include <memory>
#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/dom/DOMNodeList.hpp>
#include <xsec/framework/XSECException.hpp>

#include "HelperProcesses.h"
#include "TestEnv.h"
#include "XmlSigFixture.h"
#include "crypto/Certificate.h"
#include "signing/Base64.h"
#include "signing/BrevantaLib.h"
#include "signing/TimestampRecord.h"
#include "signing/TrustLists.h"
#include "signing/XmlDocumentWorker.h"
#include "xmlsig/CanonicalSignatureValue.h"
#include "xmlsig/SignatureTimeStamp.h"
#include "xmlsig/XMLChText.h"
#include "xmlsig/XMLTimeStampException.h"
#include "xmlsig/XadesChildIterator.h"
#include "xmlsig/XadesContext.h"
#include "xmlsig/XadesDocument.h"
#include "xmlsig/XadesException.h"
#include "xmlsig/XmlNames.h"
#include "xmlsig/XmlTimeStampClient.h"
#include "xmlsig/XmlTimeStampInfo.h"

using namespace xercesc;

namespace {

// Used both as the digest method in the signature template and as the algorithm expected in a
// time-stamp record.
const char* const sha256Uri = "http://www.w3.org/2001/04/xmlenc#sha256";

std::vector<unsigned char> sha256(const QByteArray& data)
{
    const QByteArray digest = QCryptographicHash::hash(data, QCryptographicHash::Sha256);
    return std::vector<unsigned char>(digest.begin(), digest.end());
}

// What a client run ends with: "ok", "code N", "xsec: text", "xml: text".
std::string run(XmlTimeStampClient& client, int hashType, TimestampRecord& record)
{
    // The record belongs to the caller, so whatever Execute filled in before it threw can still be
    // inspected. The refusal table relies on this.
    try {
        client.Execute(hashType, record);
        return "ok";
    } catch (const XAdES::Exception& e) {
        return "code " + std::to_string(e.code);
    } catch (const XSECException& e) {
        return "xsec: " + utf8Text(e.getMsg());
    } catch (const XMLTimeStampException& e) {
        return "xml: " + e.message();
    }
}

// Supplies the tests with documents signed by xmlsec1 and tokens made by openssl, so the code
// under test is measured against other implementations. The usual order is signedByXmlsec1, open,
// create a stamp, attach it, then compute the digest and fill the stamp.
class XmlTimeStampTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        XmlSigFixture::populate(pki, false);
        addAllowedTsaHost("127.0.0.1");
    }

    // A document with an enveloped signature made by xmlsec1 with the RSA signer's key.
    std::string signedByXmlsec1(const QString& signatureValueId = QString())
    {
        const QString dir = TestEnv::makeDir("signed");
        // With an Id given, the placeholder becomes <SignatureValue Id="..."/>. Without one the
        // element has no attribute, and the code under test has to supply the Id.
        const QString idAttribute = signatureValueId.isEmpty() ? QString() : " Id=\"" + signatureValueId + "\"";
        const QString templ =
            QString(
                "<doc><data>to be stamped</data><Signature xmlns=\"%1\"><SignedInfo><CanonicalizationMethod "
                "Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/><SignatureMethod "
                "Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256\"/><Reference URI=\"\"><Transforms>"
                "<Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/></Transforms>"
                "<DigestMethod Algorithm=\"%2\"/><DigestValue/></Reference></SignedInfo><SignatureValue%3/>"
                "<KeyInfo><X509Data><X509Certificate/></X509Data></KeyInfo></Signature></doc>")
                .arg(XmlNames::dsig, sha256Uri, idAttribute);
        const QString in = TestEnv::writeFile(dir + "/template.xml", templ.toUtf8());
        // xmlsec1 fills in the empty DigestValue, SignatureValue and X509Certificate elements. The
        // certificate follows the key after a comma so that it can be written into X509Data.
        NssTestPki::tool("xmlsec1", {"--sign", "--privkey-pem", pki.key("rsa") + "," + pki.cert("rsa"), "--output",
                                     dir + "/signed.xml", in});
        return TestEnv::readFile(dir + "/signed.xml").toStdString();
    }

    // Parses xml into the context and points it at the signature and its SignatureValue.
    void open(XadesDocument& document, XadesContext& context, const std::string& xml)
    {
        // A failed ASSERT returns from this helper only. The calling test goes on and would then
        // meet a context that is not set up.
        ASSERT_TRUE(document.Parse("XML:" + xml));
        ASSERT_NE(document.FindSignature(nullptr), nullptr);
        XAdES::ChildIterator values(context.signatureElement, XMLChText(XmlNames::dsig), XMLChText("SignatureValue"));
        context.signatureValueElement = values.next();
        // The template declares the signature namespace as the default one, so its elements have
        // no prefix, and the context is set to match.
        context.dsPrefix = "";
    }

    // Appends a ds:Object holding element to the signature.
    void attach(XadesContext& context, DOMElement* element)
    {
        // The object goes inside the signature, which the enveloped-signature transform removes
        // before the document is hashed. SignedInfo is not touched either, so the outer signature
        // stays valid.
        DOMElement* object = context.createDsElement("Object");
        object->appendChild(element);
        context.signatureElement->appendChild(object);
    }

    // An RFC 3161 token of signer over digest, made by openssl ts -reply.
    std::vector<unsigned char> token(const QString& signer, const std::vector<unsigned char>& digest)
    {
        const QString dir = TestEnv::makeDir("ts-" + signer);
        // openssl takes the token's serial number from this file and writes the next one back, so
        // the file must exist before the reply is made.
        TestEnv::writeFile(dir + "/serial", "01\n");
        const QString config = TestEnv::writeFile(
            dir + "/ts.cnf", QString("[tsa]\ndefault_tsa = t\n[t]\nserial = %1/serial\ncrypto_device = builtin\n"
                                     "signer_digest = sha256\ndefault_policy = 1.2.3.4.1\ndigests = sha1, sha256, "
                                     "sha512\naccuracy = secs:1\ness_cert_id_alg = sha256\n")
                                 .arg(dir)
                                 .toUtf8());
        const QString hex = QByteArray(reinterpret_cast<const char*>(digest.data()), int(digest.size())).toHex();
        // "-cert" asks for the authority's certificate inside the token, so a checker needs
        // nothing but the root.
        NssTestPki::tool("openssl", {"ts", "-query", "-digest", hex, "-sha256", "-cert", "-out", dir + "/q.tsq"});
        // "-token_out" writes the bare token, which is what a signature time stamp embeds, instead
        // of the full response with its status.
        NssTestPki::tool("openssl",
                         {"ts", "-reply", "-config", config, "-queryfile", dir + "/q.tsq", "-signer", pki.cert(signer),
                          "-inkey", pki.key(signer), "-token_out", "-out", dir + "/token.der"});
        lastTokenFile = dir + "/token.der";
        const QByteArray bytes = TestEnv::readFile(lastTokenFile);
        return std::vector<unsigned char>(bytes.begin(), bytes.end());
    }

    XmlSigFixture::Pki pki;
    // Where token() last wrote its output, kept so that a test can hand the same token to openssl.
    // The next call replaces it.
    QString lastTokenFile;
};

}  // namespace

// Both positive statuses must count as success. The record has to repeat what was sent (digest,
// algorithm, nonce), and the signature must become usable in a document other than the answer's
// own.
TEST_F(XmlTimeStampTest, ClientAcceptsGrantedAnswersAndHandsTheSignatureOver)
{
    XmlSigFixture::XmlTsaSimulator service(pki);
    ASSERT_TRUE(service.running());
    const std::vector<unsigned char> digest = sha256("stamp me");
    for (const char* mode : {"granted", "modified"}) {
        XmlTimeStampClient client(digest.data(), int(digest.size()), service.url(mode).toUtf8().constData());
        TimestampRecord record;
        // Hash type 4 is the one that goes with a SHA-256 digest; the record's algorithm below
        // confirms it.
        ASSERT_EQ(run(client, 4, record), "ok") << mode;
        EXPECT_EQ(record.policy, "1.3.6.1.4.1.99999.1");
        EXPECT_EQ(record.digest, base64Encode(digest));
        EXPECT_EQ(record.digestAlg, sha256Uri);
        // The time has 19 characters of date and time followed by " UTC", 23 in all.
        EXPECT_EQ(record.creationTime.size(), 23u);
        EXPECT_EQ(record.creationTime.substr(19), " UTC");
        EXPECT_FALSE(record.serialNumber.empty());
        // The simulator logs a request as words separated by spaces. Counting from 0, word 1 is
        // the digest in Base64 and the nonce starts at word 2.
        EXPECT_EQ(record.nonce, service.requests().last().section(' ', 2).toStdString());

        XadesContext context(false, XmlNames::xades132);
        XadesDocument target(context);
        ASSERT_TRUE(target.Parse("XML:<target/>"));
        DOMElement* signature = client.ImportSignature(context.document);
        ASSERT_NE(signature, nullptr);
        // A DOM node can only be inserted into the document that owns it, so the import has to
        // produce a node owned by the target.
        EXPECT_EQ(signature->getOwnerDocument(), context.document);
        EXPECT_EQ(utf8Text(signature->getLocalName()), "Signature");
    }
}

// Walks the ways in which an answer can fail, and how far the client gets each time. recordFilled
// tells whether the answer was read into the record before it was refused.
TEST_F(XmlTimeStampTest, ClientRefusesAnswersThatDoNotCount)
{
    XmlSigFixture::XmlTsaSimulator service(pki);
    ASSERT_TRUE(service.running());
    const std::vector<unsigned char> digest = sha256("stamp me");
    struct Case {
        const char* mode;
        std::string outcome;
        bool recordFilled;
    };
    // A refusal status stops before the record is read. A wrong nonce is found after that, so the
    // record is filled. A wrong digest and an unknown authority share code 25. The nested case
    // passes Execute and fails only when its signature is imported.
    const Case cases[] = {
        {"refused", "code 17", false},
        {"foreign-nonce", "code 18", true},
        {"wrong-digest", "code 25", true},
        {"untrusted", "code 25", true},
        {"nested", "ok", true},
        {"garbage", "xsec: Error parsing response message", false},
    };
    for (const Case& c : cases) {
        XmlTimeStampClient client(digest.data(), int(digest.size()), service.url(c.mode).toUtf8().constData());
        TimestampRecord record;
        EXPECT_EQ(run(client, 4, record), c.outcome) << c.mode;
        EXPECT_EQ(!record.nonce.empty(), c.recordFilled) << c.mode;
        if (std::string(c.mode) == "foreign-nonce") {
            // The record shows the nonce from the answer, not the one the client sent.
            EXPECT_EQ(record.nonce, "4242424242");
        }
        if (std::string(c.mode) == "nested") {
            XadesContext context(false, XmlNames::xades132);
            XadesDocument target(context);
            ASSERT_TRUE(target.Parse("XML:<target/>"));
            try {
                client.ImportSignature(context.document);
                ADD_FAILURE() << "nested signature imported";
            } catch (const XAdES::Exception& e) {
                EXPECT_EQ(e.code, 20);
            }
        }
    }
    // One request per case, 6 in all, so no refused answer is asked for again. The count also
    // serves as the baseline for the next check.
    EXPECT_EQ(service.requests().size(), int(std::size(cases)));

    // A host that is not allowed gets nothing.
    XmlTimeStampClient elsewhere(digest.data(), int(digest.size()),
                                 service.url("granted").replace("127.0.0.1", "localhost").toUtf8().constData());
    TimestampRecord record;
    EXPECT_EQ(run(elsewhere, 4, record), "xsec: Error : unauthorized TSA localhost");
    EXPECT_EQ(service.requests().size(), int(std::size(cases)));

    // Before Execute there is nothing to import; more than 256 bytes are cut.
    XadesContext context(false, XmlNames::xades132);
    XadesDocument target(context);
    ASSERT_TRUE(target.Parse("XML:<target/>"));
    const std::vector<unsigned char> long300(300, 0x5a);
    XmlTimeStampClient cut(long300.data(), int(long300.size()), service.url("granted").toUtf8().constData());
    // Importing too early gives a null pointer, not an exception.
    EXPECT_EQ(cut.ImportSignature(context.document), nullptr);
    EXPECT_EQ(run(cut, 4, record), "ok");
    // The 300 bytes given to the client arrive as 256, read from word 1 of the simulator's log
    // line.
    EXPECT_EQ(base64Decode(service.requests().last().section(' ', 1, 1).toStdString()).size(), 256u);
}

// The answer is read in the XML process: an answer beyond the parser's bounds, or one whose
// process is killed while it reads it, is refused with its reason, and the next answer is read.
TEST_F(XmlTimeStampTest, ClientHearsWhyTheXmlProcessRefusedAnAnswerAndReadsTheNext)
{
    XmlSigFixture::XmlTsaSimulator service(pki);
    ASSERT_TRUE(service.running());
    const std::vector<unsigned char> digest = sha256("stamp me");
    // Each call makes a new client and a new request, so no state passes from one answer to the
    // next.
    const auto stamp = [&](const char* mode) {
        XmlTimeStampClient client(digest.data(), int(digest.size()), service.url(mode).toUtf8().constData());
        TimestampRecord record;
        return run(client, 4, record);
    };
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(stamp("deep").rfind("xsec: Error parsing response message: ", 0), 0u);
    EXPECT_NE(stamp("deep").find("nest more than 4096 levels deep"), std::string::npos);

    // Held still, the process is killed once this process hands it the answer.
    XmlDocumentWorker::instance().prestart();
    const pid_t worker = HelperProcesses::waitForChild(::getpid(), "zentrel-xml-worker");
    ASSERT_NE(worker, 0);
    // A stopped process cannot finish reading the answer before the kill comes. Without this the
    // test would depend on which of the two was faster.
    ASSERT_EQ(::kill(worker, SIGSTOP), 0);
    // This call blocks until the stopped process has answered or died, so it runs on its own
    // thread while this one does the killing.
    std::future<std::string> killed = std::async(std::launch::async, [&] { return stamp("granted"); });
    ASSERT_TRUE(HelperProcesses::killMidRequest(::getpid(), worker));
    const std::string refusal = killed.get();
    // Only the start is compared, because the text after it lists the limits in force.
    EXPECT_EQ(refusal.rfind("xsec: Error parsing response message: The document was refused: its processing ended "
                            "by signal 9 (SIGKILL) within the limits of ",
                            0),
              0u)
        << refusal;
    // A new process must have taken the place of the killed one, since this answer has to be read
    // as well.
    EXPECT_EQ(stamp("granted"), "ok");
}

TEST_F(XmlTimeStampTest, ClientSpeaksTlsWithAClientCertificate)
{
    XmlSigFixture::XmlTsaSimulator service(pki, true);
    ASSERT_TRUE(service.running());
    const std::vector<unsigned char> digest = sha256("over TLS");
    XmlTimeStampClient client(digest.data(), int(digest.size()), service.url("granted").toUtf8().constData());
    TimestampRecord record;
    // The client is given only the digest and the service's address, just as without TLS; the rest
    // of the connection must follow from these.
    EXPECT_EQ(run(client, 4, record), "ok");
    EXPECT_EQ(record.digest, base64Encode(digest));
}

// Runs once with canonicalization 1 and once with 3. The first half creates, checks and serializes
// a stamp. The second half starts from the serialized text in a new context, so nothing remembered
// from creation can help, and then damages the stamp's parts one at a time.
TEST_F(XmlTimeStampTest, XmlSignatureTimeStampIsCreatedCheckedAndLoadedBack)
{
    XmlSigFixture::XmlTsaSimulator service(pki);
    ASSERT_TRUE(service.running());
    for (const int canonicalization : {1, 3}) {
        std::string stamped;
        {
            XadesContext context(false, XmlNames::xades132);
            XadesDocument document(context);
            open(document, context, signedByXmlsec1());
            int counter = 0;
            SignatureTimeStamp stamp(context);
            // The document's SignatureValue has no Id, so the stamp gives it one from the counter:
            // 0 becomes "SignatureValue-1". This has to happen before the digest is taken, because
            // the digest covers the canonical form of that element, attributes included.
            DOMElement* element = stamp.CreateSignatureTimeStamp(&counter, false, false);
            attach(context, element);
            EXPECT_EQ(utf8Text(context.signatureValueElement->getAttribute(XMLChText("Id"))), "SignatureValue-1");
            stamp.SetCanonicalization(canonicalization);
            // The same canonicalization must be used for the digest and recorded in the stamp, or
            // a later check would compute a different digest.
            const std::vector<unsigned char> digest = signatureValueDigest(context, 4, canonicalization);
            ASSERT_EQ(digest.size(), 32u);
            XmlTimeStampClient client(digest.data(), int(digest.size()), service.url("granted").toUtf8().constData());
            TimestampRecord record;
            ASSERT_EQ(run(client, 4, record), "ok");
            stamp.SetXMLTimeStamp(client.ImportSignature(context.document));
            EXPECT_TRUE(stamp.VerifyTimeStampSignature(context.platform()));
            // A successful check is remembered in the context, where other code can ask whether
            // this signature has been checked.
            EXPECT_TRUE(context.isCheckedSignature(stamp.getTimeStampSignature()));
            ASSERT_NE(stamp.getCertificate(), nullptr);
            EXPECT_EQ(stamp.getCertificate()->GetDisplayName(), "XML Test TSA");
            document.Serialize(stamped);
        }
        // The outer signature still verifies (the stamp sits in the enveloped signature).
        const QString file = TestEnv::writeFile(TestEnv::root() + "/stamped.xml", QByteArray::fromStdString(stamped));
        // The signature's one reference has an empty URI, meaning the whole document, so xmlsec1
        // needs no ID attributes here.
        EXPECT_EQ(TestEnv::run("xmlsec1", {"--verify", "--trusted-pem", pki.cert("root"), file}), 0) << stamped;

        XadesContext context(false, XmlNames::xades132);
        XadesDocument document(context);
        open(document, context, stamped);
        DOMNodeList* stamps =
            context.document->getElementsByTagNameNS(XMLChText(XmlNames::xades132), XMLChText("SignatureTimeStamp"));
        ASSERT_EQ(stamps->getLength(), 1u);
        SignatureTimeStamp loaded(context, static_cast<DOMElement*>(stamps->item(0)));
        loaded.Load();
        EXPECT_EQ(loaded.getCanonicalization(), canonicalization);
        // The contents of a stamp may be read only after its signature has been checked; until
        // then the attempt ends with code 25.
        try {
            loaded.FindTimeStampInfo();
            ADD_FAILURE() << "TimeStampInfo before the check";
        } catch (const XAdES::Exception& e) {
            EXPECT_EQ(e.code, 25);
        }
        EXPECT_TRUE(loaded.VerifyTimeStampSignature(context.platform()));
        XmlTimeStampInfo info;
        info.Load(loaded.FindTimeStampInfo());
        ASSERT_NE(info.digest(), nullptr);
        // The digest is computed again from the loaded document, with the hash type named in the
        // stamp itself. Equality ties the stamp to this SignatureValue.
        EXPECT_EQ(info.digest()->bytes(), signatureValueDigest(context, info.digest()->hashType(), canonicalization));

        // A TimeStampInfo object that no reference names, or none at all, is refused.
        auto* object =
            static_cast<DOMElement*>(loaded.getTimeStampSignature()
                                         ->getElementsByTagNameNS(XMLChText(XmlNames::dsig), XMLChText("Object"))
                                         ->item(0));
        const std::string objectId = utf8Text(object->getAttribute(XMLChText("Id")));
        // The stamp's signature refers to the object by Id, so the rename leaves the object in
        // place but outside what was signed.
        object->setAttribute(XMLChText("Id"), XMLChText("Unnamed"));
        // Turns a step into its XAdES code, or 0 if it does not throw one.
        auto codeOf = [&](const std::function<void()>& step) {
            try {
                step();
            } catch (const XAdES::Exception& e) {
                return e.code;
            }
            return 0;
        };
        EXPECT_EQ(codeOf([&] { loaded.VerifyTimeStampSignature(context.platform()); }), 25);
        // Code 27 means that an info object exists but no reference names it. Once the object is
        // removed altogether, the same call gives 26.
        EXPECT_EQ(codeOf([&] { loaded.FindTimeStampInfo(); }), 27);
        object->setAttribute(XMLChText("Id"), XMLChText(objectId));
        // Valid again with the old Id, which shows that the Id alone caused the failures.
        EXPECT_TRUE(loaded.VerifyTimeStampSignature(context.platform()));
        DOMNode* parent = object->getParentNode();
        // Removing a node does not free it; the document still owns it, so it can be appended
        // again below.
        parent->removeChild(object);
        EXPECT_EQ(codeOf([&] { loaded.FindTimeStampInfo(); }), 26);
        parent->appendChild(object);

        // An authority KeyInfo whose Id no reference names is refused.
        auto* keyInfo =
            static_cast<DOMElement*>(loaded.getTimeStampSignature()
                                         ->getElementsByTagNameNS(XMLChText(XmlNames::dsig), XMLChText("KeyInfo"))
                                         ->item(0));
        keyInfo->setAttribute(XMLChText("Id"), XMLChText("Elsewhere"));
        try {
            loaded.VerifyTimeStampSignature(context.platform());
            ADD_FAILURE() << "unreferenced KeyInfo accepted";
        } catch (const XAdES::Exception& e) {
            EXPECT_EQ(e.code, 29);
        }
    }
}

// Covers the rules for the Id that a stamp points to: an existing one is reused, otherwise one is
// made from the counter or from a GUID. Also shows how the stamp's children change with its form
// and canonicalization.
TEST_F(XmlTimeStampTest, SignatureValueIdsAndCanonicalizationElement)
{
    XadesContext context(false, XmlNames::xades132);
    XadesDocument document(context);
    open(document, context, signedByXmlsec1("Existing-7"));
    int counter = 0;
    SignatureTimeStamp reused(context);
    DOMElement* first = reused.CreateSignatureTimeStamp(&counter, false, false);
    EXPECT_EQ(utf8Text(static_cast<DOMElement*>(first->getFirstChild())->getAttribute(XMLChText("Target"))),
              "#Existing-7");
    reused.SetCanonicalization(3);
    // Canonicalization 3 is written as an element in front of HashDataInfo. Going back to 1
    // removes it, since 1 is expressed by its absence.
    EXPECT_EQ(utf8Text(first->getFirstChild()->getLocalName()), "CanonicalizationMethod");
    reused.SetCanonicalization(1);
    EXPECT_EQ(utf8Text(first->getFirstChild()->getLocalName()), "HashDataInfo");

    // With the old Id gone, the next stamp has to create one.
    context.signatureValueElement->removeAttribute(XMLChText("Id"));
    SignatureTimeStamp guid(context);
    guid.CreateSignatureTimeStamp(&counter, false, true);
    const std::string id = utf8Text(context.signatureValueElement->getAttribute(XMLChText("Id")));
    EXPECT_EQ(id.substr(0, 15), "SignatureValue-");
    // The prefix "SignatureValue-" has 15 characters and a GUID in text form has 36, so the Id has
    // 51.
    EXPECT_EQ(id.size(), 15u + 36u);

    SignatureTimeStamp encapsulated(context);
    DOMElement* rfc = encapsulated.CreateSignatureTimeStamp(&counter, true, false);
    EXPECT_EQ(utf8Text(rfc->getFirstChild()->getLocalName()), "EncapsulatedTimeStamp");
    EXPECT_EQ(rfc->getFirstChild()->getNextSibling(), nullptr);
    // The stamp has no token yet. Checking it answers false and does not throw.
    EXPECT_TRUE(encapsulated.VerifyTimeStampSignature(context.platform()) == false);

    // This context has no SignatureValue element, so there is nothing to stamp. Code 100 comes
    // with the name of the method that was called too early.
    XadesContext empty(false, XmlNames::xades132);
    SignatureTimeStamp none(empty);
    try {
        none.CreateSignatureTimeStamp(&counter, false, false);
        ADD_FAILURE();
    } catch (const XAdES::Exception& e) {
        EXPECT_EQ(e.code, 100);
        EXPECT_EQ(e.message, "SignatureTimeStamp::CreateSignatureTimeStamp");
    }
}

// Embeds tokens made by openssl and checks them, first right after creation and then after loading
// from text. A token that does not fit the signature must give false, not an exception.
TEST_F(XmlTimeStampTest, Rfc3161SignatureTimeStampIsCheckedWithTheSharedTokenCheck)
{
    for (const int canonicalization : {1, 3}) {
        std::string stamped;
        {
            XadesContext context(false, XmlNames::xades132);
            XadesDocument document(context);
            open(document, context, signedByXmlsec1());
            int counter = 0;
            SignatureTimeStamp stamp(context);
            attach(context, stamp.CreateSignatureTimeStamp(&counter, true, false));
            stamp.SetCanonicalization(canonicalization);
            const std::vector<unsigned char> digest = signatureValueDigest(context, 4, canonicalization);
            const std::vector<unsigned char> bytes = token("tsa", digest);
            const QString hex = QByteArray(reinterpret_cast<const char*>(digest.data()), int(digest.size())).toHex();
            // openssl confirms the token first, so a failure further down points at the embedding
            // or its check and not at the token.
            EXPECT_EQ(TestEnv::run("openssl", {"ts", "-verify", "-token_in", "-in", lastTokenFile, "-digest", hex,
                                               "-CAfile", pki.cert("root")}),
                      0);
            stamp.SetEncapsulatedTimeStamp(base64Encode(bytes));
            EXPECT_TRUE(stamp.VerifyTimeStampSignature(context.platform()));
            document.Serialize(stamped);
        }
        struct Case {
            const char* what;
            std::string xml;
            bool valid;
        };
        std::string tampered = stamped;
        // The tag "<SignatureValue>" has 16 characters, so adding 20 reaches the fifth character
        // of the value. The search expects the tag without prefix or attributes.
        const size_t value = tampered.find("<SignatureValue>") + 20;
        // Swapping to 'A', or to 'B' if it is already 'A', always changes the character and stays
        // within the Base64 alphabet.
        tampered[value] = tampered[value] == 'A' ? 'B' : 'A';
        const Case cases[] = {{"as stamped", stamped, true}, {"changed signature value", tampered, false}};
        for (const Case& c : cases) {
            XadesContext context(false, XmlNames::xades132);
            XadesDocument document(context);
            open(document, context, c.xml);
            auto* element = static_cast<DOMElement*>(
                context.document->getElementsByTagNameNS(XMLChText(XmlNames::xades132), XMLChText("SignatureTimeStamp"))
                    ->item(0));
            SignatureTimeStamp loaded(context, element);
            loaded.Load();  // the RFC 3161 form loads (no HashDataInfo needed)
            EXPECT_TRUE(loaded.isEncapsulated());
            EXPECT_EQ(loaded.getCanonicalization(), canonicalization);
            // The altered document still parses and its stamp still loads. Only the digest of
            // SignatureValue no longer equals the one in the token.
            EXPECT_EQ(loaded.VerifyTimeStampSignature(context.platform()), c.valid) << c.what;
        }
    }

    // Tokens over another digest or by an authority that no root vouches for are not valid.
    XadesContext context(false, XmlNames::xades132);
    XadesDocument document(context);
    open(document, context, signedByXmlsec1());
    const std::vector<unsigned char> digest = signatureValueDigest(context, 4, 1);
    struct Case {
        const char* what;
        std::vector<unsigned char> token;
    };
    // Each case breaks one thing: the first token comes from a known authority but covers other
    // data, the second covers this signature's digest but comes from an authority outside the
    // root.
    const Case cases[] = {{"other digest", token("tsa", sha256("something else"))},
                          {"untrusted authority", token("roguetsa", digest)}};
    for (const Case& c : cases) {
        int counter = 0;
        SignatureTimeStamp stamp(context);
        // Each pass adds one more ds:Object to the same signature; the earlier stamp stays in the
        // document.
        attach(context, stamp.CreateSignatureTimeStamp(&counter, true, false));
        stamp.SetEncapsulatedTimeStamp(base64Encode(c.token));
        EXPECT_FALSE(stamp.VerifyTimeStampSignature(context.platform())) << c.what;
    }
}

// Builds small stamps from text, each with one fault in its structure, and expects the code for
// that fault from loading or locating. No signature is verified here, so the ds:Signature can be
// an empty shell.
TEST_F(XmlTimeStampTest, MalformedSignatureTimeStampsFailWithTheirCodes)
{
    const std::string ds = XmlNames::dsig;
    const std::string x = "xmlns:xades=\"" + std::string(XmlNames::xades132) + "\" xmlns:ds=\"" + ds + "\"";
    const std::string hdi = "<xades:HashDataInfo Target=\"#v\"/>";
    const std::string signature = "<ds:Signature><ds:SignedInfo/></ds:Signature>";
    struct Case {
        const char* what;
        std::string stamp;
        int code;  // 0: loads and locates
    };
    // Code 12 stands for two faults: a method without Algorithm and nothing after HashDataInfo.
    // The second HashDataInfo is noticed even behind the XMLTimeStamp. A comment before the
    // signature is skipped, while text with no signature gives 3.
    const Case cases[] = {
        {"method without Algorithm", "<ds:CanonicalizationMethod/>" + hdi, 12},
        {"no HashDataInfo", "<xades:XMLTimeStamp>" + signature + "</xades:XMLTimeStamp>", 10},
        {"two HashDataInfo", hdi + "<xades:XMLTimeStamp/>" + hdi, 11},
        {"nothing after HashDataInfo", hdi, 12},
        {"two XMLTimeStamp", hdi + "<xades:XMLTimeStamp/><xades:XMLTimeStamp/>", 13},
        {"XMLTimeStamp without signature", hdi + "<xades:XMLTimeStamp>text</xades:XMLTimeStamp>", 3},
        {"comment before the signature", hdi + "<xades:XMLTimeStamp><!-- c -->" + signature + "</xades:XMLTimeStamp>",
         0},
        {"exclusive method",
         "<ds:CanonicalizationMethod Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"/>" + hdi +
             "<xades:XMLTimeStamp>" + signature + "</xades:XMLTimeStamp>",
         0},
    };
    for (const Case& c : cases) {
        XadesContext context(false, XmlNames::xades132);
        XadesDocument document(context);
        ASSERT_TRUE(document.Parse("XML:<r " + x + "><ds:SignatureValue Id=\"v\">AA==</ds:SignatureValue>" +
                                   "<xades:SignatureTimeStamp>" + c.stamp + "</xades:SignatureTimeStamp></r>"))
            << c.what;
        auto* root = context.document->getDocumentElement();
        // There is no complete signature to search for, so the context is pointed at
        // SignatureValue by hand. The stamp is the next element after it, and its Target "#v"
        // names that element's Id.
        context.signatureValueElement = root->getFirstElementChild();
        SignatureTimeStamp stamp(context, context.signatureValueElement->getNextElementSibling());
        int code = 0;
        try {
            // Both steps share one try block, so the table fixes the code but not which of the two
            // steps reports it.
            stamp.Load();
            stamp.LocateTimeStampSignature();
        } catch (const XAdES::Exception& e) {
            code = e.code;
        }
        EXPECT_EQ(code, c.code) << c.what;
    }
    XadesContext context(false, XmlNames::xades132);
    // A stamp without an element can be constructed; the error comes only when Load needs the
    // element.
    SignatureTimeStamp stamp(context, nullptr);
    try {
        stamp.Load();
        ADD_FAILURE();
    } catch (const XAdES::Exception& e) {
        EXPECT_EQ(e.code, 100);
        EXPECT_EQ(e.message, "SignatureTimeStamp::Load");
    }
}
