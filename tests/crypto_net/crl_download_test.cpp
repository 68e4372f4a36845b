// CRL download from the distribution points of certificates over HTTP, FTP, LDAP and local
// files, into the NSS database and into the user's "CA" store, against real peers on
// 127.0.0.1 and a PKI made by openssl.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QScopeGuard>
#include <memory>
#include <string>
#include <vector>

#include "DerCertificate.h"
#include "NetPeers.h"
#include "TestEnv.h"
#include "crypto/CRL.h"
#include "crypto/CRLDownloaderCAPI.h"
#include "crypto/CRLDownloaderNSS.h"
#include "crypto/CertificateNSS.h"
#include "crypto/CryptoCodes.h"
#include "crypto/DownloadSettings.h"
#include "crypto/NSSManager.h"
#include "crypto/NetworkHandOver.h"
#include "crypto/PlatformNSS.h"
#include "platform/certstore/SystemStore.h"
#include "platform/chain/ChainEngine.h"

namespace {

std::vector<unsigned char> bytes(const QByteArray& data)
{
    return std::vector<unsigned char>(data.begin(), data.end());
}

QByteArray ldapEntry(const QByteArray& cn, const QByteArray& crl)
{
    return "dn: cn=" + cn + ",ou=crls,o=Test\nobjectClass: cRLDistributionPoint\ncn: " + cn +
           "\ncertificateRevocationList;binary:: " + crl.toBase64() + "\n\n";
}

// Two certification authorities with leaves whose distribution points name the peers:
// "Test CA" (pki) and "ACVEX" (acvex), plus a third CA whose CRL the HTTP peer serves as
// "foreign.der".
class CrlDownloadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        NetPeers::clearProxyEnvironment();
        // The HTTP and FTP peers take ports of the system's choice before the certificates name
        // them; slapd cannot, so its port is picked beforehand.
        www = TestEnv::makeDir("www");
        ASSERT_TRUE(NetPeers::startHttp(http, www)) << http.errorText().toStdString();
        ASSERT_TRUE(NetPeers::startFtp(ftp, www)) << ftp.errorText().toStdString();
        const QString h = QString("http://127.0.0.1:%1").arg(http.port());
        const QString f = QString("ftp://127.0.0.1:%1").arg(ftp.port());
        const quint16 ldapPort = TestEnv::freePort();
        ldapHost = QString("127.0.0.1:%1").arg(ldapPort);
        const QString l = "ldap://" + ldapHost;
        pki = TestEnv::makeDir("pki");
        acvex = TestEnv::makeDir("acvex");
        const QString foreign = TestEnv::makeDir("foreign");
        ASSERT_TRUE(NetPeers::makePki(
            pki, "URI:" + h + "/crl.der",
            {"http_pem",     "URI:" + h + "/crl.pem",
             "ftp",          "URI:" + f + "/crl.der",
             "file",         "URI:file://" + www + "/crl.der",
             "ldap",         "URI:" + l + "/cn=CA%2Cou=crls%2Co=Test",
             "ldap_first",   "URI:" + l + "/cn=CA%2Cou=crls%2Co=Test,URI:" + h + "/crl.der",
             "missing",      "URI:" + h + "/status/404",
             "foreign",      "URI:" + h + "/foreign.der",
             "order",        "URI:http://127.0.0.1:1/a,URI:ldap://127.0.0.1:2/x,URI:http://127.0.0.1:3/b",
             "bad_ldap_url", "URI:" + l.toUpper() + "x/cn=CA",
             "broken",       "raw:DER:0500",
             "no_dp",        "none"}));
        ASSERT_TRUE(NetPeers::makePki(acvex, "URI:" + l + "/cn=Acvex%2Cou=crls%2Co=Test", {}, "/O=ACVEX/CN=Acvex CA"));
        ASSERT_TRUE(NetPeers::makePki(foreign, "none", {}, "/O=Other/CN=Other CA"));
        crlDer = TestEnv::readFile(pki + "/crl.der");
        for (const char* name : {"crl.der", "crl.pem"})
            TestEnv::writeFile(www + "/" + name, TestEnv::readFile(pki + "/" + name));
        TestEnv::writeFile(www + "/foreign.der", TestEnv::readFile(foreign + "/crl.der"));
        const QByteArray ldif =
            "dn: o=Test\nobjectClass: organization\no: Test\n\n"
            "dn: ou=crls,o=Test\nobjectClass: organizationalUnit\nou: crls\n\n" +
            ldapEntry("CA", crlDer) + ldapEntry("Acvex", TestEnv::readFile(acvex + "/crl.der"));
        ASSERT_TRUE(NetPeers::startSlapd(slapd, TestEnv::makeDir("slapd"), ldif, ldapPort))
            << slapd.errorText().toStdString();
    }

    std::vector<unsigned char> der(const QString& folder, const QString& name) const
    {
        return bytes(TestEnv::readFile(folder + "/" + name + ".der"));
    }

    // The NSS database with both authorities as trusted CAs, then NSS started on it.
    void startNss()
    {
        const QString db = QString::fromStdString(NSSManager::DatabaseFolder());
        QDir().mkpath(db);
        ASSERT_EQ(TestEnv::run("certutil", {"-N", "-d", "sql:" + db, "--empty-password"}), 0);
        for (const QString& folder : {pki, acvex})
            ASSERT_EQ(TestEnv::run("certutil",
                                   {"-A", "-d", "sql:" + db, "-n", folder, "-t", "C,,", "-i", folder + "/ca.pem"}),
                      0);
        ASSERT_NE(NSSManager::Instance(), nullptr);
    }

    std::unique_ptr<Crypto::CertificateNSS> nssCertificate(const QString& folder, const QString& name)
    {
        const std::vector<unsigned char> d = der(folder, name);
        return std::make_unique<Crypto::CertificateNSS>(d.data(), static_cast<int>(d.size()), &nssPlatform);
    }

    void setAcvexHost(const std::string& host)
    {
        DownloadSettings settings;
        settings.acvexLdapHost = host;
        setDownloadSettings(settings);
    }

    QString www, pki, acvex, ldapHost;
    QByteArray crlDer;
    PeerProcess http, ftp, slapd;
    Crypto::PlatformNSS nssPlatform;
};

}  // namespace

TEST_F(CrlDownloadTest, NssDownloaderFetchesOverEveryTransport)
{
    startNss();
    struct Case {
        const char* leaf;
        bool viaLdap;
    };
    // "ldap_first" names its LDAP point first: the HTTP one is still tried first.
    const Case cases[] = {{"leaf", false}, {"http_pem", false}, {"ftp", false},
                          {"file", false}, {"ldap", true},      {"ldap_first", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.leaf);
        auto certificate = nssCertificate(pki, c.leaf);
        Crypto::CRLDownloaderNSS downloader(certificate.get());
        const Crypto::CRLDownloadResult result = downloader.Download();
        EXPECT_TRUE(result.success);
        EXPECT_EQ(result.status, 1);
        ASSERT_TRUE(result.crl);
        EXPECT_EQ(*result.crl, bytes(crlDer));
        EXPECT_EQ(!result.message.empty(), c.viaLdap) << result.message;
    }
}

TEST_F(CrlDownloadTest, NssDownloaderRefusesWhatIsNoValidCrl)
{
    startNss();
    struct Case {
        const char* leaf;
        int status;
    };
    const Case cases[] = {
        {"missing", 1},                                // 404: a failed download, no CRL check
        {"foreign", Crypto::StatusRevocationUnknown},  // signed by an authority not in the database
        {"no_dp", Crypto::StatusNoCRLDistributionPoint},
        {"broken", Crypto::StatusCRLDistributionPointUndecodable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.leaf);
        auto certificate = nssCertificate(pki, c.leaf);
        Crypto::CRLDownloaderNSS downloader(certificate.get());
        const Crypto::CRLDownloadResult result = downloader.Download();
        EXPECT_FALSE(result.success);
        EXPECT_EQ(result.status, c.status);
    }
}

TEST_F(CrlDownloadTest, NssCheckFetchesTheCrlByItself)
{
    startNss();
    auto leaf = nssCertificate(pki, "leaf");
    leaf->Check(true, false, false, 0);
    EXPECT_EQ(leaf->GetCRLCheckResult(), Crypto::CheckFailed);
    EXPECT_EQ(leaf->GetStatus(), Crypto::StatusRevoked);
}

TEST_F(CrlDownloadTest, NssImportMakesTheCertificateRevoked)
{
    startNss();
    auto leaf = nssCertificate(pki, "leaf");
    Crypto::CRL crl(leaf.get());
    ASSERT_TRUE(crl.Import());
    EXPECT_EQ(crl.GetCRLBytes(), bytes(crlDer));
    leaf->Check(true, false, false, 0);
    EXPECT_EQ(leaf->GetCRLCheckResult(), Crypto::CheckFailed);
    EXPECT_EQ(leaf->GetStatus(), Crypto::StatusRevoked);

    // The imported CRL now serves the authority's other certificates without the network.
    http.stop();
    auto other = nssCertificate(pki, "http_pem");
    Crypto::CRL cached(other.get());
    EXPECT_TRUE(cached.SearchForLocalCRL());
    EXPECT_TRUE(cached.Import());
    EXPECT_EQ(cached.GetCRLBytes(), bytes(crlDer));

    // A failed download leaves its status in the CRL object.
    auto foreign = nssCertificate(pki, "no_dp");
    Crypto::CRL none(foreign.get());
    EXPECT_TRUE(none.Import());  // same issuer: the cached CRL
    EXPECT_TRUE(Crypto::CRL::VerifyCRL(nullptr, bytes(crlDer), nullptr, true));
    EXPECT_FALSE(Crypto::CRL::VerifyCRL(nullptr, bytes(TestEnv::readFile(www + "/foreign.der")), nullptr, true));
    EXPECT_FALSE(Crypto::CRL::VerifyCRL(nullptr, bytes("not a crl"), nullptr, true));
}

TEST_F(CrlDownloadTest, AcvexLdapHostIsPassedOverWhenConfigured)
{
    startNss();
    // The store downloader fetches only for a chain that verifies to a trusted root.
    auto root = Platform::Certstore::SystemStore::open(Platform::Certstore::Location::CurrentUser, "ROOT", false);
    ASSERT_TRUE(root);
    ASSERT_TRUE(root->addCertificate(TestEnv::readFile(acvex + "/ca.der"), Platform::Certstore::AddDisposition::New));
    auto nss = nssCertificate(acvex, "leaf");
    DerCertificate capi(der(acvex, "leaf"), "ACVEX");
    DerCertificate otherIssuer(der(acvex, "leaf"), "Acvex CA");

    setAcvexHost(ldapHost.toStdString());
    Crypto::CRLDownloadResult nssResult = Crypto::CRLDownloaderNSS(nss.get()).Download();
    EXPECT_FALSE(nssResult.success);
    EXPECT_EQ(nssResult.status, 1);
    EXPECT_TRUE(nssResult.message.empty());
    Crypto::CRLDownloadResult capiResult = Crypto::CRLDownloaderCAPI(&capi).Download();
    EXPECT_FALSE(capiResult.success);
    EXPECT_EQ(capiResult.status, Crypto::StatusNoCRLDownloaded);
    // Another issuer on the same host is fetched.
    EXPECT_TRUE(Crypto::CRLDownloaderCAPI(&otherIssuer).Download().success);

    setAcvexHost("");  // the default: nothing is passed over
    EXPECT_TRUE(Crypto::CRLDownloaderNSS(nss.get()).Download().success);
    EXPECT_TRUE(Crypto::CRLDownloaderCAPI(&capi).Download().success);
}

TEST_F(CrlDownloadTest, StoreDownloaderOrdersDistributionPoints)
{
    std::vector<std::string> urls;
    EXPECT_EQ(Crypto::CRLDownloaderCAPI::GetCRLURLs(der(pki, "order"), urls), 0);
    EXPECT_EQ(urls, (std::vector<std::string>{"http://127.0.0.1:3/b", "http://127.0.0.1:1/a", "ldap://127.0.0.1:2/x"}));
    EXPECT_EQ(Crypto::CRLDownloaderCAPI::GetCRLURLs(der(pki, "no_dp"), urls), Crypto::StatusNoCRLDistributionPoint);
    EXPECT_EQ(Crypto::CRLDownloaderCAPI::GetCRLURLs(der(pki, "broken"), urls),
              Crypto::StatusCRLDistributionPointUndecodable);
    EXPECT_TRUE(urls.empty());
}

TEST_F(CrlDownloadTest, StoreDownloaderFillsTheCaStoreAndRevokes)
{
    using namespace Platform::Certstore;
    auto root = SystemStore::open(Location::CurrentUser, "ROOT", false);
    ASSERT_TRUE(root);
    ASSERT_TRUE(root->addCertificate(TestEnv::readFile(pki + "/ca.der"), AddDisposition::New));
    const QByteArray leafDer = TestEnv::readFile(pki + "/leaf.der");
    const std::int64_t now = QDateTime::currentSecsSinceEpoch();
    const auto before = Platform::Chain::getCertificateChain(leafDer, now, Platform::Chain::RevocationCheckEndCert);
    EXPECT_FALSE(before.errorStatus & Platform::Chain::TrustIsRevoked);
    EXPECT_TRUE(before.errorStatus & Platform::Chain::TrustRevocationStatusUnknown);

    // Every transport gives the same CRL; a CRL the store holds already counts as success.
    for (const char* leaf : {"leaf", "http_pem", "ftp", "file", "ldap"}) {
        SCOPED_TRACE(leaf);
        DerCertificate certificate(der(pki, leaf), "Test");
        const Crypto::CRLDownloadResult result = Crypto::CRLDownloaderCAPI(&certificate).Download();
        EXPECT_TRUE(result.success);
        ASSERT_TRUE(result.crl);
        EXPECT_EQ(*result.crl, bytes(crlDer));  // a PEM CRL is stored as its DER decoding
    }
    auto ca = SystemStore::open(Location::CurrentUser, "CA", true);
    ASSERT_TRUE(ca);
    EXPECT_EQ(ca->crls(), QList<QByteArray>{crlDer});

    const auto after = Platform::Chain::getCertificateChain(leafDer, now, Platform::Chain::RevocationCheckEndCert);
    EXPECT_TRUE(after.errorStatus & Platform::Chain::TrustIsRevoked);
}

TEST_F(CrlDownloadTest, StoreDownloaderFailures)
{
    struct Case {
        const char* leaf;
        int status;
    };
    const Case cases[] = {
        {"missing", Crypto::StatusNoCRLDownloaded},       // the 404 page is never stored
        {"bad_ldap_url", Crypto::StatusNoCRLDownloaded},  // the URL does not parse
        {"no_dp", Crypto::StatusNoCRLDistributionPoint},
        {"broken", Crypto::StatusCRLDistributionPointUndecodable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.leaf);
        DerCertificate certificate(der(pki, c.leaf), "Test");
        const Crypto::CRLDownloadResult result = Crypto::CRLDownloaderCAPI(&certificate).Download();
        EXPECT_FALSE(result.success);
        EXPECT_EQ(result.status, c.status);
    }
    auto ca = Platform::Certstore::SystemStore::open(Platform::Certstore::Location::CurrentUser, "CA", true);
    ASSERT_TRUE(ca);
    EXPECT_TRUE(ca->crls().isEmpty());
}

// A CRL in the authority's name that its key did not sign is neither taken nor kept; one such
// CRL kept in the store before (as newer code would not) does not hold out the authority's own,
// which is kept beside it and decides the leaf's state. Nothing is fetched for a leaf whose
// chain does not verify.
TEST_F(CrlDownloadTest, StoreDownloaderTakesOnlyWhatTheIssuerSigned)
{
    using namespace Platform::Certstore;
    const QString forger = TestEnv::makeDir("forger");
    ASSERT_TRUE(NetPeers::makePki(forger, "none", {}, "/O=Test/CN=Test CA"));
    const QByteArray forged = TestEnv::readFile(forger + "/crl.der");
    TestEnv::writeFile(www + "/crl.der", forged);
    DerCertificate leaf(der(pki, "leaf"), "Test");

    // The same server, now logging what it is asked.
    const QString log = TestEnv::makeDir("asked") + "/requests.log";
    const quint16 port = http.port();
    http.stop();
    ASSERT_TRUE(NetPeers::startHttp(http, www, port, log)) << http.errorText().toStdString();

    // Not yet trusted: not even asked for.
    Crypto::CRLDownloadResult untrusted = Crypto::CRLDownloaderCAPI(&leaf).Download();
    EXPECT_FALSE(untrusted.success);
    EXPECT_EQ(untrusted.status, Crypto::StatusNoCRLDownloaded);
    EXPECT_EQ(TestEnv::readFile(log), "");

    auto root = SystemStore::open(Location::CurrentUser, "ROOT", false);
    ASSERT_TRUE(root);
    ASSERT_TRUE(root->addCertificate(TestEnv::readFile(pki + "/ca.der"), AddDisposition::New));
    const Crypto::CRLDownloadResult refused = Crypto::CRLDownloaderCAPI(&leaf).Download();
    EXPECT_FALSE(refused.success);
    EXPECT_EQ(refused.status, Crypto::StatusNoCRLDownloaded);
    EXPECT_EQ(TestEnv::readFile(log), "GET /crl.der HTTP/1.1\n");
    auto ca = SystemStore::open(Location::CurrentUser, "CA", false);
    ASSERT_TRUE(ca);
    EXPECT_TRUE(ca->crls().isEmpty());

    // Kept by a program that took any CRL of the name; newer than the authority's own.
    ASSERT_TRUE(ca->addCrl(forged));
    TestEnv::writeFile(www + "/crl.der", crlDer);
    const Crypto::CRLDownloadResult genuine = Crypto::CRLDownloaderCAPI(&leaf).Download();
    EXPECT_TRUE(genuine.success);
    ASSERT_TRUE(genuine.crl);
    EXPECT_EQ(*genuine.crl, bytes(crlDer));
    EXPECT_TRUE(ca->crls().contains(crlDer));
    const auto chain =
        Platform::Chain::getCertificateChain(TestEnv::readFile(pki + "/leaf.der"), QDateTime::currentSecsSinceEpoch(),
                                             Platform::Chain::RevocationCheckEndCert);
    EXPECT_TRUE(chain.errorStatus & Platform::Chain::TrustIsRevoked);
}

namespace {

// What the program that downloads for this one was asked (NetworkHandOver), and what it hands
// back.
struct HandedOver {
    std::string url;
    std::vector<std::string> chain;
    NetworkHandOver::CrlKeeper keeper = NetworkHandOver::CrlKeeper::CaStore;
};
std::vector<HandedOver> asked;
QByteArray handedBack;

bool recordCrlFetch(const std::string& url, const std::vector<std::string>& chain, NetworkHandOver::CrlKeeper keeper,
                    long, std::string& der, std::string&)
{
    asked.push_back({url, chain, keeper});
    der.assign(handedBack.constData(), std::size_t(handedBack.size()));
    return true;
}

}  // namespace

// Where the program's caller downloads for it, an NSS certificate's CRL is asked of the caller
// with the chain NSS verified, to be kept in NSS's database; only for a chain that verifies, and
// what comes back is taken only when the certificate's issuer signed it.
TEST_F(CrlDownloadTest, NssAsksItsCallerWithTheVerifiedChain)
{
    startNss();
    const QString stray = TestEnv::makeDir("stray");
    ASSERT_TRUE(NetPeers::makePki(stray, "URI:http://127.0.0.1:1/stray.crl", {}, "/O=Stray/CN=Stray CA"));
    const QString forger = TestEnv::makeDir("nss-forger");
    ASSERT_TRUE(NetPeers::makePki(forger, "none", {}, "/O=Test/CN=Test CA"));
    asked.clear();
    NetworkHandOver::setCrlFetch(recordCrlFetch);
    const auto connectHere = qScopeGuard([] { NetworkHandOver::setCrlFetch(nullptr); });

    auto strayLeaf = nssCertificate(stray, "leaf");
    handedBack = TestEnv::readFile(stray + "/crl.der");
    EXPECT_FALSE(Crypto::CRLDownloaderNSS(strayLeaf.get()).Download().success);
    EXPECT_TRUE(asked.empty());

    auto leaf = nssCertificate(pki, "leaf");
    const std::vector<std::string> chain{TestEnv::readFile(pki + "/leaf.der").toStdString(),
                                         TestEnv::readFile(pki + "/ca.der").toStdString()};
    handedBack = TestEnv::readFile(forger + "/crl.der");
    EXPECT_FALSE(Crypto::CRLDownloaderNSS(leaf.get()).Download().success);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].url, "http://127.0.0.1:" + std::to_string(http.port()) + "/crl.der");
    EXPECT_EQ(asked[0].chain, chain);
    EXPECT_EQ(asked[0].keeper, NetworkHandOver::CrlKeeper::NssDatabase);

    handedBack = crlDer;
    const Crypto::CRLDownloadResult genuine = Crypto::CRLDownloaderNSS(leaf.get()).Download();
    EXPECT_TRUE(genuine.success);
    ASSERT_TRUE(genuine.crl);
    EXPECT_EQ(*genuine.crl, bytes(crlDer));
}

// The program asked for an NSS certificate's CRL: it fetches only for a chain whose root the
// database trusts and that verifies to it, from a point of a certificate of that chain, and the
// CRL it keeps in the database is found there afterwards, with no download.
TEST_F(CrlDownloadTest, NssCallerChecksTheChainAndKeepsTheCrl)
{
    startNss();
    const QString stray = TestEnv::makeDir("stray");
    ASSERT_TRUE(NetPeers::makePki(stray, "URI:http://127.0.0.1:1/stray.crl", {}, "/O=Stray/CN=Stray CA"));
    const QString forger = TestEnv::makeDir("nss-forger");
    ASSERT_TRUE(NetPeers::makePki(forger, "URI:http://127.0.0.1:1/forged.crl", {}, "/O=Test/CN=Test CA"));
    const auto derOf = [](const QString& folder, const char* name) {
        return TestEnv::readFile(folder + "/" + name + ".der").toStdString();
    };
    const std::string point = "http://127.0.0.1:" + std::to_string(http.port()) + "/crl.der";
    const struct {
        const char* what;
        std::vector<std::string> chain;
        std::string url;
        bool ok;
    } cases[] = {
        {"trusted", {derOf(pki, "leaf"), derOf(pki, "ca")}, point, true},
        {"another point", {derOf(pki, "leaf"), derOf(pki, "ca")}, "http://127.0.0.1:1/other.crl", false},
        {"untrusted root", {derOf(stray, "leaf"), derOf(stray, "ca")}, "http://127.0.0.1:1/stray.crl", false},
        // A root in the trusted CA's name by another key, and a leaf of it under the real root.
        {"forged root", {derOf(forger, "leaf"), derOf(forger, "ca")}, "http://127.0.0.1:1/forged.crl", false},
        {"forged leaf", {derOf(forger, "leaf"), derOf(pki, "ca")}, "http://127.0.0.1:1/forged.crl", false},
        {"no chain", {}, point, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QByteArray issuer;
        std::string reason;
        EXPECT_EQ(Crypto::CRLDownloaderNSS::issuerForPoint(c.url, c.chain, issuer, reason), c.ok) << reason;
        if (c.ok) {
            EXPECT_EQ(issuer, TestEnv::readFile(pki + "/ca.der"));
        }
    }

    auto other = nssCertificate(pki, "http_pem");
    EXPECT_FALSE(Crypto::CRL(other.get()).SearchForLocalCRL());
    std::string reason;
    ASSERT_TRUE(Crypto::CRLDownloaderNSS::keepInDatabase(bytes(crlDer), point, reason)) << reason;
    http.stop();
    Crypto::CRL kept(other.get());
    EXPECT_TRUE(kept.SearchForLocalCRL());
    EXPECT_EQ(kept.GetCRLBytes(), bytes(crlDer));
}
