// Keys of the certificate-store platform: file keys and PKCS#11 token keys (softhsm2)
// under every key policy, signatures checked with the openssl command line, and the
// xml-security-c key objects over them.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <memory>
#include <xercesc/util/PlatformUtils.hpp>
#include <xsec/enc/XSECCryptoException.hpp>
#include <xsec/utils/XSECPlatformUtils.hpp>

#include "TestEnv.h"
#include "TestPki.h"
#include "base/GuiBridge.h"
#include "crypto/CertStoreCAPI.h"
#include "crypto/CertificateCAPI.h"
#include "crypto/HashCAPI.h"
#include "crypto/PlatformCAPI.h"
#include "crypto/PlatformRegistry.h"
#include "crypto/PrecalculatedHash.h"
#include "crypto/WinCNGCryptoKeyECDSA.h"
#include "crypto/WinCNGCryptoKeyRSA.h"
#include "platform/certstore/SystemStore.h"
#include "platform/keys/PrivateKey.h"
#include "platform/openssl/OpenSsl.h"

using Platform::Certstore::AddDisposition;
using Platform::Certstore::Location;
using Platform::Certstore::SystemStore;

namespace {

// The suite builds a small PKI once, imports two keys into a softhsm2 token and lists five
// certificates in the MY store, four of them with a reference to a file key or a token key. Each
// test fetches its certificates from that store, so signing follows the path from store entry
// through key reference to key. Signatures are then checked by the platform itself and by the
// openssl command line. The PKI, the platform object, the PIN handler and the key policy are
// shared by all tests, which is why the handler and the policy are set again before each one.
const char* const softhsmModule = "/usr/lib/softhsm/libsofthsm2.so";
// Used to initialise the token, to import the keys and to answer the prompt, so the three cannot
// drift apart.
const char* const tokenPin = "4711";

// The store finds the certificate that a key reference belongs to by this hash of its DER form.
QByteArray sha1(const QByteArray& der)
{
    return QCryptographicHash::hash(der, QCryptographicHash::Sha1);
}

class StoreKeys : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Xerces has to be running before xml-security-c is initialised on top of it.
        xercesc::XMLPlatformUtils::Initialize();
        XSECPlatformUtils::Initialise();
        // Set before the first store is opened, with a path under the test directory.
        qputenv("ZENTREL_MACHINE_CERTSTORE", (TestEnv::root() + "/machine").toLocal8Bit());
        qputenv("ZENTREL_SYSTEM_TRUST_BUNDLE", "");
        pki = new TestPki(TestEnv::makeDir("pki"));
        pki->makeRoot("root", "/CN=Key Root", "ec");
        pki->issue("root", "filersa", "/CN=File RSA", "rsa");
        pki->issue("root", "fileec", "/CN=File EC", "ec");
        pki->issue("root", "tokenrsa", "/CN=Token RSA", "rsa");
        pki->issue("root", "tokenec", "/CN=Token EC", "ec");
        pki->issue("root", "nokey", "/CN=No Key", "ec");

        // A private softhsm2 token holding the two token keys.
        const QString tokens = TestEnv::makeDir("tokens");
        // The path is taken from the environment and not chosen here, so SOFTHSM2_CONF must be set
        // before the suite starts. The file has to exist before the first softhsm2-util call,
        // which reads it to find the token directory.
        TestEnv::writeFile(
            qEnvironmentVariable("SOFTHSM2_CONF"),
            ("directories.tokendir = " + tokens + "\nobjectstore.backend = file\nlog.level = ERROR\n").toUtf8());
        QByteArray out, err;
        // A failure is reported with the tool's error output but does not stop the setup, so later
        // failures may only be a consequence of this one. The label given here is the one the
        // import and the key references use to find the token.
        EXPECT_EQ(
            TestEnv::run("softhsm2-util",
                         {"--init-token", "--free", "--label", "zentrel", "--pin", tokenPin, "--so-pin", "123456"},
                         &out, 60000, &err),
            0)
            << err.toStdString();
        // The object label equals the certificate's name in the PKI, because the key reference
        // below looks the key up by that label.
        for (const auto& key : {std::make_pair("tokenrsa", "01"), std::make_pair("tokenec", "02")}) {
            EXPECT_EQ(TestEnv::run("softhsm2-util",
                                   {"--import", pki->keyPath(key.first), "--token", "zentrel", "--label", key.first,
                                    "--id", key.second, "--pin", tokenPin},
                                   &out, 60000, &err),
                      0)
                << err.toStdString();
        }

        auto my = SystemStore::open(Location::CurrentUser, "MY", false);
        // All five certificates are listed, but "nokey" gets no reference in the two loops below
        // and so stands for a certificate without a usable key.
        for (const char* name : {"filersa", "fileec", "tokenrsa", "tokenec", "nokey"})
            my->addCertificate(pki->der(name), AddDisposition::New);
        for (const char* name : {"filersa", "fileec"})
            my->setKeyReference(sha1(pki->der(name)), "file:" + pki->keyPath(name));
        // The reference names token, object and module but carries no PIN, so the first use of the
        // key has to ask through the handler.
        for (const char* name : {"tokenrsa", "tokenec"})
            my->setKeyReference(sha1(pki->der(name)),
                                QString("pkcs11:token=zentrel;object=%1?module-path=%2").arg(name, softhsmModule));
        Crypto::registerPlatform(1, &platform());
    }
    static void TearDownTestSuite()
    {
        // The registry and the handler are process-wide and would otherwise stay set for suites
        // that run later.
        Crypto::registerPlatform(1, nullptr);
        setGuiEnterPinHandler(nullptr);
        delete pki;
    }
    void SetUp() override
    {
        // Tests replace the handler and change the policy, so both are put back here, and the
        // counter covers one test only. A handler returns 1 for an entered PIN and 0 for a
        // cancelled prompt.
        pinRequests = 0;
        setGuiEnterPinHandler([](std::string& pin, const std::string&) {
            ++pinRequests;
            pin = tokenPin;
            return 1;
        });
        // This setting admits file keys and token keys alike. The policy test ends on a setting
        // that refuses token keys, which would break the tests after it.
        platform().applyCngPolicy("yes");
    }
    static Crypto::PlatformCAPI& platform()
    {
        // Built on first use, which is the registration at the end of the suite setup, and alive
        // until the process ends, so the registered pointer stays valid between tests.
        static Crypto::PlatformCAPI p;
        return p;
    }
    // The certificate as the MY store lists it (with its key reference).
    std::unique_ptr<Crypto::CertificateCAPI> fromStore(const char* name)
    {
        Crypto::CertStoreCAPI store(&platform());
        EXPECT_TRUE(store.OpenByName("MY", true));
        const QByteArray der = pki->der(name);
        // The whole DER is compared, not the subject. The caller gets its own copy, since the
        // store object ends with this function.
        for (Crypto::Certificate* c = store.First(); c; c = store.Next()) {
            auto* cert = static_cast<Crypto::CertificateCAPI*>(c);
            const auto bytes = cert->derBytes();
            if (QByteArray(reinterpret_cast<const char*>(bytes.data()), int(bytes.size())) == der)
                return std::make_unique<Crypto::CertificateCAPI>(*cert);
        }
        // The failure is recorded but the test goes on, so a null result reaches the caller.
        ADD_FAILURE() << "not in MY: " << name;
        return nullptr;
    }
    // Verifies a signature over a digest with the certificate's public key through
    // `openssl pkeyutl` (EC signatures converted from r||s to DER first).
    static bool opensslVerifies(const char* name, const std::vector<unsigned char>& digest,
                                std::vector<unsigned char> signature, const char* md, bool ec)
    {
        if (ec)
            signature = Platform::OpenSsl::ecdsaRawToDer(signature);
        // The file names depend on the certificate only, so a second check with the same name
        // overwrites the files of the first.
        const QString base = TestEnv::root() + "/verify-" + name;
        TestEnv::writeFile(base + ".dgst",
                           QByteArray(reinterpret_cast<const char*>(digest.data()), int(digest.size())));
        TestEnv::writeFile(base + ".sig",
                           QByteArray(reinterpret_cast<const char*>(signature.data()), int(signature.size())));
        pki->openssl({"x509", "-in", pki->certPath(name), "-noout", "-pubkey", "-out", base + ".pub"});
        int rc = 0;
        QStringList args = {"pkeyutl", "-verify",      "-pubin",   "-inkey",     base + ".pub",
                            "-in",     base + ".dgst", "-sigfile", base + ".sig"};
        // An RSA signature has the hash algorithm encoded beside the digest, so openssl must be
        // told which one to expect. For EC the digest is used as it stands.
        if (!ec)
            args << "-pkeyopt" << QString("digest:%1").arg(md);
        pki->openssl(args, &rc);
        return rc == 0;
    }
    // The type numbers are those of the table in the first test: 1 is SHA-1, 2 is MD5, and 4, 5
    // and 6 are SHA-256, SHA-384 and SHA-512. The hash object is owned here and freed on return.
    static std::vector<unsigned char> digestOf(int type, const QByteArray& data)
    {
        std::unique_ptr<Crypto::Hash> hash(platform().CreateHash(type));
        hash->Update(reinterpret_cast<const unsigned char*>(data.constData()), data.size());
        return hash->GetData();
    }

    static TestPki* pki;
    // Static because the handlers capture nothing and still have to count.
    static int pinRequests;
};

TestPki* StoreKeys::pki = nullptr;
int StoreKeys::pinRequests = 0;

}  // namespace

TEST_F(StoreKeys, SignaturesOfFileAndTokenKeysVerifyWithOpenssl)
{
    struct Case {
        const char* name;
        int hashType;
        // Must name the same algorithm as hashType, since the platform signs by the number and
        // openssl verifies by this name.
        const char* md;
        bool ec;
    } cases[] = {
        {"filersa", 4, "sha256", false},  {"filersa", 1, "sha1", false},    {"filersa", 2, "md5", false},
        {"filersa", 6, "sha512", false},  {"fileec", 4, "sha256", true},    {"fileec", 5, "sha384", true},
        {"tokenrsa", 4, "sha256", false}, {"tokenrsa", 5, "sha384", false}, {"tokenec", 4, "sha256", true},
        {"tokenec", 1, "sha1", true},
    };
    const QByteArray data = "content to be signed";
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.md);
        auto cert = fromStore(c.name);
        ASSERT_TRUE(cert);
        const std::vector<unsigned char> digest = digestOf(c.hashType, data);
        Crypto::PrecalculatedHash hash(c.hashType, digest);
        const std::vector<unsigned char> signature = cert->SignHash(&hash);
        ASSERT_FALSE(signature.empty());
        if (c.ec) {
            // The size follows the curve and not the digest: two 32-byte halves, also for the
            // 48-byte SHA-384 and the 20-byte SHA-1 digests in the table.
            EXPECT_EQ(signature.size(), 64u);  // raw r||s on P-256
        }
        EXPECT_TRUE(opensslVerifies(c.name, digest, signature, c.md, c.ec));
        // VerifyHash answers 0 for a match, 1 for a signature that does not fit and 2 when the
        // hash object holds no digest.
        EXPECT_EQ(cert->VerifyHash(&hash, signature), 0);
        std::vector<unsigned char> tampered = signature;
        // One flipped bit keeps the length intact, so the signature is rejected for its value and
        // not its size. In a 64-byte EC signature this is byte 32, the first byte of s.
        tampered[tampered.size() / 2] ^= 0x01;
        EXPECT_EQ(cert->VerifyHash(&hash, tampered), 1);
        Crypto::PrecalculatedHash empty(c.hashType, {});
        EXPECT_EQ(cert->VerifyHash(&empty, signature), 2);
    }
    // One login per token for the whole process.
    EXPECT_EQ(pinRequests, 1);
}

TEST_F(StoreKeys, KeyPolicyDecidesWhichKeysMayBeUsed)
{
    struct Case {
        // The setting is matched exactly: "Yes" with a capital letter acts like "no" and like an
        // empty text, which leaves file keys only.
        const char* useCng;
        bool fileKey, tokenKey;
    } cases[] = {{"no", true, false},    {"Yes", true, false},  {"yes", true, true},
                 {"prefer", true, true}, {"only", false, true}, {"", true, false}};
    Crypto::PrecalculatedHash hash(4, digestOf(4, "data"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.useCng);
        platform().applyCngPolicy(c.useCng);
        // The policy is applied before the certificate is fetched. A refused key shows as an empty
        // signature and not as an exception.
        EXPECT_EQ(!fromStore("filersa")->SignHash(&hash).empty(), c.fileKey);
        EXPECT_EQ(!fromStore("tokenrsa")->SignHash(&hash).empty(), c.tokenKey);
    }
    EXPECT_EQ(Crypto::acquireFlagsForSetting("yes"), Crypto::CRYPT_ACQUIRE_ALLOW_NCRYPT_KEY_FLAG);
    EXPECT_EQ(Crypto::acquireFlagsForSetting("prefer"), Crypto::CRYPT_ACQUIRE_PREFER_NCRYPT_KEY_FLAG);
    EXPECT_EQ(Crypto::acquireFlagsForSetting("only"), Crypto::CRYPT_ACQUIRE_ONLY_NCRYPT_KEY_FLAG);
}

TEST_F(StoreKeys, TokenPinAndHashRules)
{
    // A wrong PIN and a cancelled prompt both leave the token key unusable.
    setGuiEnterPinHandler([](std::string& pin, const std::string& prompt) {
        // The prompt has to name the token so that the user knows which PIN is meant. Returning 1
        // hands the wrong PIN on to the login, which then fails. This needs a token that is not
        // still logged in from an earlier test, or the handler would not be asked.
        ++pinRequests;
        EXPECT_NE(prompt.find("zentrel"), std::string::npos);
        pin = "0000";
        return 1;
    });
    Crypto::PrecalculatedHash hash(4, digestOf(4, "data"));
    EXPECT_TRUE(fromStore("tokenec")->SignHash(&hash).empty());
    setGuiEnterPinHandler([](std::string&, const std::string&) { return 0; });
    EXPECT_TRUE(fromStore("tokenec")->SignHash(&hash).empty());
    setGuiEnterPinHandler([](std::string& pin, const std::string&) {
        pin = tokenPin;
        return 1;
    });
    // Neither the failed login nor the cancelled prompt is remembered, so the correct PIN works on
    // the next try.
    EXPECT_FALSE(fromStore("tokenec")->SignHash(&hash).empty());

    // Token keys take SHA-1 and SHA-2 only.
    Crypto::PrecalculatedHash md5(2, digestOf(2, "data"));
    try {
        // An unsupported hash raises an exception, unlike a missing or refused key, which gives an
        // empty signature. MD5 does work with the RSA file key in the first test.
        fromStore("tokenrsa")->SignHash(&md5);
        FAIL() << "no exception";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(),
                     "WinCNGCryptoKeyRSA:RSA Unsupported hash algorithm for RSA sign - only SHA1, sha256/384/512 "
                     "supported");
    }
}

TEST_F(StoreKeys, PrivateKeyPresence)
{
    EXPECT_TRUE(fromStore("filersa")->HasPrivateKey());
    EXPECT_TRUE(fromStore("tokenec")->HasPrivateKey());
    EXPECT_FALSE(fromStore("nokey")->HasPrivateKey());
    // Made from bytes: the key of the same certificate in MY.
    const QByteArray der = pki->der("fileec");
    // This object carries no key reference of its own, so both presence and signing depend on
    // finding its twin in the store.
    Crypto::CertificateCAPI loose(reinterpret_cast<const unsigned char*>(der.constData()), der.size(), &platform());
    EXPECT_TRUE(loose.HasPrivateKey());
    Crypto::PrecalculatedHash hash(4, digestOf(4, "data"));
    EXPECT_FALSE(loose.SignHash(&hash).empty());
    EXPECT_TRUE(fromStore("nokey")->SignHash(&hash).empty());
}

TEST_F(StoreKeys, XmlKeyObjects)
{
    const QByteArray data = "xml digest input";
    std::vector<unsigned char> digest = digestOf(4, data);
    // Large enough for the longest signature here: 256 bytes of RSA become 344 Base64 characters,
    // plus possible line breaks.
    char b64[1024];

    // File keys: xml-security-c's own key classes; the platform's private-key object takes
    // file keys only.
    auto fileRsa = fromStore("filersa");
    std::unique_ptr<XSECCryptoKey> fileKey(fileRsa->CreateKeyObject());
    ASSERT_TRUE(fileKey);
    EXPECT_EQ(fileKey->getKeyType(), XSECCryptoKey::KEY_RSA_PAIR);
    std::unique_ptr<XSECCryptoKey> privateObject(platform().CreatePrivateKeyObject(fileRsa.get()));
    EXPECT_TRUE(privateObject);
    // A token key gives a null object here instead of an exception.
    EXPECT_FALSE(std::unique_ptr<XSECCryptoKey>(platform().CreatePrivateKeyObject(fromStore("tokenrsa").get())));

    // Token RSA key.
    auto tokenRsa = fromStore("tokenrsa");
    std::unique_ptr<XSECCryptoKey> rsaObject(tokenRsa->CreateKeyObject());
    auto* rsa = dynamic_cast<WinCNGCryptoKeyRSA*>(rsaObject.get());
    ASSERT_NE(rsa, nullptr);
    // The file key above reports a pair, while the token key reports its private half only. That
    // is why verifying with it throws further down.
    EXPECT_EQ(rsa->getKeyType(), XSECCryptoKey::KEY_RSA_PRIVATE);
    // The length is in bytes, so 256 means a 2048-bit key.
    EXPECT_EQ(rsa->getLength(), 256u);
    // Despite the method's name, the last argument selects the hash. The return value counts
    // Base64 characters, so exactly n of them are decoded below.
    const unsigned int n = rsa->signSHA1PKCS1Base64Signature(digest.data(), unsigned(digest.size()), b64, sizeof b64,
                                                             XSECCryptoHash::HASH_SHA256);
    const QByteArray rsaSignature = QByteArray::fromBase64(QByteArray(b64, int(n)));
    EXPECT_TRUE(opensslVerifies("tokenrsa", digest,
                                std::vector<unsigned char>(rsaSignature.begin(), rsaSignature.end()), "sha256", false));
    EXPECT_THROW(rsa->signSHA1PKCS1Base64Signature(digest.data(), unsigned(digest.size()), b64, sizeof b64,
                                                   XSECCryptoHash::HASH_MD5),
                 XSECCryptoException);
    EXPECT_THROW(rsa->verifySHA1PKCS1Base64Signature(digest.data(), unsigned(digest.size()), b64, n,
                                                     XSECCryptoHash::HASH_SHA256),
                 XSECCryptoException);
    EXPECT_NO_THROW(rsa->setMGF(1));
    EXPECT_NO_THROW(rsa->setOAEPParams(nullptr, 0));
    EXPECT_THROW(rsa->setMGF(2), XSECCryptoException);
    // Cloning throws instead of returning a second object, so code that needs this key has to use
    // the one it already holds.
    EXPECT_THROW(rsa->clone(), XSECCryptoException);

    // Token EC key: signed by the token, verified through the platform's public-key object.
    auto tokenEc = fromStore("tokenec");
    std::unique_ptr<XSECCryptoKey> ecObject(tokenEc->CreateKeyObject());
    auto* ec = dynamic_cast<WinCNGCryptoKeyECDSA*>(ecObject.get());
    ASSERT_NE(ec, nullptr);
    EXPECT_EQ(ec->getKeyType(), XSECCryptoKey::KEY_EC_PRIVATE);
    const unsigned int m = ec->signBase64SignatureDSA(digest.data(), unsigned(digest.size()), b64, sizeof b64);
    // Copied because verification takes a writable buffer and b64 is passed to another signing
    // call below.
    std::string ecText(b64, m);
    std::unique_ptr<XSECCryptoKey> publicObject(platform().CreatePublicKeyObject(tokenEc.get()));
    auto* ecPublic = dynamic_cast<WinCNGCryptoKeyECDSA*>(publicObject.get());
    ASSERT_NE(ecPublic, nullptr);
    EXPECT_EQ(ecPublic->getKeyType(), XSECCryptoKey::KEY_EC_PUBLIC);
    EXPECT_TRUE(ecPublic->verifyBase64SignatureDSA(digest.data(), unsigned(digest.size()), &ecText[0], m));
    QByteArray wrong = QByteArray::fromBase64(QByteArray::fromStdString(ecText));
    // Byte 5 lies in r, the first 32 bytes. The text is encoded again after the change, so it
    // stays valid Base64 of the same length and only the value is wrong.
    wrong[5] = char(wrong[5] ^ 0x20);
    std::string wrongText = wrong.toBase64().toStdString();
    EXPECT_FALSE(ecPublic->verifyBase64SignatureDSA(digest.data(), unsigned(digest.size()), &wrongText[0],
                                                    unsigned(wrongText.size())));
    try {
        // The object was made from the public key alone, so signing must fail with this exact
        // message.
        ecPublic->signBase64SignatureDSA(digest.data(), unsigned(digest.size()), b64, sizeof b64);
        FAIL() << "no exception";
    } catch (const XSECCryptoException& e) {
        EXPECT_STREQ(e.getMsg(), "WinCNGCryptoKeyECDSA - Attempt to sign data with NULL key");
    }
    // No hash type is passed to this method, so the 16-byte length is what marks the input as
    // unsupported; the byte values do not matter.
    std::vector<unsigned char> md5(16, 1);
    EXPECT_THROW(ec->signBase64SignatureDSA(md5.data(), 16, b64, sizeof b64), XSECCryptoException);
}
