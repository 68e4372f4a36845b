// CMS SignedData of the store platform (on OpenSSL CMS) and of the Botan builder, checked
// with `openssl cms`, `openssl asn1parse` and a local `openssl ts` time-stamp authority, and
// pinned to the byte with the fixed key, certificate and content in golden/ (golden/signer.key
// is a test key that signs nothing else).
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <functional>
#include <memory>

#include "TestEnv.h"
#include "TestPki.h"
#include "base/GuiBridge.h"
#include "crypto/CMSignatureBotan.h"
#include "crypto/CMSignatureCAPI.h"
#include "crypto/CertStoreCAPI.h"
#include "crypto/CertificateCAPI.h"
#include "crypto/CryptoCodes.h"
#include "crypto/CryptoException.h"
#include "crypto/PlatformCAPI.h"
#include "crypto/PlatformRegistry.h"
#include "platform/certstore/SystemStore.h"
#include "platform/openssl/OpenSsl.h"

using Platform::Certstore::AddDisposition;
using Platform::Certstore::Location;
using Platform::Certstore::SystemStore;

namespace {

// Goes into the module-path of the token signer's key reference, so the cases that sign with
// tokensigner need SoftHSM installed at exactly this path.
const char* const softhsmModule = "/usr/lib/softhsm/libsofthsm2.so";

// The QByteArray constructor copies the bytes, so the result stays valid after the vector is gone.
// An empty vector gives an empty array, which the tests check with isEmpty().
QByteArray bytesOf(const std::vector<unsigned char>& v)
{
    return QByteArray(reinterpret_cast<const char*>(v.data()), int(v.size()));
}

// The key material is built once for the suite and shared through static members. The helpers
// write to fixed file names below TestEnv::root() and overwrite them on each call, so two of these
// tests must not run at the same time in one root.
class Cms : public ::testing::Test {
protected:
    // The order matters: the environment is set before a store is opened, the token exists before
    // a key is imported into it, and a certificate is in the store before its key reference is
    // set.
    static void SetUpTestSuite()
    {
        qputenv("ZENTREL_MACHINE_CERTSTORE", (TestEnv::root() + "/machine").toLocal8Bit());
        qputenv("ZENTREL_SYSTEM_TRUST_BUNDLE", "");
        pki = new TestPki(TestEnv::makeDir("pki"));
        pki->makeRoot("root", "/CN=CMS Root/O=Zentrel Test", "rsa");
        pki->issue("root", "rsasigner", "/CN=RSA Signer/O=Zentrel Test", "rsa");
        pki->issue("root", "ecsigner", "/CN=EC Signer/O=Zentrel Test", "ec");
        pki->issue("root", "tokensigner", "/CN=Token Signer", "ec");
        pki->issue("root", "extra", "/CN=Extra Certificate", "ec");

        const QString tokens = TestEnv::makeDir("tokens");
        // SOFTHSM2_CONF must already name a writable path when the suite starts. SoftHSM reads
        // this file to find its token directory, so it has to be written before the first
        // softhsm2-util call.
        TestEnv::writeFile(
            qEnvironmentVariable("SOFTHSM2_CONF"),
            ("directories.tokendir = " + tokens + "\nobjectstore.backend = file\nlog.level = ERROR\n").toUtf8());
        QByteArray out;
        // The label "cms" ties three places together: this token, the import below and the token=
        // part of the key reference. The user PIN has to match the one the PIN handler below
        // supplies.
        TestEnv::run("softhsm2-util",
                     {"--init-token", "--free", "--label", "cms", "--pin", "1234", "--so-pin", "123456"}, &out);
        // Puts just the private key on the token, under the label that the object= part of the key
        // reference names. The certificate itself goes into the MY store like the other two.
        TestEnv::run("softhsm2-util",
                     {"--import", pki->keyPath("tokensigner"), "--token", "cms", "--label", "sig", "--id", "01",
                      "--pin", "1234"},
                     &out);

        auto my = SystemStore::open(Location::CurrentUser, "MY", false);
        // The key reference is addressed by the SHA-1 of the DER certificate, so the hash must be
        // taken over the same bytes that were added. The "file:" prefix marks a key kept in a
        // plain file, in contrast to the pkcs11: reference further down.
        for (const char* name : {"rsasigner", "ecsigner"}) {
            my->addCertificate(pki->der(name), AddDisposition::New);
            my->setKeyReference(QCryptographicHash::hash(pki->der(name), QCryptographicHash::Sha1),
                                "file:" + pki->keyPath(name));
        }
        my->addCertificate(pki->der("tokensigner"), AddDisposition::New);
        my->setKeyReference(QCryptographicHash::hash(pki->der("tokensigner"), QCryptographicHash::Sha1),
                            QString("pkcs11:token=cms;object=sig?module-path=") + softhsmModule);
        platform().applyCngPolicy("yes");
        // The registry is handed a bare pointer. It stays valid because platform() returns a
        // function-local static, and the teardown puts null back into the same slot.
        Crypto::registerPlatform(1, &platform());
        // Answers the PIN request for the token key without a dialog, so that signing with
        // tokensigner can run unattended.
        setGuiEnterPinHandler([](std::string& pin, const std::string&) {
            pin = "1234";
            return 1;
        });
    }
    // Undoes the process-wide registrations, because tests outside this suite, such as CmsGolden,
    // run in the same process.
    static void TearDownTestSuite()
    {
        Crypto::registerPlatform(1, nullptr);
        setGuiEnterPinHandler(nullptr);
        delete pki;
    }
    // Constructed at the first call, which is in SetUpTestSuite after the environment variables
    // are set, and not at program start.
    static Crypto::PlatformCAPI& platform()
    {
        static Crypto::PlatformCAPI p;
        return p;
    }
    // Looks the certificate up in the MY store instead of building it from the DER, because the
    // store entry is what carries the key reference needed for signing. Returns a copy, since the
    // store object is local to this function, or null when no entry has the same DER bytes.
    static std::unique_ptr<Crypto::CertificateCAPI> signerCert(const char* name)
    {
        Crypto::CertStoreCAPI store(&platform());
        store.OpenByName("MY", true);
        const QByteArray der = pki->der(name);
        for (Crypto::Certificate* c = store.First(); c; c = store.Next()) {
            auto* cert = static_cast<Crypto::CertificateCAPI*>(c);
            if (bytesOf(cert->derBytes()) == der)
                return std::make_unique<Crypto::CertificateCAPI>(*cert);
        }
        return nullptr;
    }
    // Builds the certificate from its DER alone, without a store lookup, so it has no key
    // reference. The tests use it as an additional certificate to embed and as a signer that
    // cannot sign.
    static std::unique_ptr<Crypto::CertificateCAPI> plainCert(const char* name)
    {
        const QByteArray der = pki->der(name);
        return std::make_unique<Crypto::CertificateCAPI>(reinterpret_cast<const unsigned char*>(der.constData()),
                                                         der.size(), &platform());
    }
    // Random bytes made at the first call and then reused, so the tests of one process work on the
    // same data. Callers that alter their copy do not affect the others, because QByteArray
    // detaches on write.
    static QByteArray content()
    {
        static QByteArray data;
        if (data.isEmpty()) {
            data.resize(100000);
            for (int i = 0; i < data.size(); i++)
                data[i] = char(QRandomGenerator::global()->bounded(256));
        }
        return data;
    }
    // Feeds data in blocks of 4096 bytes, then an empty last piece, as the PDF signer does.
    static void feed(Crypto::CMSignature& cms, const QByteArray& data)
    {
        // For the 100000 bytes of content() this makes 24 full blocks and a last one of 1696
        // bytes, none of them flagged as final; the empty call after the loop ends the input. A
        // failed ASSERT leaves just this helper, and the calling test goes on.
        for (int offset = 0; offset < data.size(); offset += 4096)
            ASSERT_TRUE(cms.FeedContent(reinterpret_cast<const unsigned char*>(data.constData()) + offset,
                                        std::min(4096, data.size() - offset), false));
        ASSERT_TRUE(cms.FeedContent(nullptr, 0, true));
    }
    // `openssl cms -verify` of a detached DER SignedData over data.
    static bool opensslVerifies(const QByteArray& der, const QByteArray& data, QByteArray* err = nullptr)
    {
        // The check covers the chain as well as the signature, since the test root is given as CA.
        // With -binary OpenSSL does not translate line endings, which would change the digest of
        // random data, and "-purpose any" lifts the demand for an e-mail certificate.
        const QString sig = TestEnv::writeFile(TestEnv::root() + "/check.p7s", der);
        const QString file = TestEnv::writeFile(TestEnv::root() + "/check.bin", data);
        int rc = 0;
        pki->openssl({"cms", "-verify", "-binary", "-inform", "DER", "-in", sig, "-content", file, "-CAfile",
                      pki->certPath("root"), "-purpose", "any", "-out", "/dev/null"},
                     &rc, err);
        return rc == 0;
    }
    // OpenSSL's text dump of the message. The tests search it for attribute and algorithm names,
    // so their expected strings follow OpenSSL's spelling.
    static QByteArray printed(const QByteArray& der)
    {
        const QString sig = TestEnv::writeFile(TestEnv::root() + "/print.p7s", der);
        return pki->openssl({"cms", "-cmsout", "-print", "-inform", "DER", "-in", sig});
    }
    // Without -nodetach the result does not contain the data, so a reader has to be fed the
    // content separately. The extra options come last and select the digest, leave out signed
    // attributes or leave out certificates.
    static QByteArray opensslSign(const char* signer, const QByteArray& data, const QStringList& extra)
    {
        const QString file = TestEnv::writeFile(TestEnv::root() + "/osign.bin", data);
        const QString out = TestEnv::root() + "/osign.p7s";
        pki->openssl(QStringList{"cms", "-sign", "-binary", "-in", file, "-signer", pki->certPath(signer), "-inkey",
                                 pki->keyPath(signer), "-outform", "DER", "-out", out} +
                     extra);
        return TestEnv::readFile(out);
    }

    static TestPki* pki;
};

TestPki* Cms::pki = nullptr;

// Signs data with a CMS object; returns the encoded SignedData.
QByteArray signWith(Crypto::CMSignature& cms, Crypto::Certificate* signer, const QByteArray& data,
                    Crypto::Certificate* extra = nullptr)
{
    // This is the call order the tests use for both encoders: signer and certificates, size,
    // InitSign, content, Sign. Callers without a second certificate leave extra null, so
    // AddCertificate is called with null too.
    cms.SetSigner(signer);
    cms.AddCertificate(extra);
    const int reserve = cms.GetSignatureSize(0, data.size());
    EXPECT_GT(reserve, 0);
    EXPECT_TRUE(cms.InitSign());
    for (int offset = 0; offset < data.size(); offset += 4096)
        cms.FeedContent(reinterpret_cast<const unsigned char*>(data.constData()) + offset,
                        std::min(4096, data.size() - offset), false);
    cms.FeedContent(nullptr, 0, true);
    std::vector<unsigned char> buffer(size_t(reserve), 0);
    // Goes into Sign as the capacity of the buffer and comes back as the length of the signature,
    // which the return below uses to cut off the unused rest.
    unsigned int size = unsigned(buffer.size());
    // A refused signature becomes an empty array, which callers check for. Exceptions from the
    // encoder are not caught here and reach the test.
    if (!cms.Sign(buffer.data(), &size))
        return {};
    // The signature's own length: its last bytes may well be zeros (a signature value ending in
    // 0x00), so the zeros a PDF field pads with cannot tell where it ends.
    return bytesOf(buffer).left(int(size));
}

}  // namespace

TEST_F(Cms, StorePlatformSignaturesVerifyWithOpenssl)
{
    // The hash types pair up with the ECDSA names: 4 gives SHA256, 5 gives SHA384 and 6 gives
    // SHA512. The RSA rows expect plain rsaEncryption whatever the hash, because this encoder
    // writes the key algorithm there; the Botan encoder writes a combined name such as
    // sha256WithRSAEncryption.
    struct Case {
        const char* signer;
        int hashType;
        bool signingCertificate;
        const char* signatureAlgorithm;
    } cases[] = {
        {"rsasigner", 4, true, "rsaEncryption"},     {"rsasigner", 1, false, "rsaEncryption"},
        {"rsasigner", 3, false, "rsaEncryption"},    {"ecsigner", 4, true, "ecdsa-with-SHA256"},
        {"ecsigner", 5, false, "ecdsa-with-SHA384"}, {"tokensigner", 6, true, "ecdsa-with-SHA512"},
    };
    const QByteArray data = content();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.signer) + " " + std::to_string(c.hashType));
        auto signer = signerCert(c.signer);
        ASSERT_TRUE(signer);
        auto extra = plainCert("extra");
        std::unique_ptr<Crypto::CMSignature> cms(platform().CreateCMSignature(c.hashType, c.signingCertificate));
        ASSERT_TRUE(cms);
        const QByteArray der = signWith(*cms, signer.get(), data, extra.get());
        ASSERT_FALSE(der.isEmpty());
        QByteArray err;
        EXPECT_TRUE(opensslVerifies(der, data, &err)) << err.toStdString();
        QByteArray changed = data;
        // One flipped bit gives another content digest, which no longer equals the signed
        // messageDigest. Without this counter-check, a verification that ignored the content would
        // pass unnoticed.
        changed[10] = char(changed[10] ^ 1);
        EXPECT_FALSE(opensslVerifies(der, changed));

        // Signed attributes: content type, message digest and, with the flag, the
        // signing certificate; nothing else (no signing time).
        const QByteArray text = printed(der);
        EXPECT_TRUE(text.contains("contentType"));
        EXPECT_TRUE(text.contains("messageDigest"));
        // Compares in both directions: the attribute must be there when the flag is set and must
        // be missing when it is not.
        EXPECT_EQ(text.contains("signingCertificateV2"), c.signingCertificate) << text.toStdString();
        EXPECT_FALSE(text.contains("signingTime"));
        EXPECT_TRUE(text.contains(c.signatureAlgorithm));
        EXPECT_TRUE(text.contains("Extra Certificate"));

        // And our own reader agrees.
        Crypto::CMSignatureCAPI reader(&platform(), 1, false);
        ASSERT_TRUE(reader.Load(reinterpret_cast<const unsigned char*>(der.constData()), der.size(), false));
        feed(reader, data);
        // The reader was constructed with hash type 1 in each case, while the signatures use
        // several hashes, so a result of 0 also shows that the hash is taken from the loaded
        // message and not from the constructor.
        EXPECT_EQ(reader.Verify(), 0);
        ASSERT_NE(reader.GetSignerCertificate(), nullptr);
        EXPECT_EQ(reader.GetSignerCertificate()->GetSubjectDN(), signer->GetSubjectDN());
        // The signer and the extra certificate are embedded, the root is not. Valid indexes are
        // therefore 0 and 1, and one step outside on either side must give null.
        EXPECT_EQ(reader.GetCertificateCount(), 2);
        EXPECT_EQ(reader.GetCertificate(2), nullptr);
        EXPECT_EQ(reader.GetCertificate(-1), nullptr);
    }
}

TEST_F(Cms, OpensslSignaturesVerifyInBothReaders)
{
    const QByteArray data = content();
    // With -noattr the signature is computed directly over the content digest; without it, over
    // the signed attributes that contain the digest. The rows cover both paths for RSA and EC
    // keys.
    struct Case {
        const char* signer;
        QStringList options;
    } cases[] = {
        {"rsasigner", {"-md", "sha256"}},
        {"rsasigner", {"-md", "sha384", "-noattr"}},
        {"ecsigner", {"-md", "sha256"}},
        {"ecsigner", {"-md", "sha512", "-noattr"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.signer) + " " + c.options.join(' ').toStdString());
        const QByteArray der = opensslSign(c.signer, data, c.options);
        const auto* bytes = reinterpret_cast<const unsigned char*>(der.constData());
        QByteArray changed = data;
        changed[99] = char(changed[99] ^ 0x40);
        QByteArray badSignature = der;
        // The signer info ends the message and the signature value ends the signer info, so the
        // third byte from the end lies inside the signature value. Flipping its lowest bit keeps
        // all DER lengths intact: Load still succeeds and the fault shows up in Verify.
        badSignature[der.size() - 3] = char(badSignature[der.size() - 3] ^ 0x01);

        // Round 0 uses matching message and content and expects 0. Round 1 feeds changed content
        // and round 2 loads the damaged signature; both expect 1.
        for (int round = 0; round < 3; round++) {
            const QByteArray& input = round == 2 ? badSignature : der;
            const QByteArray& fed = round == 1 ? changed : data;
            Crypto::CMSignatureCAPI capi(&platform(), 1, false);
            ASSERT_TRUE(capi.Load(reinterpret_cast<const unsigned char*>(input.constData()), input.size(), false));
            feed(capi, fed);
            EXPECT_EQ(capi.Verify(), round == 0 ? 0 : 1) << "store platform, round " << round;

            Crypto::CMSignatureBotan botan(&platform(), 1, false);
            ASSERT_TRUE(botan.Load(reinterpret_cast<const unsigned char*>(input.constData()), input.size(), false));
            feed(botan, fed);
            EXPECT_EQ(botan.Verify(), round == 0 ? 0 : 1) << "botan, round " << round;
        }
        // Trailing zero bytes of a PDF signature field are ignored.
        QByteArray padded = der + QByteArray(500, '\0');
        Crypto::CMSignatureBotan botan(&platform(), 1, false);
        EXPECT_TRUE(botan.Load(reinterpret_cast<const unsigned char*>(padded.constData()), padded.size(), false));
        (void)bytes;
    }

    // Without the signer's certificate: 3 from the store platform; Botan cannot load it.
    const QByteArray bare = opensslSign("rsasigner", data, {"-nocerts"});
    Crypto::CMSignatureCAPI capi(&platform(), 1, false);
    ASSERT_TRUE(capi.Load(reinterpret_cast<const unsigned char*>(bare.constData()), bare.size(), false));
    feed(capi, data);
    // The result 3 is distinct from 1, a signature that does not match. It is returned although
    // the signer's certificate is in this platform's MY store, so Verify does not fall back to
    // that store.
    EXPECT_EQ(capi.Verify(), 3);
    EXPECT_EQ(capi.GetCertificateCount(), 0);
    Crypto::CMSignatureBotan botan(&platform(), 1, false);
    EXPECT_FALSE(botan.Load(reinterpret_cast<const unsigned char*>(bare.constData()), bare.size(), false));
    const unsigned char notCms[] = {0x04, 0x01, 0x00};
    // Both objects have been through a Load before, so this also covers a used reader. Bad input
    // has to be reported through the return value, not by an exception.
    EXPECT_FALSE(botan.Load(notCms, 3, false));
    EXPECT_FALSE(capi.Load(notCms, 3, false));
}

TEST_F(Cms, BotanLayoutAndSignatures)
{
    const QByteArray data = content();
    struct Case {
        const char* signer;
        int hashType;
        const char* digestName;
        // DER sorts set members by their encoded bytes, and here the length decides. The
        // messageDigest attribute holds 15 bytes plus the digest: 47 for SHA-256, 79 for SHA-512.
        // The signing certificate attribute always uses a SHA-256 thumbprint and falls between the
        // two, so the order of the last two attributes swaps for hash type 6.
        std::vector<const char*> attributeOrder;
        const char* signatureName;
        bool nullParameters;
    } cases[] = {
        {"rsasigner",
         4,
         "sha256",
         {"contentType", "messageDigest", "signingCertificateV2"},
         "sha256WithRSAEncryption",
         true},
        {"rsasigner",
         6,
         "sha512",
         {"contentType", "signingCertificateV2", "messageDigest"},
         "sha512WithRSAEncryption",
         true},
        {"ecsigner", 4, "sha256", {"contentType", "messageDigest", "signingCertificateV2"}, "ecdsa-with-SHA256", false},
        {"ecsigner", 3, "sha1", {"contentType", "messageDigest", "signingCertificateV2"}, "ecdsa-with-SHA1", false},
        {"tokensigner",
         4,
         "sha256",
         {"contentType", "messageDigest", "signingCertificateV2"},
         "ecdsa-with-SHA256",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.signer) + " " + std::to_string(c.hashType));
        auto signer = signerCert(c.signer);
        auto extra = plainCert("extra");
        Crypto::CMSignatureBotan cms(&platform(), c.hashType, true);
        // Asked before a signer is set, so the Botan encoder must be able to give its reserve
        // without one. The store platform needs a usable key for the same call, as BotanFailures
        // shows.
        EXPECT_EQ(cms.GetSignatureSize(0, 0), 4096);
        const QByteArray der = signWith(cms, signer.get(), data, extra.get());
        ASSERT_FALSE(der.isEmpty());
        QByteArray err;
        EXPECT_TRUE(opensslVerifies(der, data, &err)) << err.toStdString();

        const QString file = TestEnv::writeFile(TestEnv::root() + "/botan.p7s", der);
        const QString parsed = QString::fromLatin1(pki->openssl({"asn1parse", "-inform", "DER", "-in", file}));
        // Signed attributes in DER order.
        int position = 0;
        for (const char* attribute : c.attributeOrder) {
            // OpenSSL prints this attribute with a prefix in its name, while the other names in
            // the table match its output as they stand.
            const QString name =
                QString(attribute) == "signingCertificateV2" ? "id-smime-aa-signingCertificateV2" : QString(attribute);
            // Each search starts where the previous attribute was found, so a hit further on
            // proves the order. A missing attribute gives -1 and fails the comparison; the next
            // search then starts at the last character, so the attributes after it fail as well.
            const int at = parsed.indexOf(":" + name, position);
            EXPECT_GT(at, position) << attribute;
            position = at;
        }
        EXPECT_FALSE(parsed.contains("signingTime"));
        // Signature algorithm: NULL parameters for RSA only.
        const QStringList lines = parsed.split('\n');
        for (int i = 0; i < lines.size(); i++) {
            // asn1parse prints one element per line, so the parameters of an algorithm, if there
            // are any, stand on the line after its name. The search runs over the whole message,
            // embedded certificates included, and holds each match to the same rule.
            if (lines[i].contains(":" + QString(c.signatureName))) {
                EXPECT_EQ(i + 1 < lines.size() && lines[i + 1].contains("NULL"), c.nullParameters)
                    << lines[i].toStdString();
            }
        }
        EXPECT_TRUE(parsed.contains(":" + QString(c.digestName)) || parsed.contains(c.digestName));
        // The signing certificate attribute names the SHA-256 thumbprint whatever the hash.
        const QByteArray thumbprint = bytesOf(signer->GetSHA256Hash());
        EXPECT_TRUE(der.contains(thumbprint));

        // An empty token leaves the bytes as Sign wrote them.
        EXPECT_EQ(bytesOf(cms.AddTimeStampToken({})), der);

        // Read back by both readers.
        Crypto::CMSignatureBotan botanReader(&platform(), 1, false);
        ASSERT_TRUE(botanReader.Load(reinterpret_cast<const unsigned char*>(der.constData()), der.size(), false));
        feed(botanReader, data);
        EXPECT_EQ(botanReader.Verify(), 0);
        Crypto::CMSignatureCAPI capiReader(&platform(), 1, false);
        ASSERT_TRUE(capiReader.Load(reinterpret_cast<const unsigned char*>(der.constData()), der.size(), false));
        feed(capiReader, data);
        EXPECT_EQ(capiReader.Verify(), 0);
    }
}

// The Botan encoder fails in two ways that callers must tell apart: an unsupported hash throws,
// while a short buffer or a missing key makes Sign return false.
TEST_F(Cms, BotanFailures)
{
    auto signer = signerCert("rsasigner");
    // MD5 has no signature algorithm here.
    Crypto::CMSignatureBotan md5(&platform(), 2, false);
    md5.SetSigner(signer.get());
    md5.InitSign();
    // The content and the final flag come in one call here, whereas feed() and signWith() end with
    // a separate empty piece. Both forms have to work.
    md5.FeedContent(reinterpret_cast<const unsigned char*>("x"), 1, true);
    std::vector<unsigned char> buffer(4096);
    unsigned int size = 4096;
    try {
        md5.Sign(buffer.data(), &size);
        FAIL() << "no exception";
    } catch (const Crypto::Exception& e) {
        EXPECT_EQ(e.code, 0);
        // rfind with position 0 can match only at the start, so this tests that the message begins
        // with the class name.
        EXPECT_EQ(std::string(e.what()).rfind("CMSignatureBotan : ", 0), 0u);
    }
    // Too small a buffer.
    Crypto::CMSignatureBotan small(&platform(), 4, false);
    small.SetSigner(signer.get());
    small.InitSign();
    small.FeedContent(reinterpret_cast<const unsigned char*>("x"), 1, true);
    // The embedded signer certificate and the RSA signature do not fit into 200 bytes, so Sign has
    // to refuse instead of writing past the end.
    std::vector<unsigned char> tiny(200);
    unsigned int tinySize = 200;
    EXPECT_FALSE(small.Sign(tiny.data(), &tinySize));
    // A signer without usable key: Sign fails instead of embedding an empty signature.
    auto keyless = plainCert("extra");
    Crypto::CMSignatureBotan nokey(&platform(), 4, false);
    nokey.SetSigner(keyless.get());
    nokey.InitSign();
    nokey.FeedContent(reinterpret_cast<const unsigned char*>("x"), 1, true);
    EXPECT_FALSE(nokey.Sign(buffer.data(), &size));
    // The store platform refuses to start without a key.
    std::unique_ptr<Crypto::CMSignature> capi(platform().CreateCMSignature(4, false));
    capi->SetSigner(keyless.get());
    // The exception comes from the size query, which signWith() makes before InitSign, so a signer
    // without a key is noticed before any content is fed.
    EXPECT_THROW(capi->GetSignatureSize(0, 0), Crypto::Exception);
}

TEST_F(Cms, TimeStampTokenAsUnsignedAttribute)
{
    // A local time-stamp authority issued by the test root.
    pki->issue("root", "tsa", "/CN=Test TSA", "ec", "v3_tsa");
    // The hash of the request must be in the digests list or the authority rejects it; the query
    // below is therefore made with -sha256.
    TestEnv::writeFile(
        TestEnv::root() + "/ts.cnf",
        QString("[ tsa ]\ndefault_tsa = tsa1\n[ tsa1 ]\nserial = %1/tsaserial\ndefault_policy = 1.2.3.4\n"
                "digests = sha256\naccuracy = secs:1\nsigner_digest = sha256\ness_cert_id_alg = sha256\n")
            .arg(TestEnv::root())
            .toUtf8());
    // OpenSSL reads this file and writes the next number back for each reply, so the tokens of the
    // two loop passes get different serial numbers.
    TestEnv::writeFile(TestEnv::root() + "/tsaserial", "01\n");

    const QByteArray data = content();
    for (const char* kind : {"capi", "botan"}) {
        SCOPED_TRACE(kind);
        auto signer = signerCert("rsasigner");
        std::unique_ptr<Crypto::CMSignature> cms;
        if (QString(kind) == "capi")
            cms.reset(platform().CreateCMSignature(4, true));
        else
            cms.reset(new Crypto::CMSignatureBotan(&platform(), 4, true));
        const QByteArray der = signWith(*cms, signer.get(), data);
        ASSERT_FALSE(der.isEmpty());
        // A signature time stamp covers the signature value, not the content, so the token can be
        // requested only after Sign has run. The same CMS object is needed again later to take the
        // token in.
        const QString signatureValue =
            TestEnv::writeFile(TestEnv::root() + "/sigvalue.bin", bytesOf(cms->GetSignatureValue()));
        pki->openssl({"ts", "-query", "-data", signatureValue, "-sha256", "-cert", "-out", TestEnv::root() + "/q.tsq"});
        // With -token_out OpenSSL writes the bare token instead of the whole response with its
        // status. The attribute holds just the token, and the verification below needs the
        // matching -token_in.
        pki->openssl({"ts", "-reply", "-config", TestEnv::root() + "/ts.cnf", "-queryfile", TestEnv::root() + "/q.tsq",
                      "-inkey", pki->keyPath("tsa"), "-signer", pki->certPath("tsa"), "-token_out", "-out",
                      TestEnv::root() + "/token.der"});
        const QByteArray token = TestEnv::readFile(TestEnv::root() + "/token.der");
        ASSERT_FALSE(token.isEmpty());
        int rc = 0;
        // Checks the token by itself first, so that a failure further down points to the embedding
        // and not to the local authority.
        pki->openssl({"ts", "-verify", "-data", signatureValue, "-in", TestEnv::root() + "/token.der", "-token_in",
                      "-CAfile", pki->certPath("root"), "-untrusted", pki->certPath("tsa")},
                     &rc);
        EXPECT_EQ(rc, 0);

        const QByteArray stamped =
            bytesOf(cms->AddTimeStampToken(std::vector<unsigned char>(token.begin(), token.end())));
        ASSERT_FALSE(stamped.isEmpty());
        // The token is itself signed data, so it has to be embedded byte for byte. The main
        // signature still verifies afterwards because unsigned attributes are not covered by it.
        EXPECT_TRUE(stamped.contains(token));
        EXPECT_TRUE(printed(stamped).contains("id-smime-aa-timeStampToken"));
        QByteArray err;
        EXPECT_TRUE(opensslVerifies(stamped, data, &err)) << err.toStdString();
    }
}

TEST_F(Cms, DebugDumpsOnlyWhenEnabled)
{
    const QString dumpFolder = QDir::homePath() + "/.local/share";
    const QByteArray data = content();
    auto signer = signerCert("rsasigner");
    {
        std::unique_ptr<Crypto::CMSignature> cms(platform().CreateCMSignature(4, false));
        ASSERT_FALSE(signWith(*cms, signer.get(), data).isEmpty());
    }
    QDir here(QDir::currentPath());
    EXPECT_FALSE(here.exists("cms_capi.bin"));
    EXPECT_FALSE(here.exists("byte_range_capi.bin"));

    // Enabled through the INI file: written below the private data folder.
    const QString work = TestEnv::makeDir("work");
    TestEnv::writeFile(work + "/zentrel.ini", "[common]\ncmsDebugDump=true\n");
    const QString previous = QDir::currentPath();
    // The INI file is found through the current directory, which belongs to the whole process. The
    // encoder is created after the switch so that it sees the setting, and the old directory is
    // restored at the end for later tests.
    QDir::setCurrent(work);
    {
        std::unique_ptr<Crypto::CMSignature> cms(platform().CreateCMSignature(4, false));
        const QByteArray der = signWith(*cms, signer.get(), data);
        const QStringList found =
            QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/debug").entryList(QDir::Files);
        EXPECT_TRUE(found.contains("cms_capi.bin")) << found.join(',').toStdString();
        // The dump must equal the content exactly, although it was fed in 25 blocks and an empty
        // last piece.
        EXPECT_EQ(TestEnv::readFile(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
                                    "/debug/byte_range_capi.bin"),
                  data);
        EXPECT_FALSE(QDir(work).exists("cms_capi.bin"));
    }
    QDir::setCurrent(previous);
    (void)dumpFolder;
}

// A plain TEST with its own platform object, so it depends on neither the suite's generated keys
// nor the token. Everything that goes into the signed bytes comes from golden/.
TEST(CmsGolden, SignedDataBytesArePinned)
{
    // RSA PKCS#1 v1.5 signatures are deterministic and neither encoder writes a signing time,
    // so the same key, certificate and content always give the same bytes.
    qputenv("ZENTREL_MACHINE_CERTSTORE", (TestEnv::root() + "/machine").toLocal8Bit());
    qputenv("ZENTREL_SYSTEM_TRUST_BUNDLE", "");
    const QString golden = QStringLiteral(TEST_SOURCE_DIR "/golden/");
    Crypto::PlatformCAPI platform;
    const QByteArray pem = TestEnv::readFile(golden + "signer.pem");
    const std::vector<Platform::OpenSsl::X509Ptr> parsed =
        Platform::OpenSsl::certificatesFromPem(pem.constData(), size_t(pem.size()));
    // Has to stop the test on failure, because front() on an empty vector is undefined.
    ASSERT_EQ(parsed.size(), 1u);
    Crypto::CertificateCAPI signer(parsed.front().get(), &platform);
    // Gives the certificate the same kind of "file:" key reference that the suite sets in the MY
    // store, so it can sign without being in any store.
    signer.setStoreProperties("file:" + (golden + "signer.key").toStdString(), "Golden Signer");
    const QByteArray content = TestEnv::readFile(golden + "content.txt");

    // Each encoder has its own expected file, because the encodings differ even for equal input,
    // for example in the name of the RSA signature algorithm. The make function creates a fresh
    // encoder for each row.
    struct Case {
        const char* encoder;
        const char* expected;  // base64 of the DER
        std::function<std::unique_ptr<Crypto::CMSignature>()> make;
    } cases[] = {
        {"store platform", "signed-data-store.b64",
         [&] { return std::unique_ptr<Crypto::CMSignature>(platform.CreateCMSignature(Crypto::HashSHA256, true)); }},
        {"botan", "signed-data-botan.b64",
         [&] { return std::make_unique<Crypto::CMSignatureBotan>(&platform, Crypto::HashSHA256, true); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.encoder);
        std::unique_ptr<Crypto::CMSignature> cms = c.make();
        const QByteArray der = signWith(*cms, &signer, content);
        // fromBase64 skips characters outside the alphabet by default, so line breaks in the
        // golden file do no harm.
        const QByteArray expected = QByteArray::fromBase64(TestEnv::readFile(golden + c.expected));
        // After a deliberate change of the encoding, these are the bytes to commit.
        EXPECT_EQ(der, expected) << "actual, base64:\n" << der.toBase64().toStdString();

        // The pinned bytes are a SignedData over the content that an independent reader accepts.
        const QString file = TestEnv::writeFile(TestEnv::root() + "/golden.p7s", expected);
        QByteArray out, err;
        // Verifies the committed bytes rather than the ones just made, so a wrong golden file is
        // noticed even when the encoder agrees with it. The signer's own certificate serves as the
        // trust anchor.
        EXPECT_EQ(TestEnv::run(
                      "openssl",
                      {"cms", "-verify", "-binary", "-inform", "DER", "-in", file, "-content", golden + "content.txt",
                       "-CAfile", golden + "signer.pem", "-purpose", "any", "-out", "/dev/null"},
                      &out, 60000, &err),
                  0)
            << err.toStdString();
    }
}
