// The certificate-store platform (store 1): certificates, stores, checks against the
// openssl command line, hashes and public keys.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFileInfo>
#include <QScopeGuard>
#include <QThread>
#include <ctime>
#include <memory>

#include "TestEnv.h"
#include "TestPki.h"
#include "crypto/BigIntegerUtils.h"
#include "crypto/BigUnsignedInABase.h"
#include "crypto/CRLDownloaderCAPI.h"
#include "crypto/CertStoreCAPI.h"
#include "crypto/CertificateCAPI.h"
#include "crypto/CryptoException.h"
#include "crypto/HashCAPI.h"
#include "crypto/PlatformCAPI.h"
#include "crypto/PlatformRegistry.h"
#include "crypto/PublicKeyECDSACAPI.h"
#include "crypto/PublicKeyRSACAPI.h"
#include "platform/certstore/SystemStore.h"
#include "platform/chain/ChainEngine.h"

using Platform::Certstore::AddDisposition;
using Platform::Certstore::Location;
using Platform::Certstore::SystemStore;

namespace {

// Several tests pass a temporary byte array and go on using the certificate after it is gone, so
// the certificate must not keep pointing into der. The platform pointer is the shared object of
// the fixture, which outlives each certificate made here.
std::unique_ptr<Crypto::CertificateCAPI> certOf(const QByteArray& der, Crypto::Platform* platform)
{
    return std::make_unique<Crypto::CertificateCAPI>(reinterpret_cast<const unsigned char*>(der.constData()),
                                                     der.size(), platform);
}

// ASSERT_TRUE needs a void function and returns from this helper alone, so a failed add is
// recorded while the calling test carries on. ReplaceExisting lets a test add a certificate that
// an earlier one has already put there.
void addTo(Location location, const char* store, const QByteArray& der)
{
    auto s = SystemStore::open(location, store, false);
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->addCertificate(der, AddDisposition::ReplaceExisting));
}

// One PKI per test process:
//   root (RSA, user ROOT) -> inter (EC, user CA) -> good, rsaleaf, expired, future, revoked
//   rogue (self-signed, only in the CA store: not trusted) -> rogueleaf
//   lost (in no store) -> orphan
class StorePlatform : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite. The order matters: an issuer is made before
    // its leaves, an extension section is added before the certificate that names it, and the
    // stores are filled before the platform is registered.
    static void SetUpTestSuite()
    {
        // Set before any store is opened and before platform() builds its object, so code that
        // looks up the machine folder at either point finds the test folder.
        qputenv("ZENTREL_MACHINE_CERTSTORE", (TestEnv::root() + "/machine").toLocal8Bit());
        qputenv("ZENTREL_SYSTEM_TRUST_BUNDLE", "");
        pki = new TestPki(TestEnv::makeDir("pki"));
        pki->makeRoot("root", "/C=SI/O=Zentrel Test/CN=Test Root", "rsa");
        pki->issue("root", "inter", "/C=SI/O=Zentrel Test/OU=Issuing/CN=Test Issuing CA", "ec", "v3_ca");
        pki->issue("inter", "good", "/C=SI/O=Zentrel Test/CN=Good User/emailAddress=good@example.test");
        pki->issue("inter", "rsaleaf", "/C=SI/O=Zentrel Test/CN=RSA User", "rsa");
        // The two dates are the start and end of validity, with two-digit years: 200101 to 210101
        // is 2020-01-01 to 2021-01-01. The period is over, so a check at the present time must
        // fail on time alone.
        pki->issue("inter", "expired", "/CN=Expired User", "ec", "v3_leaf", "200101000000Z", "210101000000Z");
        // Valid from 2035-01-01 to 2036-01-01. The rows that expect "not yet valid" hold while the
        // clock of the machine is before 2035.
        pki->issue("inter", "future", "/CN=Future User", "ec", "v3_leaf", "350101000000Z", "360101000000Z");
        pki->issue("inter", "revoked", "/CN=Revoked User");
        // The revocation has to come before the CRL of inter is put into the CA store below,
        // because the revocation checks expect that CRL to list this certificate.
        pki->revoke("inter", "revoked");
        pki->makeRoot("rogue", "/CN=Rogue Root", "ec");
        pki->issue("rogue", "rogueleaf", "/CN=Rogue User");
        // A CA with a valid signature from the trusted root but without the right to sign
        // certificates, so badleaf fails on key usage and not on trust.
        pki->issue("root", "badca", "/CN=No CertSign CA", "ec", "v3_ca_nocertsign");
        pki->issue("badca", "badleaf", "/CN=Wrong Usage User");
        pki->makeRoot("lost", "/CN=Lost Root", "ec");
        pki->issue("lost", "orphan", "/CN=Orphan User");
        // Roots in the trusted root's name by other keys, and leaves without an authority key
        // identifier to tell the roots apart: "forger" is in no store, "twin" goes into ROOT
        // where a test puts it.
        const QString noAuthorityKey =
            "basicConstraints = CA:false\nkeyUsage = critical,digitalSignature\n"
            "subjectKeyIdentifier = none\nauthorityKeyIdentifier = none\n";
        for (const char* name : {"forger", "twin"}) {
            pki->makeRoot(name, "/C=SI/O=Zentrel Test/CN=Test Root", "rsa");
            pki->addExtensions(name, "v3_leaf_noakid", noAuthorityKey);
        }
        pki->issue("forger", "forged", "/CN=Forged User", "ec", "v3_leaf_noakid");
        pki->issue("twin", "twinleaf", "/CN=Twin User", "ec", "v3_leaf_noakid");
        pki->addExtensions("root", "v3_leaf_noakid", noAuthorityKey);
        // The counterpart of twinleaf: both lack an authority key identifier and both name "Test
        // Root" as issuer, so the signature is what decides which root belongs to which leaf.
        pki->issue("root", "rootleaf", "/CN=Root User", "ec", "v3_leaf_noakid");

        // ROOT holds the trust anchor. The certificates put into CA can serve as links of a chain
        // but give no trust, and lost, forger and twin stay out of the stores here so that their
        // leaves have no usable issuer.
        addTo(Location::CurrentUser, "ROOT", pki->der("root"));
        addTo(Location::CurrentUser, "CA", pki->der("inter"));
        addTo(Location::CurrentUser, "CA", pki->der("rogue"));
        addTo(Location::CurrentUser, "CA", pki->der("badca"));
        // The CRLs go into the same store as the intermediate certificates. A revocation check on
        // a leaf of inter can then be answered locally, without a download.
        auto ca = SystemStore::open(Location::CurrentUser, "CA", false);
        ca->addCrl(pki->crl("inter"));
        ca->addCrl(pki->crl("root"));
        Crypto::registerPlatform(1, &platform());
    }
    static void TearDownTestSuite()
    {
        // Unregistered first, so that number 1 no longer leads to the platform once the PKI is
        // deleted.
        Crypto::registerPlatform(1, nullptr);
        delete pki;
        pki = nullptr;
    }
    // A function-local static is built on the first call, which comes after the environment is
    // set, and lives until the process ends. The registry and the certificates can therefore hold
    // its bare address.
    static Crypto::PlatformCAPI& platform()
    {
        static Crypto::PlatformCAPI p;
        return p;
    }
    // Static because googletest makes a new fixture object for each test while the PKI is built
    // once for the suite. The tests must leave it unchanged.
    static TestPki* pki;
};

TestPki* StorePlatform::pki = nullptr;

}  // namespace

// Compares the answers with independent sources: the openssl command for names, serial and end
// date, and Qt's hash functions for the fingerprints.
TEST_F(StorePlatform, CertificateQueries)
{
    auto good = certOf(pki->der("good"), &platform());
    // Attributes in the order of the encoding (`openssl ca` orders them by its policy).
    EXPECT_EQ(
        pki->openssl({"x509", "-in", pki->certPath("good"), "-noout", "-subject", "-nameopt", "compat"}).trimmed(),
        "subject=/CN=Good User/O=Zentrel Test/C=SI/emailAddress=good@example.test");
    // The attributes keep the order that openssl printed, but are joined by a comma and a space,
    // and emailAddress is shortened to E.
    EXPECT_EQ(good->GetSubjectDN(), "CN=Good User, O=Zentrel Test, C=SI, E=good@example.test");
    EXPECT_EQ(good->GetIssuerDN(), "CN=Test Issuing CA, O=Zentrel Test, OU=Issuing, C=SI");
    EXPECT_EQ(good->GetDisplayName(), "Good User");
    // The flag chooses the attribute: true gives the common name of the issuer, false its
    // organizational unit.
    EXPECT_EQ(good->GetIssuerShortName(true), "Test Issuing CA");
    EXPECT_EQ(good->GetIssuerShortName(false), "Issuing");

    // Serial numbers are held as their true value.
    const QByteArray serialText = pki->openssl({"x509", "-in", pki->certPath("good"), "-noout", "-serial"});
    const std::string hex = serialText.trimmed().mid(7).toStdString();  // "serial=..."
    // openssl prints whole bytes, so a serial may start with a zero digit that the number
    // conversion does not print. A line "serial=0A1B" becomes "0A1B" after the cut above and "A1B"
    // here.
    EXPECT_EQ(std::string(BigUnsignedInABase(good->GetSerialNumber().getMagnitude(), 16)),
              hex.substr(hex.find_first_not_of('0')));

    const QByteArray der = pki->der("good");
    const auto sha1 = QCryptographicHash::hash(der, QCryptographicHash::Sha1);
    const auto sha256 = QCryptographicHash::hash(der, QCryptographicHash::Sha256);
    EXPECT_EQ(good->GetSHA1Hash(), std::vector<unsigned char>(sha1.begin(), sha1.end()));
    EXPECT_EQ(good->GetSHA256Hash(), std::vector<unsigned char>(sha256.begin(), sha256.end()));
    std::vector<unsigned char> encoded;
    ASSERT_TRUE(good->GetEncoded(encoded));
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(encoded.data()), int(encoded.size())), der);
    EXPECT_EQ(good->GetKeyIdentifier().size(), 20u);
    EXPECT_EQ(good->GetKeyUsage(), (std::set<int>{2, 6}));
    // The good certificate has an EC key and answers 3, while the RSA leaf on the next line
    // answers 1.
    EXPECT_EQ(good->GetKeyAlgorithm(), 3);
    EXPECT_EQ(certOf(pki->der("rsaleaf"), &platform())->GetKeyAlgorithm(), 1);

    const QByteArray endDate = pki->openssl({"x509", "-in", pki->certPath("expired"), "-noout", "-enddate"}).trimmed();
    EXPECT_EQ(endDate, "notAfter=Jan  1 00:00:00 2021 GMT");
    // 1609459200 is 2021-01-01 00:00:00 UTC in seconds since 1970, the same moment openssl printed
    // above.
    EXPECT_EQ(certOf(pki->der("expired"), &platform())->GetNotAfter(), 1609459200);

    auto inter = certOf(pki->der("inter"), &platform());
    auto root = certOf(pki->der("root"), &platform());
    // The last argument adds a condition on the validity period. The two expired cases below show
    // it: the same pair is refused with true and accepted with false, since the signature is sound
    // either way.
    EXPECT_TRUE(good->IsIssuedBy(inter.get(), false, true));
    EXPECT_FALSE(good->IsIssuedBy(root.get(), false, false));
    EXPECT_FALSE(certOf(pki->der("expired"), &platform())->IsIssuedBy(inter.get(), false, true));
    EXPECT_TRUE(certOf(pki->der("expired"), &platform())->IsIssuedBy(inter.get(), false, false));

    // Clone and Assign share the certificate, never the check results.
    good->Check(false, true, false, 0);
    // The original has just had its time check run, yet the clone still reports four X, the text
    // of a certificate on which no check has run. The caller owns the clone.
    std::unique_ptr<Crypto::Certificate> clone(good->Clone());
    EXPECT_EQ(clone->GetStatusText(), "XXXX");
    EXPECT_EQ(clone->GetSubjectDN(), good->GetSubjectDN());
    // Assign returns its own object, not the argument. From here on root stands for the good
    // user's certificate, so later lines cannot use it as the root.
    EXPECT_EQ(root->Assign(good.get()), root.get());
    EXPECT_EQ(root->GetSubjectDN(), good->GetSubjectDN());
}

// Construction from bytes that are no certificate does not throw. Each query then gives its empty
// answer: an empty string or vector, zero, false or a null pointer.
TEST_F(StorePlatform, UndecodableBytesAnswerEmpty)
{
    const unsigned char junk[] = {0x30, 0x03, 0x02, 0x01, 0x01};
    Crypto::CertificateCAPI cert(junk, sizeof junk, &platform());
    std::vector<unsigned char> out;
    EXPECT_EQ(cert.GetSubjectDN(), "");
    EXPECT_EQ(cert.GetDisplayName(), "");
    EXPECT_EQ(cert.GetNotAfter(), 0);
    EXPECT_FALSE(cert.GetEncoded(out));
    EXPECT_FALSE(cert.GetCRL(out));
    EXPECT_FALSE(cert.HasPrivateKey());
    EXPECT_TRUE(cert.GetSHA1Hash().empty());
    EXPECT_TRUE(cert.GetSerialNumber().isZero());
    // Though all three checks are requested, none can run, so the results stay at 2 and the status
    // at 1, as on a certificate that was never checked.
    cert.Check(true, true, true, 0);
    EXPECT_EQ(cert.GetStatusText(), "XXXX");
    EXPECT_EQ(cert.GetTimeCheckResult(), 2);
    EXPECT_EQ(cert.GetChainCheckResult(), 2);
    EXPECT_EQ(cert.GetCRLCheckResult(), 2);
    EXPECT_EQ(cert.GetStatus(), 1);
    EXPECT_EQ(platform().CreatePublicKey(&cert), nullptr);
}

TEST_F(StorePlatform, UnknownKeyAlgorithmThrows)
{
    // A PKI of its own in a separate folder keeps this key type out of the shared one.
    TestPki own(TestEnv::makeDir("ed"));
    own.makeRoot("ed", "/CN=Edwards", "ed25519");
    auto cert = certOf(own.der("ed"), &platform());
    // The certificate is built outside the try block, so the exception has to come from
    // GetKeyAlgorithm and not from decoding.
    try {
        cert->GetKeyAlgorithm();
        // Reached only when the call returns normally. Without it, a call that does not throw
        // would let the test pass.
        FAIL() << "no exception";
    } catch (const Crypto::Exception& e) {
        EXPECT_EQ(e.code, 0);
        EXPECT_STREQ(e.what(), "Unknown certificate algorithm");
    }
}

TEST_F(StorePlatform, CheckTableAgreesWithOpensslVerify)
{
    // A result is 0 for passed, 1 for failed and 2 for not run. The text shows time first, chain
    // second and revocation last, with 1, 0 and X for these, and the third character is X in each
    // row. For example, results 0, 0, 1 give "11X0". The status is 1 when nothing failed,
    // otherwise a negative code for the cause.
    struct Case {
        const char* name;
        bool crl, time, chain;
        int timeResult, chainResult, crlResult, status;
        const char* text;
    } cases[] = {
        {"good", true, true, true, 0, 0, 0, 1, "11X1"},
        {"rsaleaf", false, true, true, 0, 0, 2, 1, "11XX"},
        // Outside its validity period with a sound issuer chain: only the time check fails.
        {"expired", true, true, true, 1, 0, 0, -16, "01X1"},
        {"future", false, true, true, 1, 0, 2, -16, "01XX"},
        {"revoked", true, true, true, 0, 0, 1, -30, "11X0"},
        {"revoked", false, true, true, 0, 0, 2, 1, "11XX"},
        // Untrusted root without the CRL flag: chain -20, revocation not run.
        {"rogueleaf", false, true, true, 0, 1, 2, -20, "10XX"},
        // A failed chain check never runs the revocation check.
        {"orphan", true, true, true, 0, 1, 2, -22, "10XX"},
        // An issuer whose key usage lacks keyCertSign: not valid for the usage.
        {"badleaf", false, true, true, 0, 1, 2, -19, "10XX"},
        {"good", false, false, false, 2, 2, 2, 1, "XXXX"},
        {"revoked", true, false, false, 2, 2, 1, -30, "XXX0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.crl ? " crl" : "") + (c.time ? " time" : "") + (c.chain ? " chain" : ""));
        // A new certificate for each row, so that results of an earlier row, such as the revoked
        // one checked twice, cannot carry over.
        auto cert = certOf(pki->der(c.name), &platform());
        // The final 0 means the present time, not 1970: the good certificate passes its time check
        // with it.
        cert->Check(c.crl, c.time, c.chain, 0);
        EXPECT_EQ(cert->GetTimeCheckResult(), c.timeResult);
        EXPECT_EQ(cert->GetChainCheckResult(), c.chainResult);
        EXPECT_EQ(cert->GetCRLCheckResult(), c.crlResult);
        EXPECT_EQ(cert->GetStatus(), c.status);
        EXPECT_EQ(cert->GetStatusText(), c.text);
    }

    // The chain engine against `openssl verify` with the same anchors and issuers.
    const QString untrusted =
        TestEnv::writeFile(TestEnv::root() + "/untrusted.pem", TestEnv::readFile(pki->certPath("inter")) +
                                                                   TestEnv::readFile(pki->certPath("rogue")) +
                                                                   TestEnv::readFile(pki->certPath("badca")));
    // The list includes inter itself, so a CA is also verified as the end of a chain. The
    // untrusted file simply joins PEM blocks, which openssl reads one after the other.
    for (const char* name :
         {"good", "rsaleaf", "expired", "future", "revoked", "rogueleaf", "orphan", "inter", "badleaf"}) {
        SCOPED_TRACE(name);
        int rc = 0;
        pki->openssl({"verify", "-CAfile", pki->certPath("root"), "-untrusted", untrusted, pki->certPath(name)}, &rc);
        const auto chain = Platform::Chain::getCertificateChain(pki->der(name), std::time(nullptr), 0);
        // A chain counts as built even when it is incomplete or untrusted. The verdict lies in
        // errorStatus, so this must hold for the bad certificates too.
        ASSERT_TRUE(chain.built);
        // Only the verdicts are compared, not the reasons. For orphan openssl exits with a nonzero
        // code and errorStatus is nonzero, so both sides are false and the line passes.
        EXPECT_EQ(rc == 0, chain.errorStatus == 0) << std::hex << chain.errorStatus;
    }
    // Revocation too: -crl_check against the issuer's CRL.
    const QString crls = TestEnv::root() + "/crls.pem";
    pki->openssl({"crl", "-in", pki->folder() + "/inter.crl.pem", "-out", crls});
    for (const char* name : {"good", "revoked"}) {
        int rc = 0;
        // -crl_check looks at the end certificate alone, which matches RevocationCheckEndCert
        // below. That is why the CRL of inter is enough and none of the root is needed.
        pki->openssl({"verify", "-crl_check", "-CRLfile", crls, "-CAfile", pki->certPath("root"), "-untrusted",
                      untrusted, pki->certPath(name)},
                     &rc);
        const auto chain = Platform::Chain::getCertificateChain(pki->der(name), std::time(nullptr),
                                                                Platform::Chain::RevocationCheckEndCert);
        EXPECT_EQ(rc == 0, chain.errorStatus == 0) << name << std::hex << " " << chain.errorStatus;
    }
}

// An issuer is the certificate whose key verifies the signature. A certificate made in the
// trusted root's name by another key finds none, with or without revocation checking; with a
// second root of that name trusted as well, each leaf chains to the root whose key signed it,
// whichever of the two the names alone would pick.
TEST_F(StorePlatform, AnIssuerIsTheCertificateWhoseKeySigned)
{
    const std::int64_t now = std::time(nullptr);
    const auto forged = Platform::Chain::getCertificateChain(pki->der("forged"), now, 0);
    ASSERT_TRUE(forged.built);
    EXPECT_FALSE(forged.trusted);
    // The chain stops at the leaf itself. The trusted root bears the issuer's name, but its key
    // does not verify the signature, so it must not be added.
    EXPECT_EQ(forged.elements.size(), 1u);
    EXPECT_TRUE(forged.errorStatus & Platform::Chain::TrustIsPartialChain) << std::hex << forged.errorStatus;
    // With crl set to true the text is still "10XX": the failed chain check keeps the revocation
    // check from running.
    for (bool crl : {false, true}) {
        SCOPED_TRACE(crl);
        auto cert = certOf(pki->der("forged"), &platform());
        cert->Check(crl, true, true, 0);
        EXPECT_EQ(cert->GetChainCheckResult(), Crypto::CheckFailed);
        EXPECT_EQ(cert->GetStatus(), Crypto::StatusPartialChain);
        EXPECT_EQ(cert->GetStatusText(), "10XX");
    }
    // Refused because the root's key did not sign the leaf. The next line fails for the other
    // reason: forger's key did sign it, but forger is not trusted.
    EXPECT_TRUE(Platform::Chain::verifiedChain({pki->der("forged"), pki->der("root")}).empty());
    EXPECT_TRUE(Platform::Chain::verifiedChain({pki->der("forged"), pki->der("forger")}).empty());

    // A revocation check asks for CRLs only for a chain that verified: the forged certificate's
    // points are never asked for, the twin's leaf's are (its root has no CRL in the stores).
    static std::vector<std::vector<QByteArray>> asked;
    // The list is static so that the lambda below can use it without a capture. It therefore
    // outlives the test and has to be emptied in case the test is repeated in one process.
    asked.clear();
    // Replaces the downloader with a recorder. It returns no CRL, so nothing is fetched over the
    // network and the revocation status stays unknown.
    Platform::Chain::setCrlFetch([](const std::vector<QByteArray>& chain, std::size_t index) {
        asked.push_back(chain);
        EXPECT_EQ(index, 0u);
        return std::vector<QByteArray>();
    });
    // The guard puts the downloader's own fetch function back on every way out, including the
    // early return of a failed ASSERT, so later tests do not end up in the recorder.
    const auto fetchAsBefore =
        qScopeGuard([] { Platform::Chain::setCrlFetch(&Crypto::CRLDownloaderCAPI::fetchForRevocation); });
    const auto unknown =
        Platform::Chain::getCertificateChain(pki->der("forged"), now, Platform::Chain::RevocationCheckEndCert);
    EXPECT_TRUE(unknown.errorStatus & Platform::Chain::TrustRevocationStatusUnknown);
    EXPECT_TRUE(asked.empty());

    // Up to here twin must stay untrusted. From now on ROOT holds two certificates with the same
    // subject.
    addTo(Location::CurrentUser, "ROOT", pki->der("twin"));
    // Removal matters to other tests: the store listing below expects a single "Test Root". The
    // certificate is removed by its SHA-1 hash, because its name would fit both roots.
    const auto untrustTwin = qScopeGuard([] {
        SystemStore::open(Location::CurrentUser, "ROOT", false)
            ->removeCertificate(QCryptographicHash::hash(pki->der("twin"), QCryptographicHash::Sha1));
    });
    const struct {
        const char* leaf;
        const char* root;
    } cases[] = {{"twinleaf", "twin"}, {"rootleaf", "root"}, {"good", "root"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.leaf);
        const auto chain = Platform::Chain::getCertificateChain(pki->der(c.leaf), now, 0);
        EXPECT_TRUE(chain.trusted) << std::hex << chain.errorStatus;
        EXPECT_EQ(chain.errorStatus, 0u);
        ASSERT_FALSE(chain.elements.empty());
        // Compared by encoding, since the two roots cannot be told apart by subject.
        EXPECT_EQ(chain.elements.back().der, pki->der(c.root));
        // The root is not passed in, so it has to come from the store. The inter certificate is
        // offered for each leaf, also for the two it did not issue, where it must not disturb the
        // result.
        const std::vector<QByteArray> verified = Platform::Chain::verifiedChain({pki->der(c.leaf), pki->der("inter")});
        ASSERT_FALSE(verified.empty());
        EXPECT_EQ(verified.back(), pki->der(c.root));
    }
    Platform::Chain::getCertificateChain(pki->der("twinleaf"), now, Platform::Chain::RevocationCheckEndCert);
    // Exactly one request, with the whole chain, leaf first. The stored CRL of root carries the
    // name that twin shares, but it must not count as an answer for a leaf of twin.
    EXPECT_EQ(asked, (std::vector<std::vector<QByteArray>>{{pki->der("twinleaf"), pki->der("twin")}}));
    // Outside its validity period, a chain still verifies to its root.
    EXPECT_TRUE(Platform::Chain::getCertificateChain(pki->der("expired"), now, 0).trusted);
    // Its root is self-signed and present in the CA store, which makes the chain complete but not
    // trusted.
    EXPECT_FALSE(Platform::Chain::getCertificateChain(pki->der("rogueleaf"), now, 0).trusted);
}

TEST_F(StorePlatform, CheckAtAGivenTime)
{
    auto expired = certOf(pki->der("expired"), &platform());
    expired->Check(false, true, false, 1593561600);  // 2020-07-01: inside its period
    EXPECT_EQ(expired->GetStatusText(), "1XXX");
    EXPECT_EQ(expired->GetStatus(), 1);
    auto future = certOf(pki->der("future"), &platform());
    future->Check(false, true, false, std::int64_t(2066860800));  // 2035-07-01, inside; past 2038 in 64 bits
    EXPECT_EQ(future->GetStatusText(), "1XXX");
    // A second check on the same object replaces the earlier result. The period ended in 2036, and
    // 4102444800 is above 2147483647, so the time has to pass through in 64 bits.
    future->Check(false, true, false, std::int64_t(4102444800));  // 2100
    EXPECT_EQ(future->GetStatusText(), "0XXX");
    EXPECT_EQ(future->GetStatus(), -16);
}

TEST_F(StorePlatform, LocalCrlLookup)
{
    auto good = certOf(pki->der("good"), &platform());
    std::vector<unsigned char> crl;
    ASSERT_TRUE(good->GetCRL(crl));
    const QByteArray expected = TestEnv::readFile(pki->folder() + "/inter.crl.pem");
    // openssl turns the PEM file into DER, so the CRL from the store can be compared byte for
    // byte.
    const QByteArray der = pki->openssl({"crl", "-in", pki->folder() + "/inter.crl.pem", "-outform", "DER"});
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(crl.data()), int(crl.size())), der);

    // An issuer in no store: -37.
    auto orphan = certOf(pki->der("orphan"), &platform());
    // The vector still holds the CRL found for good. A failed lookup has to empty it, so that a
    // caller cannot take the old list for the answer.
    EXPECT_FALSE(orphan->GetCRL(crl));
    EXPECT_TRUE(crl.empty());
#if !__has_include("crypto/CRLDownloaderCAPI.h")
    EXPECT_EQ(orphan->GetStatus(), -37);
#endif
}

TEST_F(StorePlatform, StoresListUserThenMachineWithDuplicates)
{
    const QByteArray good = pki->der("good");
    // The same certificate goes into the user's and the machine's store, which is what produces
    // the duplicate entries expected below.
    addTo(Location::CurrentUser, "MY", good);
    addTo(Location::LocalMachine, "MY", good);
    addTo(Location::CurrentUser, "AddressBook", pki->der("rsaleaf"));
    auto userMy = SystemStore::open(Location::CurrentUser, "MY", false);
    // Only the user's copy gets a friendly name. The two copies have the same bytes, so this is
    // how the test tells which one comes first.
    userMy->setFriendlyName(QCryptographicHash::hash(good, QCryptographicHash::Sha1), "mine");

    // Types 0 and 7 list both copies of the good certificate, while type 4 lists it once, followed
    // by the address book entry. The names are compared as a sequence, so order counts as well.
    struct Case {
        int type;
        std::vector<std::string> subjects;
    } cases[] = {
        {0, {"Good User", "Good User"}},
        {7, {"Good User", "Good User"}},
        {1, {"Test Root"}},
        {3, {"Test Root"}},
        {2, {"RSA User"}},
        {4, {"Good User", "RSA User"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        std::unique_ptr<Crypto::CertStore> store(platform().CreateCertStore());
        ASSERT_TRUE(store->Open(c.type));
        std::vector<std::string> names;
        // First restarts the walk and a null pointer ends it. An empty store would leave the list
        // of names empty.
        for (Crypto::Certificate* cert = store->First(); cert != nullptr; cert = store->Next())
            names.push_back(cert->GetDisplayName());
        EXPECT_EQ(names, c.subjects);
    }
    std::unique_ptr<Crypto::CertStore> store(platform().CreateCertStore());
    ASSERT_TRUE(store->Open(0));
    auto* first = dynamic_cast<Crypto::CertificateCAPI*>(store->First());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->getFriendlyName(), "mine");  // the user's copy comes first
    auto* second = dynamic_cast<Crypto::CertificateCAPI*>(store->Next());
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->getFriendlyName(), "");
    EXPECT_EQ(store->Next(), nullptr);
    // First starts again.
    EXPECT_NE(store->First(), nullptr);
}

// A store is the files of its folder named *.cer, in any case; other names next to them are
// not certificates of the store.
TEST_F(StorePlatform, StoreTakesOnlyFilesNamedAsCertificates)
{
    // A store name that no other test here uses, so the files written below do not show up in
    // their listings.
    auto store = SystemStore::open(Location::CurrentUser, "NamesOnly", false);
    ASSERT_TRUE(store);
    const struct {
        const char* file;
        const char* certificate;
        bool listed;
    } files[] = {
        {"lower.cer", "good", true},      {"UPPER.CER", "rsaleaf", true},     {"mixed.Cer", "expired", true},
        {"longer.cert", "future", false}, {"kept.cer.bak", "revoked", false}, {"cer", "orphan", false},
    };
    QStringList expected;
    for (const auto& f : files) {
        // Written straight into the folder instead of through addCertificate, so that the test
        // decides the file name. Each file holds a different valid certificate, which leaves the
        // name as the only reason to skip one.
        TestEnv::writeFile(store->folder() + "/" + f.file, pki->der(f.certificate));
        if (f.listed)
            expected << QString::fromLatin1(f.file);
    }
    QStringList listed;
    for (const auto& entry : store->certificates())
        listed << QFileInfo(entry.path).fileName();
    // Both lists are sorted the same way, so the test does not depend on the order in which the
    // store returns its files.
    listed.sort(Qt::CaseInsensitive);
    expected.sort(Qt::CaseInsensitive);
    EXPECT_EQ(listed, expected);
}

TEST_F(StorePlatform, HashesAndRandomHex)
{
    const std::string data = "The quick brown fox";
    // Types 0, 1 and 3 all give SHA-1, and so does 99, which shows that an unlisted type falls
    // back to SHA-1 instead of failing.
    const struct {
        int type;
        QCryptographicHash::Algorithm algorithm;
    } cases[] = {{1, QCryptographicHash::Sha1},   {2, QCryptographicHash::Md5},    {3, QCryptographicHash::Sha1},
                 {0, QCryptographicHash::Sha1},   {4, QCryptographicHash::Sha256}, {5, QCryptographicHash::Sha384},
                 {6, QCryptographicHash::Sha512}, {99, QCryptographicHash::Sha1}};
    for (const auto& c : cases) {
        std::unique_ptr<Crypto::Hash> hash(platform().CreateHash(c.type));
        hash->Update(reinterpret_cast<const unsigned char*>(data.data()), int(data.size()));
        const QByteArray expected = QCryptographicHash::hash(QByteArray::fromStdString(data), c.algorithm);
        EXPECT_EQ(hash->GetData(), std::vector<unsigned char>(expected.begin(), expected.end())) << c.type;
        // Finished: Update changes nothing until Reset, which starts afresh.
        hash->Update(reinterpret_cast<const unsigned char*>("x"), 1);
        EXPECT_EQ(hash->GetData(), std::vector<unsigned char>(expected.begin(), expected.end()));
        hash->Reset();
        hash->Update(reinterpret_cast<const unsigned char*>(data.data()), int(data.size()));
        EXPECT_EQ(hash->GetData(), std::vector<unsigned char>(expected.begin(), expected.end()));
    }
    const std::string hex = platform().GenerateRandomHex(5);
    // The argument counts digits and is rounded up to whole bytes: 5 digits need 3 bytes, which
    // print as 6 digits.
    EXPECT_EQ(hex.size(), 6u);
    EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(platform().GenerateRandomHex(32), platform().GenerateRandomHex(32));
}

TEST_F(StorePlatform, PublicKeysFromCertificates)
{
    auto rsa = certOf(pki->der("rsaleaf"), &platform());
    std::unique_ptr<Crypto::PublicKey> key(platform().CreatePublicKey(rsa.get()));
    // The cast checks that the platform chose the RSA class from the certificate's key. The
    // unique_ptr keeps ownership, so rsaKey is valid only while key lives.
    auto* rsaKey = dynamic_cast<Crypto::PublicKeyRSA*>(key.get());
    ASSERT_NE(rsaKey, nullptr);
    EXPECT_EQ(rsaKey->GetExponent(), BigInteger(65537));
    // The modulus is held byte-reversed: bigIntegerFromBytes of its big-endian bytes.
    const QByteArray modulusHex =
        pki->openssl({"x509", "-in", pki->certPath("rsaleaf"), "-noout", "-modulus"}).trimmed().mid(8);
    // The cut above drops the 8 characters of "Modulus=" and leaves plain hex digits, with the
    // most significant byte first.
    const QByteArray modulus = QByteArray::fromHex(modulusHex);
    EXPECT_EQ(rsaKey->GetModulus(), bigIntegerFromBytes(reinterpret_cast<const unsigned char*>(modulus.constData()),
                                                        unsigned(modulus.size()), BigInteger::positive));
    std::unique_ptr<Crypto::PublicKey> again(platform().CreatePublicKey(rsa.get()));
    // Two objects made separately from one certificate are equal, so the comparison must look at
    // the key values and not at addresses.
    EXPECT_TRUE(key->IsEqual(again.get()));

    // EC keys carry their curve and point, so keys of different certificates differ.
    auto good = certOf(pki->der("good"), &platform());
    auto revoked = certOf(pki->der("revoked"), &platform());
    std::unique_ptr<Crypto::PublicKey> ec1(platform().CreatePublicKey(good.get()));
    std::unique_ptr<Crypto::PublicKey> ec1b(platform().CreatePublicKey(good.get()));
    std::unique_ptr<Crypto::PublicKey> ec2(platform().CreatePublicKey(revoked.get()));
    auto* ecKey = dynamic_cast<Crypto::PublicKeyECDSA*>(ec1.get());
    ASSERT_NE(ecKey, nullptr);
    EXPECT_EQ(ecKey->GetCurveName(), "urn:oid:1.2.840.10045.3.1.7");
    // An uncompressed point on this curve: one format byte and two coordinates of 32 bytes, 1 + 32
    // + 32 = 65.
    EXPECT_EQ(ecKey->GetPoint().size(), 65u);
    EXPECT_TRUE(ec1->IsEqual(ec1b.get()));
    EXPECT_FALSE(ec1->IsEqual(ec2.get()));
    // Keys of different kinds are simply unequal. IsEqual has to cope with a key of another class.
    EXPECT_FALSE(ec1->IsEqual(key.get()));
}
