// Signing by digests the caller supplies: the authorising server is made at test time (its
// own CA, named in the INI's trust list; its signature by openssl dgst), the signatures are
// checked by xmlsec1 against the files their references name. Samples stay in
// build/test-artifacts/hash-only/.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <memory>

#include "NssTestPki.h"
#include "TestEnv.h"
#include "XmlSigFixture.h"
#include "base/GuiTexts.h"
#include "crypto/CertStore.h"
#include "crypto/Certificate.h"
#include "signing/BrevantaLib.h"
#include "signing/NameTables.h"
#include "signing/SignByHashAuthorisation.h"
#include "signing/SigningResult.h"
#include "xmlsig/XmlContext.h"
#include "xmlsig/XmlNames.h"

namespace {

// Made by start(), and filled by the fixture's xmlsec1() with one XML file per sample name, so a
// name used again replaces the earlier sample.
const QString artifacts = QString(ZENTREL_BINARY_DIR) + "/test-artifacts/hash-only";
// The language handed both to verifySignByHashInput and to guiTranslate; the texts compare equal
// only while the two calls use the same one.
constexpr int slovenian = 1;

// The authorising side: "Hash Authority" (the trusted CA) issues the server certificate of
// the same common name, another name and an expired one; "Foreign Root" issues a look-alike.
struct Authority {
    // gtest builds a new fixture object for each test, and with it this authority, so what one
    // test adds to the CA (the revocation test does) belongs to that test's authority.
    Authority() : pki(TestEnv::makeDir("authority"))
    {
        pki.makeRoot("hashca", "Hash Authority");
        pki.issue("hashca", "server", "/CN=Hash Authority/O=Order Server");
        pki.issue("hashca", "othername", "/CN=Another Server/O=Order Server");
        // Both ends of the validity lie in the past, so the certificate is expired whenever the
        // test runs, while its issuer and common name are those of the good server.
        pki.issue("hashca", "expired", "/CN=Hash Authority/O=Order Server", "rsa", "leaf", "20200101000000Z",
                  "20210101000000Z");
        pki.makeRoot("foreignroot", "Foreign Root");
        // The subject equals that of "server" to the letter, so a check of the name alone would
        // accept it; only its issuer gives it away.
        pki.issue("foreignroot", "foreign", "/CN=Hash Authority/O=Order Server");
    }

    // Base64 of openssl's signature with name's key over text under digest ("sha1", "sha256").
    std::string sign(const QString& name, const std::string& text, const QString& digest = "sha1")
    {
        // One file name serves all calls: each call overwrites the text and reads its signature
        // back before it returns.
        const QString file = TestEnv::writeFile(pki.folder + "/signed.txt", QByteArray::fromStdString(text));
        NssTestPki::tool("openssl", {"dgst", "-" + digest, "-sign", pki.key(name), "-out", file + ".sig", file});
        QFile sig(file + ".sig");
        sig.open(QIODevice::ReadOnly);
        return sig.readAll().toBase64().toStdString();
    }

    // Bare Base64 of the DER, with no PEM header lines or line breaks, as a request carries it in
    // its references.
    std::string certificate(const QString& name) { return pki.der(name).toBase64().toStdString(); }

    NssTestPki::Pki pki;
};

// Trusts the authority's CA (with trusted true; checkCrl adds the revocation check) and starts
// the library.
void start(Authority& authority, XmlSigFixture::Pki& pki, bool trusted, bool checkCrl)
{
    // The trusted and checkCrl flags take effect only through the text of this INI. Without trust
    // the file is still written, but empty, so that no trust list is set.
    const QString ini = TestEnv::makeDir("inidir");
    QString text;
    if (trusted)
        text = QString("[signing]\nsignByHashCertificates=%1\nsignByHashCheckCrl=%2\n")
                   .arg(authority.pki.certDer("hashca"), checkCrl ? "true" : "false");
    TestEnv::writeFile(ini + "/zentrel.ini", text.toUtf8());
    // The working directory belongs to the whole process and is not set back, so each test has to
    // come through here to get its own INI.
    QDir::setCurrent(ini);
    XmlSigFixture::populate(pki, false);
    QDir().mkpath(artifacts);
}

// Encodes the raw digest bytes, not their hex form: SHA-1's 20 bytes become 28 characters,
// SHA-256's 32 become 44 and SHA-512's 64 become 88.
std::string base64Digest(const QByteArray& data, QCryptographicHash::Algorithm algorithm)
{
    return QCryptographicHash::hash(data, algorithm).toBase64().toStdString();
}

// Returns what xmllint prints, trimmed because it ends its output with a newline. The exit code is
// not looked at, so a query that fails shows up as a text other than the expected one.
std::string xpath(const std::string& xml, const QString& query)
{
    const QString file = TestEnv::writeFile(TestEnv::root() + "/xpath.xml", QByteArray::fromStdString(xml));
    QByteArray out;
    TestEnv::run("xmllint", {"--xpath", query, file}, &out);
    return out.trimmed().toStdString();
}

class HashOnlySignatureTest : public ::testing::Test {
protected:
    // The virtual trusted() and checkCrl() are asked here and not in a constructor, where a
    // derived fixture's overrides would not yet be in effect.
    void SetUp() override { start(authority, pki, trusted(), checkCrl()); }
    virtual bool trusted() const { return true; }
    virtual bool checkCrl() const { return false; }

    // Each call adds a slot to stores, so a store put there lives as long as the fixture. Growth
    // of the vector moves the pointers, not the stores they point to, so certificates from earlier
    // calls stay usable.
    Crypto::Certificate* signer(const std::string& name)
    {
        return XmlSigFixture::storeCertificate(name, stores.emplace_back());
    }

    // A hash-only request over list, authorised by the server "server".
    XmlRequest request(const std::string& list, std::set<int> options = {})
    {
        XmlRequest r;
        r.contentType = ApiRequest::Bytes;
        // In this mode the fields change their roles: URIId carries the list, bytes the server's
        // signature over exactly that list, and references the server's certificate. A test that
        // replaces the list must replace the signature as well.
        r.URIId = {list};
        r.bytes = {authority.sign("server", list)};
        r.references = {authority.certificate("server")};
        r.options = {SIG_TYPE_DETACHED, VAXEL_OPTION_ONLY_HASH_VALUES};
        // Options can only be added here; a test that needs one of the two defaults gone erases it
        // from the returned request.
        r.options.insert(options.begin(), options.end());
        return r;
    }

    // The certificate is null for an HMAC signature, where the request's hmacPassword is the key.
    SigningResult sign(XmlRequest r, Crypto::Certificate* certificate)
    {
        XmlContext context(r);
        return context.signXades(certificate);
    }

    // Saves xml as an artifact and runs xmlsec1 --verify on it; 0 when valid.
    int xmlsec1(const std::string& xml, const QString& name, const QStringList& keys = {})
    {
        const QString file = TestEnv::writeFile(artifacts + "/" + name + ".xml", QByteArray::fromStdString(xml));
        // Without a DTD xmlsec1 does not know which attribute is an ID, so the reference to
        // SignedProperties would not resolve unless Id is declared for that element by namespace
        // and name.
        QStringList args = {"--verify", "--id-attr:Id", QString(XmlNames::xades132) + ":SignedProperties"};
        // Keys given replace the trusted root rather than join it: an HMAC signature has no
        // certificate chain to check.
        args << (keys.isEmpty() ? QStringList{"--trusted-pem", pki.cert("root")} : keys) << file;
        QByteArray out, err;
        const int code = TestEnv::run("xmlsec1", args, &out, 60000, &err);
        // Only the error stream is kept, for the failure message of the caller.
        lastOutput = err.toStdString();
        return code;
    }

    Authority authority;
    XmlSigFixture::Pki pki;
    std::vector<std::unique_ptr<Crypto::CertStore>> stores;
    std::string lastOutput;
};

class HashOnlyUntrustedTest : public HashOnlySignatureTest {
protected:
    bool trusted() const override { return false; }
};

class HashOnlyRevocationTest : public HashOnlySignatureTest {
protected:
    bool checkCrl() const override { return true; }
};

}  // namespace

TEST_F(HashOnlySignatureTest, AuthorisationFollowsTheTrustListAndTheServerSignature)
{
    const std::string list = "contract.pdf,qUiQTy8PR5uPgZdpSzAYSw0u0cHNKh7A+4XSmaGSpEc=;";
    struct Case {
        const char* name;
        std::string signature;
        std::string certificate;
        int code;
        int text;  // catalogue number, 0 for success
    };
    // The codes tell the failures apart. The foreign server's signature gives -68 beside its own
    // certificate, whose issuer is not trusted, but -62 beside the good server's, whose key did
    // not make it. "othername" comes from the trusted CA, so its name alone is at fault: -66.
    const Case cases[] = {
        {"sha1", authority.sign("server", list), authority.certificate("server"), 1, 0},
        {"sha256", authority.sign("server", list, "sha256"), authority.certificate("server"), 1, 0},
        {"foreign CA", authority.sign("foreign", list), authority.certificate("foreign"), -68, 187},
        {"other name", authority.sign("othername", list), authority.certificate("othername"), -66, 185},
        {"other text signed", authority.sign("server", list + "x"), authority.certificate("server"), -62, 181},
        {"signed by another key", authority.sign("foreign", list), authority.certificate("server"), -62, 181},
        {"empty signature", std::string(), authority.certificate("server"), -62, 181},
        {"undecodable certificate", authority.sign("server", list), "bm90IGEgY2VydGlmaWNhdGU=", -64, 183},
        {"empty certificate", authority.sign("server", list), std::string(), -64, 183},
        {"expired server", authority.sign("expired", list), authority.certificate("expired"), -68, 187},
    };
    for (const Case& c : cases) {
        // A new result for each case, so that no code or message of the case before can satisfy
        // the checks.
        SigningResult result;
        const bool ok = verifySignByHashInput(list, c.signature, c.certificate, result, slovenian,
                                              BrevantaLib::platform(1), false, true);
        // The returned flag and the code must agree: true goes with 1, false with any of the
        // negative codes.
        EXPECT_EQ(ok, c.code == 1) << c.name;
        EXPECT_EQ(result.error, c.code) << c.name;
        if (c.text) {
            std::string expected;
            // The expected text is taken from the catalogue in the same language, so a reworded
            // translation does not break the test, while a wrong catalogue number does.
            guiTranslate(slovenian, c.text, expected);
            EXPECT_EQ(result.errorMessage, expected) << c.name;
            // Searching backwards from position 0 can match only at the start, so this asks
            // whether the message begins with the prefix.
            EXPECT_EQ(result.errorMessage.rfind("SignHash: ", 0), 0u) << c.name;
        }
    }

    // The request cannot relax the server's check: option 11 leaves its time checked.
    XmlRequest expired = request(list, {VAXEL_OPTION_DONT_CERT_TIME});
    // Signature and certificate are replaced together: with the good server's signature left in,
    // the mismatch of keys would be an error of its own. As it stands, only the expired validity
    // is left to refuse.
    expired.bytes = {authority.sign("expired", list)};
    expired.references = {authority.certificate("expired")};
    const SigningResult refused = sign(expired, signer("XML RSA Signer"));
    EXPECT_EQ(refused.error, -68) << refused.errorMessage;
    EXPECT_TRUE(refused.result.empty());
}

TEST_F(HashOnlyUntrustedTest, NothingIsAuthorisedWithoutTrustedCertificates)
{
    // A request of the same form succeeds in the trusting fixture; here the INI names no
    // certificates, and the answer is the code of an untrusted issuer.
    const SigningResult result =
        sign(request("a.pdf,qUiQTy8PR5uPgZdpSzAYSw0u0cHNKh7A+4XSmaGSpEc=;"), signer("XML RSA Signer"));
    EXPECT_EQ(result.error, -68) << result.errorMessage;
    EXPECT_TRUE(result.result.empty());
}

TEST_F(HashOnlySignatureTest, SignaturesOverSuppliedDigestsVerifyWithXmlsec1)
{
    const QString folder = TestEnv::makeDir("documents");
    const QByteArray pdfBytes = "%PDF-1.4 hashed on the server\n";
    const QByteArray xmlBytes = "<order><item>one</item></order>";
    // The documents exist on disk because xmlsec1 opens them by the references' URIs; the request
    // itself holds only their paths and digests.
    const QString pdf = TestEnv::writeFile(folder + "/contract.pdf", pdfBytes);
    const QString xml = TestEnv::writeFile(folder + "/order.xml", xmlBytes);

    struct Case {
        const char* name;
        std::string list;
        std::set<int> options;
        const char* signerName;
        std::string hmacPassword;
    };
    const std::string pdfSha256 = base64Digest(pdfBytes, QCryptographicHash::Sha256);
    // An entry is a URI and a digest parted by a comma, with entries parted by semicolons. Before
    // the URI may stand a MIME type marked ### and a Type marked ##. The first case mixes a
    // SHA-256 and a SHA-512 digest under the SHA256 option, to show that each reference names the
    // algorithm of its own digest.
    const Case cases[] = {
        // Two references, the second with a Type and a MIME type, no trailing ";".
        {"xades-sha256",
         pdf.toStdString() + "," + pdfSha256 + ";###application/xml,##http://example.org/order," + xml.toStdString() +
             "," + base64Digest(xmlBytes, QCryptographicHash::Sha512),
         {VAXEL_OPTION_XADES_BES, VAXEL_OPTION_SHA256},
         "XML RSA Signer",
         {}},
        {"plain-sha1-no-prefix",
         pdf.toStdString() + "," + base64Digest(pdfBytes, QCryptographicHash::Sha1) + ";",
         {VAXEL_OPTION_EXCLUDE_DS_PREFIX, VAXEL_OPTION_INCLUDE_CERT},
         "XML RSA Signer",
         {}},
        {"hmac-sha256", pdf.toStdString() + "," + pdfSha256 + ";", {VAXEL_OPTION_SHA256}, nullptr, "hmac secret"},
        {"dsa-sha1",
         pdf.toStdString() + "," + base64Digest(pdfBytes, QCryptographicHash::Sha1) + ";",
         {VAXEL_OPTION_INCLUDE_CERT},
         "XML DSA Signer",
         {}},
    };
    // Written without a line end, since xmlsec1 takes all bytes of the file as the key and they
    // must equal the password.
    const QString hmacKey = TestEnv::writeFile(folder + "/hmac.key", "hmac secret");
    for (const Case& c : cases) {
        XmlRequest r = request(c.list, c.options);
        r.hmacPassword = c.hmacPassword;
        const SigningResult result = sign(r, c.signerName ? signer(c.signerName) : nullptr);
        // An assertion and not an expectation: without a signature the checks below have nothing
        // to work on, so the test ends here.
        ASSERT_EQ(result.error, 1) << c.name << ": " << result.errorMessage;
        const QStringList keys = c.hmacPassword.empty() ? QStringList() : QStringList{"--hmackey", hmacKey};
        EXPECT_EQ(xmlsec1(result.result, c.name, keys), 0) << c.name << "\n" << lastOutput << "\n" << result.result;

        // The file the digest was made of is what the signature covers.
        TestEnv::writeFile(pdf, pdfBytes + " ");
        // One added space changes the digest, so xmlsec1 must now fail. The name with "-changed"
        // keeps this run from overwriting the sample that verified.
        EXPECT_NE(xmlsec1(result.result, QString(c.name) + "-changed", keys), 0) << c.name;
        // The cases share this file, so the next one would fail if the old content were not put
        // back.
        TestEnv::writeFile(pdf, pdfBytes);

        if (std::string(c.name) == "xades-sha256") {
            const QString ref = "//*[local-name()='SignedInfo']/*[local-name()='Reference']";
            // Two references come from the list, the third is the one XAdES adds over its
            // SignedProperties.
            EXPECT_EQ(xpath(result.result, "count(" + ref + ")"), "3");
            EXPECT_EQ(xpath(result.result, "string(" + ref + "[1]/*[local-name()='DigestMethod']/@Algorithm)"),
                      "http://www.w3.org/2001/04/xmlenc#sha256");
            EXPECT_EQ(xpath(result.result, "string(" + ref + "[2]/*[local-name()='DigestMethod']/@Algorithm)"),
                      "http://www.w3.org/2001/04/xmlenc#sha512");
            EXPECT_EQ(xpath(result.result, "string(" + ref + "[2]/@Type)"), "http://example.org/order");
            // The first entry gives no MIME type and is expected to get text/xml; the second must
            // keep the one it was given.
            EXPECT_EQ(
                xpath(result.result, "string(//*[local-name()='DataObjectFormat'][1]/*[local-name()='MimeType'])"),
                "text/xml");
            EXPECT_EQ(
                xpath(result.result, "string(//*[local-name()='DataObjectFormat'][2]/*[local-name()='MimeType'])"),
                "application/xml");
        }
        if (std::string(c.name) == "plain-sha1-no-prefix") {
            EXPECT_EQ(result.result.find("ds:"), std::string::npos);
            // No digest option is set in this case, and the method must still be that of the
            // supplied SHA-1 digest.
            EXPECT_EQ(xpath(result.result, "string(//*[local-name()='DigestMethod']/@Algorithm)"),
                      "http://www.w3.org/2000/09/xmldsig#sha1");
        }
    }
}

TEST_F(HashOnlySignatureTest, ListsAndKeysThatGiveNoSignatureAreErrors)
{
    const std::string digest = "qUiQTy8PR5uPgZdpSzAYSw0u0cHNKh7A+4XSmaGSpEc=";
    struct Case {
        const char* name;
        std::string list;
        const char* signerName;
        int code;
    };
    // The request helper has the trusted server sign each of these lists, even the empty one, so
    // -63 comes from the list or the key and not from a missing authorisation. An empty entry
    // between two good ones spoils the whole list, though a single closing semicolon is accepted
    // elsewhere. The EC case has a good list and fails for its key.
    const Case cases[] = {
        {"only a URI", "a.pdf;", "XML RSA Signer", -63},
        {"empty second entry", "a.pdf," + digest + ";;b.pdf," + digest + ";", "XML RSA Signer", -63},
        {"only a digest type", "##t,###text/plain;", "XML RSA Signer", -63},
        {"empty list", "", "XML RSA Signer", -63},
        {"EC key: no signature value", "a.pdf," + digest + ";", "XML EC Signer", -63},
    };
    for (const Case& c : cases) {
        const SigningResult result = sign(request(c.list), signer(c.signerName));
        EXPECT_EQ(result.error, c.code) << c.name;
        EXPECT_FALSE(result.errorMessage.empty()) << c.name;
        EXPECT_TRUE(result.result.empty()) << c.name;
    }

    // Without a detached signature the mode is refused before anything else.
    XmlRequest enveloped = request("a.pdf," + digest + ";");
    // The helper puts the detached type into each request, so it has to go first, or the request
    // would ask for both types.
    enveloped.options.erase(SIG_TYPE_DETACHED);
    enveloped.options.insert(SIG_TYPE_ENVELOPED);
    EXPECT_NE(sign(enveloped, signer("XML RSA Signer")).error, 1);
}

TEST_F(HashOnlyRevocationTest, TheServerCertificateMustPassItsCrlWhenTheDeploymentAsks)
{
    // Two more servers whose certificates name the authority's CRL on a loopback web server;
    // one of them is revoked.
    const QString folder = authority.pki.folder;
    // The server must run before the certificates are issued, because its address is written into
    // them, and must stay up until the last check has fetched the CRL.
    XmlSigFixture::HttpFolder web(folder);
    ASSERT_TRUE(web.running());
    const QString config = folder + "/ca-hashca/ca.cnf";
    QFile cnf(config);
    ASSERT_TRUE(cnf.open(QIODevice::Append));
    cnf.write(QString("[ext_crl]\nbasicConstraints = CA:FALSE\ncrlDistributionPoints = URI:%1\n")
                  .arg(web.url("hashca.crl"))
                  .toUtf8());
    // Closing flushes the new section to disk; openssl runs as another process and would otherwise
    // not find ext_crl in the configuration.
    cnf.close();
    for (const QString name : {"listed", "revoked"}) {
        // The common name stays that of the authority, since another one would be refused with -66
        // before revocation could matter. The key goes where authority.sign looks for it, without
        // a passphrase because nobody is there to type one.
        NssTestPki::tool("openssl", {"req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", authority.pki.key(name),
                                     "-subj", "/CN=Hash Authority/O=" + name, "-out", folder + "/" + name + ".csr"});
        // Issued through "openssl ca", which enters the certificate in the CA's database, the
        // place revocation is recorded and a CRL is drawn from.
        NssTestPki::tool("openssl", {"ca", "-batch", "-config", config, "-in", folder + "/" + name + ".csr", "-out",
                                     authority.pki.cert(name), "-notext", "-extensions", "ext_crl", "-days", "30"});
    }
    // Revocation comes before the CRL is made, as a CRL lists only what was revoked by then.
    authority.pki.revoke("hashca", "revoked");
    authority.pki.makeCrl("hashca");

    const std::string list = "a.pdf,qUiQTy8PR5uPgZdpSzAYSw0u0cHNKh7A+4XSmaGSpEc=;";
    struct Case {
        const char* name;
        int code;
    };
    // "server" is the certificate that passes in the authorisation test, where the last argument
    // but one is false. With true it fails: a certificate whose revocation cannot be looked up is
    // refused like a revoked one.
    const Case cases[] = {{"listed", 1}, {"revoked", -68}, {"server", -68} /* names no CRL */};
    for (const Case& c : cases) {
        SigningResult result;
        verifySignByHashInput(list, authority.sign(c.name, list), authority.certificate(c.name), result, 0,
                              BrevantaLib::platform(1), true, true);
        EXPECT_EQ(result.error, c.code) << c.name << ": " << result.errorMessage;
    }
}
