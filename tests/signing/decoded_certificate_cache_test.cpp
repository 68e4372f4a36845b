// The process's cache of decoded certificates and the signature library's certificate that
// reads through it: whatever was decoded before, a text gives its own certificate and key,
// and text that holds no certificate fails as the library's own reader fails.
#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <QByteArray>
#include <QString>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>
#include <xercesc/util/PlatformUtils.hpp>
#include <xsec/enc/XSECCryptoException.hpp>
#include <xsec/enc/XSECCryptoKey.hpp>
#include <xsec/utils/XSECPlatformUtils.hpp>

#include "TestEnv.h"
#include "signing/CachedCryptoX509.h"
#include "signing/CachingCryptoProvider.h"
#include "signing/DecodedCertificateCache.h"

namespace {

struct Signer {
    std::string der;
    XSECCryptoKey::KeyType keyType;
};

// A self-signed certificate made by openssl: its DER bytes.
std::string makeCertificate(const QString& dir, const QString& name, const QStringList& keyArgs)
{
    const QString key = dir + "/" + name + ".key";
    const QString pem = dir + "/" + name + ".pem";
    const QString der = dir + "/" + name + ".der";
    QStringList args = {"req", "-x509", "-nodes", "-subj", "/CN=" + name, "-days", "2", "-keyout", key, "-out", pem};
    args += keyArgs;
    EXPECT_EQ(TestEnv::run("openssl", args), 0);
    EXPECT_EQ(TestEnv::run("openssl", {"x509", "-in", pem, "-outform", "DER", "-out", der}), 0);
    return TestEnv::readFile(der).toStdString();
}

std::string encodingOf(X509* certificate)
{
    unsigned char* bytes = nullptr;
    const int length = i2d_X509(certificate, &bytes);
    std::string der(reinterpret_cast<const char*>(bytes), length > 0 ? std::size_t(length) : 0);
    OPENSSL_free(bytes);
    return der;
}

std::string base64(const std::string& der)
{
    return QByteArray::fromStdString(der).toBase64().toStdString();
}

class DecodedCertificateCacheTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        xercesc::XMLPlatformUtils::Initialize();
        XSECPlatformUtils::Initialise(new CachingCryptoProvider);
        const QString dir = TestEnv::makeDir("decoded-certificates");
        rsa = {makeCertificate(dir, "cache-rsa", {"-newkey", "rsa:2048"}), XSECCryptoKey::KEY_RSA_PUBLIC};
        ec = {makeCertificate(dir, "cache-ec", {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256"}),
              XSECCryptoKey::KEY_EC_PUBLIC};
    }

    static Signer rsa;
    static Signer ec;
};

Signer DecodedCertificateCacheTest::rsa;
Signer DecodedCertificateCacheTest::ec;

}  // namespace

// Same bytes, same certificate; other bytes, their own; the least recently used entry goes
// when the cache is full; what holds no certificate is neither decoded nor kept.
TEST_F(DecodedCertificateCacheTest, FindsOnlyTheSameBytes)
{
    DecodedCertificateCache cache(1);
    auto decode = [&](const std::string& der) {
        return cache.decode(reinterpret_cast<const unsigned char*>(der.data()), der.size());
    };
    X509* first = decode(rsa.der);
    X509* again = decode(rsa.der);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, again);
    EXPECT_EQ(cache.decodings(), 1u);
    X509* other = decode(ec.der);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(encodingOf(other), ec.der);
    // Trailing bytes are not read by the decoder, but they make other bytes.
    X509* trailing = decode(ec.der + "extra");
    ASSERT_NE(trailing, nullptr);
    EXPECT_EQ(encodingOf(trailing), ec.der);
    EXPECT_NE(trailing, other);
    // rsa was pushed out: decoded anew, and still its own after its entry went.
    X509* back = decode(rsa.der);
    EXPECT_EQ(encodingOf(back), rsa.der);
    EXPECT_EQ(encodingOf(first), rsa.der);
    EXPECT_EQ(cache.decodings(), 4u);
    EXPECT_EQ(cache.size(), 1u);
    std::string broken = rsa.der;
    broken.resize(broken.size() / 2);
    EXPECT_EQ(decode(broken), nullptr);
    EXPECT_EQ(decode(""), nullptr);
    EXPECT_EQ(cache.decodings(), 4u);
    for (X509* certificate : {first, again, other, trailing, back})
        X509_free(certificate);
}

// The library's certificate object, loaded in turn with two signers' texts (each object once,
// and one object reloaded), gives each text its own certificate and public key; a text that
// holds no certificate throws as the library's OpenSSL reader does and leaves nothing loaded.
TEST_F(DecodedCertificateCacheTest, EachTextGetsItsOwnCertificateAndKey)
{
    std::unique_ptr<XSECCryptoX509> reloaded(XSECPlatformUtils::g_cryptoProvider->X509());
    for (int round = 0; round < 3; ++round) {
        for (const Signer* signer : {&rsa, &ec}) {
            const std::string text = base64(signer->der);
            CachedCryptoX509 x509;
            x509.loadX509Base64Bin(text.c_str(), static_cast<unsigned int>(text.size()));
            ASSERT_NE(x509.certificate(), nullptr);
            EXPECT_EQ(encodingOf(x509.certificate()), signer->der);
            EXPECT_EQ(x509.getPublicKeyType(), signer->keyType);
            std::unique_ptr<XSECCryptoKey> key(x509.clonePublicKey());
            ASSERT_NE(key, nullptr);
            EXPECT_EQ(key->getKeyType(), signer->keyType);
            EXPECT_EQ(std::string(x509.getDEREncodingSB().rawCharBuffer()), text);
            reloaded->loadX509Base64Bin(text.c_str(), static_cast<unsigned int>(text.size()));
            EXPECT_EQ(reloaded->getPublicKeyType(), signer->keyType);
        }
    }
    // The same certificate in lines (another text): read anew, the same certificate.
    std::string wrapped = base64(ec.der);
    for (std::size_t at = 64; at < wrapped.size(); at += 65)
        wrapped.insert(at, "\n");
    CachedCryptoX509 lines;
    lines.loadX509Base64Bin(wrapped.c_str(), static_cast<unsigned int>(wrapped.size()));
    EXPECT_EQ(encodingOf(lines.certificate()), ec.der);
    const std::string torn = base64(rsa.der.substr(0, rsa.der.size() - 40));
    for (const std::string& text : {torn, std::string("AAAA")}) {
        CachedCryptoX509 x509;
        try {
            x509.loadX509Base64Bin(text.c_str(), static_cast<unsigned int>(text.size()));
            ADD_FAILURE() << "no exception for " << text;
        } catch (const XSECCryptoException& e) {
            EXPECT_EQ(e.getType(), XSECCryptoException::X509Error);
            EXPECT_STREQ(e.getMsg(),
                         "OpenSSL:X509 - Error translating Base64 DER encoding into OpenSSL X509 structure");
        }
        EXPECT_EQ(x509.certificate(), nullptr);
        EXPECT_THROW(x509.getPublicKeyType(), XSECCryptoException);
    }
}

// Threads decoding two signers' texts at once each get the certificate of the text they gave.
TEST_F(DecodedCertificateCacheTest, ThreadsGetTheirOwnCertificates)
{
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                const Signer& signer = (i + t) % 2 == 0 ? rsa : ec;
                const std::string text = base64(signer.der);
                CachedCryptoX509 x509;
                x509.loadX509Base64Bin(text.c_str(), static_cast<unsigned int>(text.size()));
                if (encodingOf(x509.certificate()) != signer.der || x509.getPublicKeyType() != signer.keyType)
                    ++wrong;
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
}
