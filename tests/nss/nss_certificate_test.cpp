// NSS certificates, chain and revocation checks, signatures, stores, hashes and keys, over
// a database made by certutil/pk12util/crlutil from certificates made by openssl.
#include <QCryptographicHash>
#include <QDateTime>
#include <QRegularExpression>

#include "NssTestPki.h"
#include "TestEnv.h"
#include "crypto/BigIntegerUtils.h"
#include "crypto/CRLTimeNSS.h"
#include "crypto/CertStoreNSS.h"
#include "crypto/CertificateCAPI.h"
#include "crypto/CertificateNSS.h"
#include "crypto/CryptoException.h"
#include "crypto/HashNSS.h"
#include "crypto/NSSCryptoKeyECDSA.h"
#include "crypto/NSSManager.h"
#include "crypto/PlatformCAPI.h"
#include "crypto/PlatformNSS.h"
#include "crypto/PublicKeyECDSA.h"
#include "crypto/PublicKeyRSA.h"

// NSS's module record has a member that Qt's keyword macro would rewrite.
#undef slots

#include <cert.h>
#include <certdb.h>
#include <gtest/gtest.h>
#include <pk11pub.h>

#include <memory>
#include <xercesc/dom/DOM.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xsec/enc/NSS/NSSCryptoKeyRSA.hpp>
#include <xsec/enc/XSECCryptoException.hpp>
#include <xsec/enc/XSECCryptoKeyHMAC.hpp>
#include <xsec/framework/XSECException.hpp>

using NssTestPki::Pki;

namespace {

std::vector<unsigned char> bytes(const QByteArray& data)
{
    return std::vector<unsigned char>(data.begin(), data.end());
}

// The length is passed along, so zero bytes inside a digest or signature do not cut the copy
// short.
QByteArray qbytes(const std::vector<unsigned char>& data)
{
    return QByteArray(reinterpret_cast<const char*>(data.data()), int(data.size()));
}

// The text has to end in "Z", or Qt would read it as local time and the result would shift with
// the machine's time zone.
std::int64_t epoch(const char* isoUtc)
{
    return QDateTime::fromString(isoUtc, Qt::ISODate).toSecsSinceEpoch();
}

// One PKI in the program's own NSS database: a trusted root with RSA and EC user
// certificates, an untrusted root, an expired intermediate, a revoked certificate listed
// in the root's CRL, and certificates outside the database.
class NssCertificates : public ::testing::Test {
protected:
    static void SetUpTestSuite() {}

    // Runs before each test of the fixture, so a test may issue more certificates or revoke some
    // without touching another test's PKI. The order matters: issue, revoke, write the CRL, fill
    // the database, and only then ask for the NSSManager instance.
    void SetUp() override
    {
        pki = std::make_unique<Pki>(TestEnv::makeDir("pki"));
        Pki& p = *pki;
        p.makeRoot("root", "Zentrel Test Root", "ec");
        // The chosen serial has its top bit set, which tests that it is read as a positive number.
        // The certificates that root issues after it count on from 8002.
        p.issue("root", "leaf", "/C=SI/O=Zentrel Test/OU=Signing/CN=Leaf RSA", "rsa", "leaf", "", "", "8001");
        p.issue("root", "ecleaf", "/CN=Leaf EC/emailAddress=ec@example.test", "ec");
        p.issue("root", "plain", "/O=Plain Org", "ec", "plain");
        p.issue("root", "expired", "/CN=Expired", "ec", "leaf", "20200101000000Z", "20201231000000Z");
        p.issue("root", "revoked", "/CN=Revoked", "ec");
        p.issue("root", "inter", "/CN=Expired Intermediate", "ec", "ca", "20200101000000Z", "20210101000000Z");
        // This certificate is itself within its validity; only the intermediate above it has
        // expired, so a failure can come from the chain alone.
        p.issue("inter", "underexpired", "/CN=Under Expired", "ec");
        p.makeRoot("other", "Untrusted Root", "ec");
        p.issue("other", "untrusted", "/CN=Untrusted", "ec");
        // This root is never added to the database, so the chain of its certificate ends at an
        // issuer that cannot be found.
        p.makeRoot("orphan", "Missing Root", "ec");
        p.issue("orphan", "orphaned", "/CN=Orphaned", "ec");
        // Same name as the trusted root, another key: its certificates carry bad signatures.
        p.makeRoot("fake", "Zentrel Test Root", "ec");
        p.issue("fake", "forged", "/CN=Forged", "ec");
        // The CRL lists what the index holds at the moment it is written, so the revocation has to
        // come first.
        p.revoke("root", "revoked");
        const QString crl = p.makeCrl("root");

        const QString db = QString::fromStdString(NSSManager::DatabaseFolder());
        NssTestPki::makeDatabase(db);
        // Of the three CA certificates added here only root gets trust flags. The other two can be
        // found as issuers but do not make a chain trusted.
        NssTestPki::addCertificate(db, "root", p.cert("root"), "C,C,C");
        NssTestPki::addCertificate(db, "other", p.cert("other"), ",,");
        NssTestPki::addCertificate(db, "inter", p.cert("inter"), ",,");
        // The PKCS#12 imports bring private keys along, which makes these two the only user
        // certificates in the database.
        NssTestPki::importPkcs12(db, p.pkcs12("leaf"));
        NssTestPki::importPkcs12(db, p.pkcs12("ecleaf"));
        // Has to follow the import of root, whose key is needed to check the CRL's signature.
        NssTestPki::importCrl(db, crl);
        // A fatal failure in SetUp makes googletest skip the test body, so the tests can rely on
        // an open NSS.
        ASSERT_NE(NSSManager::Instance(), nullptr);
    }

    // Builds the object from the DER file and not from a database lookup, so certificates that
    // were never imported, such as "plain" or "forged", can be examined in the same way.
    std::unique_ptr<Crypto::Certificate> certificate(const QString& name)
    {
        const QByteArray der = pki->der(name);
        return std::unique_ptr<Crypto::Certificate>(
            platform.CreateCertificate(reinterpret_cast<const unsigned char*>(der.constData()), der.size()));
    }

    // Asks openssl for one property of the same certificate, so the expected values do not come
    // from the code under test. The answer mostly has the form "name=value", and callers cut it at
    // the equals sign.
    QByteArray opensslField(const QString& name, const QStringList& args)
    {
        return NssTestPki::tool("openssl", QStringList{"x509", "-in", pki->cert(name), "-noout"} + args).trimmed();
    }

    std::unique_ptr<Pki> pki;
    Crypto::PlatformNSS platform;
};

}  // namespace

TEST_F(NssCertificates, PropertiesMatchOpenssl)
{
    auto leaf = certificate("leaf");
    EXPECT_EQ(leaf->GetDisplayName(), "Leaf RSA");
    EXPECT_EQ(leaf->GetSubjectDN(), "C=SI, O=Zentrel Test, OU=Signing, CN=Leaf RSA");
    EXPECT_EQ(leaf->GetIssuerDN(), "CN=Zentrel Test Root");
    EXPECT_EQ(leaf->GetIssuerShortName(true), "Zentrel Test Root");
    // 8001 hex is 8 * 4096 + 1 = 32769. Read without the leading zero byte, the same two bytes
    // would be the negative number -32767.
    EXPECT_EQ(leaf->GetSerialNumber(), BigInteger(32769));  // DER 00 80 01

    const QByteArray sha1 = opensslField("leaf", {"-fingerprint", "-sha1"});
    const QByteArray sha256 = opensslField("leaf", {"-fingerprint", "-sha256"});
    // openssl prints the fingerprint as upper-case pairs with colons after an equals sign; cutting
    // and removing the colons gives the same form as toHex().toUpper().
    EXPECT_EQ(qbytes(leaf->GetSHA1Hash()).toHex().toUpper(), sha1.mid(sha1.indexOf('=') + 1).replace(":", ""));
    EXPECT_EQ(qbytes(leaf->GetSHA256Hash()).toHex().toUpper(), sha256.mid(sha256.indexOf('=') + 1).replace(":", ""));
    const QByteArray ski = opensslField("leaf", {"-ext", "subjectKeyIdentifier"});
    // The extension is printed as a heading line followed by the value, so the last line is the
    // one to compare.
    EXPECT_EQ(qbytes(leaf->GetKeyIdentifier()).toHex().toUpper(), ski.split('\n').last().trimmed().replace(":", ""));
    std::vector<unsigned char> der;
    ASSERT_TRUE(leaf->GetEncoded(der));
    EXPECT_EQ(qbytes(der), pki->der("leaf"));
    const QByteArray notAfter = opensslField("leaf", {"-enddate", "-dateopt", "iso_8601"});
    EXPECT_EQ(leaf->GetNotAfter(),
              QDateTime::fromString(QString(notAfter.mid(notAfter.indexOf('=') + 1)), "yyyy-MM-dd HH:mm:ssZ")
                  .toSecsSinceEpoch());
    // Two numbers for the two usages that the "ext_leaf" section asks for, digitalSignature and
    // nonRepudiation.
    EXPECT_EQ(leaf->GetKeyUsage(), (std::set<int>{2, 6}));
    EXPECT_EQ(leaf->GetKeyAlgorithm(), 1);
    // True because SetUp imported the key with the PKCS#12 file. The object was built from the
    // bare certificate, so the key has to be found in the database.
    EXPECT_TRUE(leaf->HasPrivateKey());
    EXPECT_FALSE(leaf->IsHardwareToken());

    auto ec = certificate("ecleaf");
    EXPECT_EQ(ec->GetDisplayName(), "Leaf EC");
    EXPECT_EQ(ec->GetKeyAlgorithm(), 3);
    auto plain = certificate("plain");
    // The subject has no CN, so the organization serves as display name. The "plain" extensions
    // leave out key usage and key identifier, and both come back empty instead of failing.
    EXPECT_EQ(plain->GetDisplayName(), "Plain Org");
    EXPECT_TRUE(plain->GetKeyUsage().empty());
    EXPECT_TRUE(plain->GetKeyIdentifier().empty());
    EXPECT_FALSE(plain->HasPrivateKey());

    // Bytes that are no certificate give empty answers.
    const unsigned char junk[] = {0x30, 0x03, 0x02, 0x01, 0x05};
    // The bytes are well-formed DER, a SEQUENCE of three bytes that holds the INTEGER 5, so it is
    // the content that is refused and not the encoding. Most getters answer with an empty value,
    // while GetKeyAlgorithm() throws.
    std::unique_ptr<Crypto::Certificate> none(platform.CreateCertificate(junk, sizeof junk));
    EXPECT_EQ(none->GetDisplayName(), "");
    EXPECT_EQ(none->GetNotAfter(), 0);
    EXPECT_FALSE(none->GetEncoded(der));
    EXPECT_TRUE(none->GetSHA1Hash().empty());
    EXPECT_THROW(none->GetKeyAlgorithm(), Crypto::Exception);
    none->Check(false, false, false, 0);
    EXPECT_EQ(none->GetStatusText(), "XXXX");

    // Clone and Assign carry the certificate, not the check results.
    leaf->Check(false, true, false, 0);
    // leaf has just passed a time check, so a copy that took over the results would show "1XXX"
    // here.
    std::unique_ptr<Crypto::Certificate> copy(leaf->Clone());
    EXPECT_EQ(copy->GetStatusText(), "XXXX");
    EXPECT_EQ(copy->GetSHA1Hash(), leaf->GetSHA1Hash());
    copy->Assign(ec.get());
    EXPECT_EQ(copy->GetDisplayName(), "Leaf EC");
    // The last argument decides whether the issuer's own validity counts: the expired "inter" is
    // refused as issuer with true and accepted with false. "forged" names root as its issuer, so
    // only the signature check can tell that root did not issue it.
    EXPECT_TRUE(leaf->IsIssuedBy(certificate("root").get(), false, true));
    EXPECT_FALSE(certificate("forged")->IsIssuedBy(certificate("root").get(), false, false));
    EXPECT_FALSE(certificate("underexpired")->IsIssuedBy(certificate("inter").get(), false, true));
    EXPECT_TRUE(certificate("underexpired")->IsIssuedBy(certificate("inter").get(), false, false));
}

// Time and chain checks: every signature of the chain is verified and every failure of
// the chain gives its own status.
TEST_F(NssCertificates, TimeAndChainChecks)
{
    // In the numeric results 0 is passed, 1 is failed and 2 is not decided. The text turns this
    // round, with "1" for passed, "0" for failed and "X" for not checked. Its first place is the
    // time check, its second the chain check and its last the revocation check. So time 0 and
    // chain 1 read "10XX", and a status of 1 means that nothing failed.
    const struct {
        const char* name;
        int time;
        int chain;
        int status;
        const char* text;
    } cases[] = {
        {"leaf", 0, 0, 1, "11XX"},           {"ecleaf", 0, 0, 1, "11XX"}, {"root", 0, 0, 1, "11XX"},
        {"expired", 1, 0, -16, "01XX"},       // the time check reports it, the chain is sound
        {"untrusted", 0, 1, -20, "10XX"},     // root in the database, not trusted
        {"underexpired", 0, 1, -20, "10XX"},  // intermediate outside its validity
        {"orphaned", 0, 1, -22, "10XX"},      // issuer not found
        {"forged", 0, 1, -18, "10XX"},        // issuer's name, another key
    };
    for (const auto& c : cases) {
        auto cert = certificate(c.name);
        // The flags ask for revocation, time and chain, in that order. Revocation is off here,
        // which is why the CRL result has to stay 2 for every case. A time of 0 means now.
        cert->Check(false, true, true, 0);
        EXPECT_EQ(cert->GetTimeCheckResult(), c.time) << c.name;
        EXPECT_EQ(cert->GetChainCheckResult(), c.chain) << c.name;
        EXPECT_EQ(cert->GetCRLCheckResult(), 2) << c.name;
        EXPECT_EQ(cert->GetStatus(), c.status) << c.name;
        EXPECT_EQ(cert->GetStatusText(), c.text) << c.name;
    }

    auto expired = certificate("expired");
    // The moment lies within the certificate's one year of validity, so the time check that fails
    // for now passes for it.
    expired->Check(false, true, false, epoch("2020-06-15T12:00:00Z"));
    EXPECT_EQ(expired->GetTimeCheckResult(), 0);
    EXPECT_EQ(expired->GetStatusText(), "1XXX");
    // A call that asks for nothing still clears the results of the call before; without that the
    // text would remain "1XXX".
    expired->Check(false, false, false, 0);
    EXPECT_EQ(expired->GetStatusText(), "XXXX");
    EXPECT_EQ(expired->GetStatus(), 1);
}

TEST_F(NssCertificates, RevocationFromTheDatabaseCRL)
{
    auto revoked = certificate("revoked");
    // Time passes and revocation fails, so the text begins with 1 and ends with 0. The failed
    // check alone sets the status to -30.
    revoked->Check(true, true, false, 0);
    EXPECT_EQ(revoked->GetCRLCheckResult(), 1);
    EXPECT_EQ(revoked->GetStatus(), -30);
    EXPECT_EQ(revoked->GetStatusText(), "1XX0");
    // Revoked after the time asked about.
    revoked->Check(true, false, false, QDateTime::currentSecsSinceEpoch() - 3600);
    // SetUp revoked the certificate moments ago, so an hour back lies before the revocation date
    // in the CRL. The entry is there but does not count yet, and the status returns from -30 to 1.
    EXPECT_EQ(revoked->GetCRLCheckResult(), 0);
    EXPECT_EQ(revoked->GetStatus(), 1);
    // The chain check sees the revocation too.
    revoked->Check(false, false, true, 0);
    // The separate revocation check is off in this call, so -30 can only come from the chain check
    // reading the same CRL.
    EXPECT_EQ(revoked->GetChainCheckResult(), 1);
    EXPECT_EQ(revoked->GetStatus(), -30);

    auto leaf = certificate("leaf");
    leaf->Check(true, true, true, 0);
    EXPECT_EQ(leaf->GetStatusText(), "11X1");
    EXPECT_EQ(leaf->GetStatus(), 1);
    std::vector<unsigned char> crl;
    ASSERT_TRUE(leaf->GetCRL(crl));
    // Byte for byte the file that crlutil imported: the CRL must come back as it was signed,
    // because any new encoding could break its signature.
    EXPECT_EQ(qbytes(crl), TestEnv::readFile(pki->folder + "/root.crl"));

    // No CRL of the issuer: the revocation check is not decided.
    auto untrusted = certificate("untrusted");
    // The database holds a CRL of root only. A missing CRL gives 2 and not 1, so callers can tell
    // "unknown" from "revoked", but the status is negative all the same.
    untrusted->Check(true, false, false, 0);
    EXPECT_EQ(untrusted->GetCRLCheckResult(), 2);
    EXPECT_EQ(untrusted->GetStatus(), -34);  // and no distribution point to download one from
    EXPECT_FALSE(untrusted->GetCRL(crl));
}

TEST_F(NssCertificates, SignaturesVerifiedByOpenssl)
{
    const QByteArray data = "Zentrel signs this.";
    // Types 1 and 3 both stand for SHA-1, so both have to produce signatures that openssl accepts
    // under that name.
    const struct {
        int hashType;
        const char* digestName;
    } hashes[] = {{1, "sha1"}, {3, "sha1"}, {4, "sha256"}, {5, "sha384"}, {6, "sha512"}};
    for (const char* name : {"leaf", "ecleaf"}) {
        auto cert = certificate(name);
        for (const auto& h : hashes) {
            // Each step that reads or uses a digest gets a hash object of its own, fed with the
            // same data, so no result depends on what an earlier call did to a shared one.
            std::unique_ptr<Crypto::Hash> hash(platform.CreateHash(h.hashType));
            hash->Update(reinterpret_cast<const unsigned char*>(data.constData()), data.size());
            const std::vector<unsigned char> digest = hash->GetData();
            auto signedDigest = std::make_unique<Crypto::HashNSS>(h.hashType);
            signedDigest->Update(reinterpret_cast<const unsigned char*>(data.constData()), data.size());
            std::vector<unsigned char> signature = cert->SignHash(signedDigest.get());
            // Stops the test on an empty signature, since the code below changes a byte in its
            // middle.
            ASSERT_FALSE(signature.empty()) << name << " " << h.hashType;
            EXPECT_TRUE(NssTestPki::opensslVerifies(*pki, name, qbytes(digest), qbytes(signature), h.digestName))
                << name << " " << h.hashType;

            Crypto::HashNSS again(h.hashType);
            again.Update(reinterpret_cast<const unsigned char*>(data.constData()), data.size());
            EXPECT_EQ(cert->VerifyHash(&again, signature), 0) << name << " " << h.hashType;
            // One flipped bit has to turn the answer from 0, verified, into 1. The length stays
            // the same, so the change is not caught by a size check.
            signature[signature.size() / 2] ^= 0x01;
            Crypto::HashNSS third(h.hashType);
            third.Update(reinterpret_cast<const unsigned char*>(data.constData()), data.size());
            EXPECT_EQ(cert->VerifyHash(&third, signature), 1) << name << " " << h.hashType;
        }
    }
    // A signature made by openssl verifies; MD5 is refused; an empty digest is an error.
    auto leaf = certificate("leaf");
    // The opposite direction: openssl signs and VerifyHash() checks, so an error that SignHash()
    // and VerifyHash() shared would show up here.
    Crypto::HashNSS sha256(4);
    sha256.Update(reinterpret_cast<const unsigned char*>(data.constData()), data.size());
    const QByteArray digest = qbytes(sha256.GetData());
    const QString digestFile = TestEnv::writeFile(pki->folder + "/d.bin", digest);
    const QString sigFile = pki->folder + "/d.sig";
    // pkeyutl signs the digest as given; the digest option makes it wrap the 32 bytes with the
    // SHA-256 identifier, which the RSA PKCS#1 v1.5 form needs.
    NssTestPki::tool("openssl", {"pkeyutl", "-sign", "-inkey", pki->key("leaf"), "-in", digestFile, "-out", sigFile,
                                 "-pkeyopt", "digest:sha256"});
    Crypto::HashNSS verifyHash(4);
    verifyHash.Update(reinterpret_cast<const unsigned char*>(data.constData()), data.size());
    EXPECT_EQ(leaf->VerifyHash(&verifyHash, bytes(TestEnv::readFile(sigFile))), 0);
    Crypto::HashNSS md5(2);
    md5.Update(reinterpret_cast<const unsigned char*>(data.constData()), data.size());
    EXPECT_EQ(leaf->VerifyHash(&md5, bytes(TestEnv::readFile(sigFile))), 1);
}

TEST_F(NssCertificates, StoreListsEachCertificateOnce)
{
    // The same user certificate on a second token.
    const QString second = TestEnv::makeDir("second-db");
    NssTestPki::makeDatabase(second);
    NssTestPki::importPkcs12(second, pki->folder + "/leaf.p12");
    // From here on the same certificate can be reached through two tokens, which is where a plain
    // listing would show it twice.
    ASSERT_NE(NSSManager::Instance()->AddUserDBSql(second.toStdString(), "Second"), nullptr);

    std::unique_ptr<Crypto::CertStore> store(platform.CreateCertStore());
    auto names = [&](int type) {
        // A multiset keeps repeated names, so a certificate listed twice makes the comparison
        // fail; a set would hide it.
        std::multiset<std::string> listed;
        EXPECT_TRUE(store->Open(type));
        for (Crypto::Certificate* c = store->First(); c; c = store->Next())
            listed.insert(c->GetDisplayName());
        return listed;
    };
    const std::multiset<std::string> users = {"Leaf EC", "Leaf RSA"};
    // All of these types list only certificates with a private key in a database. Leaf RSA has to
    // appear once although two tokens hold it.
    for (int type : {0, 2, 3, 4, 9})
        EXPECT_EQ(names(type), users) << type;
    // Type 1 also lists the certificates without a key: the two roots and the intermediate.
    // "plain", "revoked" and the rest were never imported and must not show up.
    const std::multiset<std::string> all = names(1);
    EXPECT_EQ(all, (std::multiset<std::string>{"Expired Intermediate", "Leaf EC", "Leaf RSA", "Untrusted Root",
                                               "Zentrel Test Root"}));

    // Certificates handed out stay valid across a reopen; First starts again after the end.
    ASSERT_TRUE(store->Open(0));
    // The store keeps ownership of what First() and Next() return, so the pointer is not wrapped
    // or deleted here.
    Crypto::Certificate* first = store->First();
    ASSERT_NE(first, nullptr);
    const std::string firstName = first->GetDisplayName();
    // Runs to the end of the list; the next call checks that Next() stays at null there and does
    // not wrap round.
    while (store->Next()) {
    }
    EXPECT_EQ(store->Next(), nullptr);
    ASSERT_TRUE(store->Open(1));
    // The pointer comes from the listing before the store was opened again with another type, and
    // it still has to be usable.
    EXPECT_EQ(first->GetDisplayName(), firstName);
    ASSERT_TRUE(store->Open(0));
    ASSERT_NE(store->First(), nullptr);
    // Calling First() a second time has to start over and not step on, and the order has to be the
    // same as in the earlier listing.
    EXPECT_EQ(store->First()->GetDisplayName(), firstName);
}

// Uses no fixture, so nothing is imported first; the test relies on a database that no other test
// has filled. First() before any Open() has to give null as well.
TEST(NssStore, EmptyDatabaseGivesAnEmptyStore)
{
    ASSERT_NE(NSSManager::Instance(), nullptr);
    Crypto::PlatformNSS platform;
    std::unique_ptr<Crypto::CertStore> store(platform.CreateCertStore());
    EXPECT_EQ(store->First(), nullptr);
    ASSERT_TRUE(store->Open(0));
    EXPECT_EQ(store->First(), nullptr);
    EXPECT_EQ(store->Next(), nullptr);
}

TEST(NssHash, DigestsOfEveryType)
{
    ASSERT_NE(NSSManager::Instance(), nullptr);
    const QByteArray data = QByteArray("The quick brown fox ").repeated(50);
    // Types 1 to 6 each have a digest. The values on either side of that range, 0 and 7, fall back
    // to SHA-1.
    const struct {
        int type;
        QCryptographicHash::Algorithm algorithm;
    } cases[] = {{1, QCryptographicHash::Sha1},   {2, QCryptographicHash::Md5},    {3, QCryptographicHash::Sha1},
                 {4, QCryptographicHash::Sha256}, {5, QCryptographicHash::Sha384}, {6, QCryptographicHash::Sha512},
                 {0, QCryptographicHash::Sha1},   {7, QCryptographicHash::Sha1}};
    for (const auto& c : cases) {
        Crypto::HashNSS hash(c.type);
        // The 1000 bytes go in as 7 and 993, so the first call leaves an unfinished block that the
        // second has to continue.
        hash.Update(reinterpret_cast<const unsigned char*>(data.constData()), 7);
        hash.Update(reinterpret_cast<const unsigned char*>(data.constData()) + 7, data.size() - 7);
        EXPECT_EQ(qbytes(hash.GetData()), QCryptographicHash::hash(data, c.algorithm)) << c.type;
        // Reading the digest ends the calculation; Reset() has to make the object usable again
        // with the same algorithm and no trace of the earlier data.
        hash.Reset();
        hash.Update(reinterpret_cast<const unsigned char*>("abc"), 3);
        EXPECT_EQ(qbytes(hash.GetData()), QCryptographicHash::hash("abc", c.algorithm)) << c.type;
    }
}

TEST_F(NssCertificates, PublicKeysAndKeyObjects)
{
    auto leaf = certificate("leaf");
    std::unique_ptr<Crypto::PublicKey> key(platform.CreatePublicKey(leaf.get()));
    ASSERT_NE(key, nullptr);
    auto* rsa = dynamic_cast<Crypto::PublicKeyRSA*>(key.get());
    ASSERT_NE(rsa, nullptr);
    // The modulus as read from its most-significant-first bytes, like every other key source.
    QByteArray modulusHex = opensslField("leaf", {"-modulus"});
    // openssl prints "Modulus=" and then hex digits, so the part after the equals sign is decoded
    // to bytes.
    const QByteArray modulus = QByteArray::fromHex(modulusHex.mid(modulusHex.indexOf('=') + 1));
    EXPECT_EQ(rsa->GetModulus(), bigIntegerFromBytes(reinterpret_cast<const unsigned char*>(modulus.constData()),
                                                     unsigned(modulus.size()), BigInteger::positive));
    // 01 00 01 is 65537, the public exponent openssl uses for RSA keys unless told otherwise.
    const unsigned char exponent[] = {0x01, 0x00, 0x01};
    EXPECT_EQ(rsa->GetExponent(), bigIntegerFromBytes(exponent, 3, BigInteger::positive));
    // The temporary certificate is gone at the end of this statement, so the key has to stand on
    // its own afterwards. Equality has to compare the key values, as the two objects were made
    // separately.
    std::unique_ptr<Crypto::PublicKey> same(platform.CreatePublicKey(certificate("leaf").get()));
    EXPECT_TRUE(key->IsEqual(same.get()));

    auto ec = certificate("ecleaf");
    // The same certificate gives a public key object here and a pair further down: the type
    // follows from the method called, even though the private key is in the database.
    std::unique_ptr<XSECCryptoKey> ecPublic(platform.CreatePublicKeyObject(ec.get()));
    ASSERT_NE(dynamic_cast<NSSCryptoKeyECDSA*>(ecPublic.get()), nullptr);
    EXPECT_EQ(ecPublic->getKeyType(), XSECCryptoKey::KEY_EC_PUBLIC);
    std::unique_ptr<XSECCryptoKey> rsaPublic(platform.CreatePublicKeyObject(leaf.get()));
    ASSERT_NE(dynamic_cast<NSSCryptoKeyRSA*>(rsaPublic.get()), nullptr);
    EXPECT_EQ(rsaPublic->getKeyType(), XSECCryptoKey::KEY_RSA_PUBLIC);

    std::unique_ptr<XSECCryptoKey> rsaPair(leaf->CreateKeyObject());
    ASSERT_NE(dynamic_cast<NSSCryptoKeyRSA*>(rsaPair.get()), nullptr);
    EXPECT_EQ(rsaPair->getKeyType(), XSECCryptoKey::KEY_RSA_PAIR);
    std::unique_ptr<XSECCryptoKey> ecPair(platform.CreatePrivateKeyObject(ec.get()));
    ASSERT_NE(dynamic_cast<NSSCryptoKeyECDSA*>(ecPair.get()), nullptr);
    EXPECT_EQ(ecPair->getKeyType(), XSECCryptoKey::KEY_EC_PAIR);
    // No private key was imported for "plain", so both ways of asking give null and do not throw.
    EXPECT_EQ(platform.CreatePrivateKeyObject(certificate("plain").get()), nullptr);
    EXPECT_EQ(certificate("plain")->CreateKeyObject(), nullptr);
}

namespace {

// r || s as the DER SEQUENCE of two INTEGERs that openssl verifies.
QByteArray derSignature(const QByteArray& raw)
{
    // DER integers are signed and as short as possible. Leading zeros go as long as the next
    // byte's top bit is clear, so 00 00 7f becomes 02 01 7f; 00 80 keeps its zero, and a bare 80
    // gets one, both giving 02 02 00 80.
    auto integer = [](QByteArray value) {
        while (value.size() > 1 && value.at(0) == char(0) && !(uchar(value[1]) & 0x80))
            value.remove(0, 1);
        if (uchar(value[0]) & 0x80)
            value.prepend('\0');
        return QByteArray("\x02", 1) + char(value.size()) + value;
    };
    // r and s are the two equal halves, 32 bytes each for P-256. The body is then at most 2 * (2 +
    // 33) = 70 bytes, below 128, so one length byte is enough.
    const QByteArray body = integer(raw.left(raw.size() / 2)) + integer(raw.mid(raw.size() / 2));
    return QByteArray("\x30", 1) + char(body.size()) + body;
}

}  // namespace

// EC key values of certificates in NSS databases, P-256 and P-384: the curve and point that
// openssl reads, the same key as the folder-store platform reads from the same certificate,
// and a key value of either platform names its certificate in the NSS store.
TEST_F(NssCertificates, EcPublicKeysMatchOpensslAndNameTheirCertificate)
{
    pki->issue("root", "ec384leaf", "/CN=Leaf EC384", "ec384");
    // The P-384 certificate goes into a database of its own, so finding both certificates below
    // also shows that the store searches every open database.
    const QString second = TestEnv::makeDir("ec384-db");
    NssTestPki::makeDatabase(second);
    NssTestPki::importPkcs12(second, pki->pkcs12("ec384leaf"));
    ASSERT_NE(NSSManager::Instance()->AddUserDBSql(second.toStdString(), "EC384"), nullptr);

    Crypto::PlatformCAPI folderPlatform;
    // An uncompressed point is one marker byte and two coordinates: 1 + 2 * 32 = 65 bytes for
    // P-256 and 1 + 2 * 48 = 97 for P-384.
    const struct {
        const char* name;
        const char* displayName;
        const char* curve;
        int pointSize;
    } cases[] = {{"ecleaf", "Leaf EC", "urn:oid:1.2.840.10045.3.1.7", 65},
                 {"ec384leaf", "Leaf EC384", "urn:oid:1.3.132.0.34", 97}};
    for (const auto& c : cases) {
        auto cert = certificate(c.name);
        std::unique_ptr<Crypto::PublicKey> key(platform.CreatePublicKey(cert.get()));
        auto* ec = dynamic_cast<Crypto::PublicKeyECDSA*>(key.get());
        ASSERT_NE(ec, nullptr) << c.name;
        EXPECT_EQ(ec->GetCurveName(), c.curve);
        // The point ends openssl's SubjectPublicKeyInfo.
        const QString pem = pki->folder + "/" + c.name + ".pub.pem";
        const QString der = pki->folder + "/" + c.name + ".pub.der";
        TestEnv::writeFile(pem, NssTestPki::tool("openssl", {"x509", "-in", pki->cert(c.name), "-noout", "-pubkey"}));
        NssTestPki::tool("openssl", {"pkey", "-pubin", "-in", pem, "-outform", "DER", "-out", der});
        const QByteArray spki = TestEnv::readFile(der);
        // The point is the content of the BIT STRING that closes the structure, so taking the last
        // pointSize bytes needs no ASN.1 parsing.
        EXPECT_EQ(qbytes(ec->GetPoint()), spki.right(c.pointSize)) << c.name;

        const QByteArray certDer = pki->der(c.name);
        Crypto::CertificateCAPI same(reinterpret_cast<const unsigned char*>(certDer.constData()), certDer.size(),
                                     &folderPlatform);
        std::unique_ptr<Crypto::PublicKey> folderKey(folderPlatform.CreatePublicKey(&same));
        ASSERT_NE(folderKey, nullptr);
        // Asked in both directions, because the two keys come from different platforms and each
        // side's comparison has to accept the other.
        EXPECT_TRUE(key->IsEqual(folderKey.get())) << c.name;
        EXPECT_TRUE(folderKey->IsEqual(key.get())) << c.name;

        std::unique_ptr<Crypto::CertStore> store(platform.CreateCertStore());
        ASSERT_TRUE(store->Open(0));
        for (Crypto::PublicKey* value : {key.get(), folderKey.get()}) {
            // The store owns the certificate it finds, so the pointer is only used while the store
            // is open and is not deleted.
            Crypto::Certificate* found = store->FindByMatcher(value, false);
            ASSERT_NE(found, nullptr) << c.name;
            EXPECT_EQ(found->GetDisplayName(), c.displayName);
        }
    }
    // Another curve's key, and an RSA certificate, name nothing / have no EC key.
    std::unique_ptr<Crypto::PublicKey> p256(platform.CreatePublicKey(certificate("ecleaf").get()));
    auto* p256Key = static_cast<Crypto::PublicKeyECDSA*>(p256.get());
    // A P-256 point under the name of P-384: the point bytes alone would match "ecleaf", so the
    // search has to compare the curve too.
    Crypto::PublicKeyECDSA otherCurve("urn:oid:1.3.132.0.34", p256Key->GetPoint());
    std::unique_ptr<Crypto::CertStore> store(platform.CreateCertStore());
    ASSERT_TRUE(store->Open(0));
    EXPECT_EQ(store->FindByMatcher(&otherCurve, false), nullptr);
    std::unique_ptr<Crypto::PublicKey> rsa(platform.CreatePublicKey(certificate("leaf").get()));
    EXPECT_EQ(dynamic_cast<Crypto::PublicKeyECDSA*>(rsa.get()), nullptr);
}

TEST_F(NssCertificates, EcdsaKeyObjectSignsVerifiesAndClones)
{
    auto ec = certificate("ecleaf");
    std::unique_ptr<XSECCryptoKey> pairKey(ec->CreateKeyObject());
    auto* pair = dynamic_cast<NSSCryptoKeyECDSA*>(pairKey.get());
    ASSERT_NE(pair, nullptr);
    // 256 bits are 32 bytes, and r and s have this length each, which gives the 64 raw bytes
    // checked below.
    EXPECT_EQ(pair->getKeyLength(), 32u);  // bytes

    QByteArray digest = QCryptographicHash::hash("signed xml", QCryptographicHash::Sha256);
    auto* hash = reinterpret_cast<unsigned char*>(digest.data());
    char out[512];
    const unsigned int length = pair->signBase64SignatureDSA(hash, unsigned(digest.size()), out, sizeof out);
    ASSERT_GT(length, 0u);
    // The signature is base64 text of r followed by s; only the returned length says where it ends
    // in the buffer.
    const QByteArray raw = QByteArray::fromBase64(QByteArray(out, int(length)));
    EXPECT_EQ(raw.size(), 64);
    // XML signatures carry r and s bare, while openssl wants them in DER, so they are converted
    // before the outside check.
    EXPECT_TRUE(NssTestPki::opensslVerifies(*pki, "ecleaf", digest, derSignature(raw), "sha256"));
    EXPECT_TRUE(pair->verifyBase64SignatureDSA(hash, unsigned(digest.size()), out, length));

    // The public key alone verifies but cannot sign.
    std::unique_ptr<XSECCryptoKey> publicKey(platform.CreatePublicKeyObject(ec.get()));
    auto* verifier = static_cast<NSSCryptoKeyECDSA*>(publicKey.get());
    EXPECT_TRUE(verifier->verifyBase64SignatureDSA(hash, unsigned(digest.size()), out, length));
    char small[8];
    EXPECT_THROW(verifier->signBase64SignatureDSA(hash, unsigned(digest.size()), small, sizeof small),
                 XSECCryptoException);
    // hash points into digest, so changing the byte here changes what the verifier reads. The bit
    // is flipped back afterwards because the checks of the clone need the original digest.
    digest[0] = char(digest[0] ^ 0x01);
    EXPECT_FALSE(verifier->verifyBase64SignatureDSA(hash, unsigned(digest.size()), out, length));
    digest[0] = char(digest[0] ^ 0x01);

    // A clone works on after the original is gone.
    std::unique_ptr<XSECCryptoKey> clone(pair->clone());
    // Destroys the original key object; pair points into it and must not be used from here on.
    pairKey.reset();
    auto* cloned = static_cast<NSSCryptoKeyECDSA*>(clone.get());
    EXPECT_EQ(cloned->getKeyType(), XSECCryptoKey::KEY_EC_PAIR);
    char again[512];
    // ECDSA normally mixes a fresh random number into each signature, so the new one is verified
    // and not compared with the first.
    const unsigned int againLength = cloned->signBase64SignatureDSA(hash, unsigned(digest.size()), again, sizeof again);
    EXPECT_TRUE(cloned->verifyBase64SignatureDSA(hash, unsigned(digest.size()), again, againLength));
    EXPECT_TRUE(verifier->verifyBase64SignatureDSA(hash, unsigned(digest.size()), again, againLength));

    // Without either key the object can still be created and asked for its type, but verifying
    // throws instead of answering false, which would look like a bad signature.
    NSSCryptoKeyECDSA empty(nullptr, nullptr);
    EXPECT_EQ(empty.getKeyType(), XSECCryptoKey::KEY_NONE);
    EXPECT_THROW(empty.verifyBase64SignatureDSA(hash, unsigned(digest.size()), out, length), XSECCryptoException);
}

TEST_F(NssCertificates, PlatformServices)
{
    // The text is made of whole bytes at two digits each, so an odd length is rounded up: 5 digits
    // need 3 bytes and give 6, while 32 stay 32.
    EXPECT_EQ(platform.GenerateRandomHex(5).size(), 6u);
    EXPECT_TRUE(
        QRegularExpression("^[0-9a-f]{32}$").match(QString::fromStdString(platform.GenerateRandomHex(32))).hasMatch());
    EXPECT_NE(platform.GenerateRandomHex(32), platform.GenerateRandomHex(32));
    EXPECT_EQ(platform.GenerateRandomHex(0), "");
    EXPECT_EQ(platform.CreateCMSignature(4, true), nullptr);
    EXPECT_FALSE(platform.IsCAPI());
    std::unique_ptr<XSECCryptoKeyHMAC> hmac(platform.CreateHMACKey());
    EXPECT_NE(hmac, nullptr);

    // Xerces has to be initialised before any DOM call. The inner block makes sure that the
    // objects created in it are gone before Terminate() runs.
    XERCES_CPP_NAMESPACE::XMLPlatformUtils::Initialize();
    {
        // Xerces takes zero-terminated strings of its own 16-bit character type, so ordinary char
        // literals would not fit.
        static const XMLCh core[] = {'C', 'o', 'r', 'e', 0};
        static const XMLCh root[] = {'r', 'e', 'q', 0};
        auto* impl = XERCES_CPP_NAMESPACE::DOMImplementationRegistry::getDOMImplementation(core);
        XERCES_CPP_NAMESPACE::DOMDocument* request = impl->createDocument(nullptr, root, nullptr);
        auto leaf = certificate("leaf");
        // "https://" needs a client certificate; with one, the transport refuses.
        EXPECT_EQ(platform.ExecuteSOAPRequest(nullptr, request, "HTTPS://127.0.0.1:1/tsa"), nullptr);
        // Written as try and catch, not EXPECT_THROW, because the kind of error inside the
        // exception is checked too. The failure line is reached only if the call returns.
        try {
            platform.ExecuteSOAPRequest(leaf.get(), request, "https://127.0.0.1:1/tsa");
            ADD_FAILURE() << "no exception";
        } catch (const XSECException& e) {
            EXPECT_EQ(e.getType(), XSECException::ErrorOpeningURI);
        }
        // createDocument() leaves the document to the caller, and it has to be released while
        // Xerces is still initialised.
        request->release();
    }
    XERCES_CPP_NAMESPACE::XMLPlatformUtils::Terminate();
}

TEST_F(NssCertificates, CrlCurrency)
{
    EXPECT_FALSE(Crypto::IsCRLTimeValid(nullptr));
    // A CRL counts as valid only between its two dates, so one that starts in the future is
    // refused like one that has run out. The first case names no dates and gets the 24 hours set
    // in the CA configuration.
    const struct {
        const char* name;
        QStringList dates;
        bool valid;
    } cases[] = {
        {"current", {}, true},
        {"past", {"-crl_lastupdate", "20200101000000Z", "-crl_nextupdate", "20200201000000Z"}, false},
        {"future", {"-crl_lastupdate", "20990101000000Z", "-crl_nextupdate", "20990201000000Z"}, false},
    };
    for (const auto& c : cases) {
        const QString pem = pki->folder + "/t.crl.pem";
        // Calls openssl directly, because Pki::makeCrl() cannot set the two dates. It relies on
        // the configuration file that SetUp left behind when it issued from root.
        NssTestPki::tool(
            "openssl", QStringList{"ca", "-config", pki->folder + "/ca-root/ca.cnf", "-gencrl", "-out", pem} + c.dates);
        const QString der = pki->folder + "/t.crl";
        NssTestPki::tool("openssl", {"crl", "-in", pem, "-outform", "DER", "-out", der});
        QByteArray bytes = TestEnv::readFile(der);
        // The item only points at the bytes and does not own them; they live until the end of the
        // round, after the CRL is destroyed.
        SECItem item = {siBuffer, reinterpret_cast<unsigned char*>(bytes.data()), unsigned(bytes.size())};
        // With a null arena NSS allocates memory for the CRL itself, and SEC_DestroyCrl() below
        // gives it back.
        CERTSignedCrl* crl = CERT_DecodeDERCrl(nullptr, &item, SEC_CRL_TYPE);
        ASSERT_NE(crl, nullptr) << c.name;
        EXPECT_EQ(Crypto::IsCRLTimeValid(crl), c.valid) << c.name;
        SEC_DestroyCrl(crl);
    }
}
