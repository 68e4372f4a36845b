// A revocation check of a PDF signer whose certificate names an HTTP CRL distribution point: the
// CRL is downloaded from there (by the service for its verifying process, which makes no
// connection itself), kept in the user's CA store and read from there while it is current; a
// point that cannot be reached answers "unknown or offline" within the revocation deadline.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>

#include "NetPeers.h"
#include "PdfSigners.h"
#include "TestEnv.h"
#include "TestPdf.h"
#include "TestPki.h"
#include "platform/certstore/SystemStore.h"
#include "signing/NameTables.h"
#include "signing/SigningResult.h"

namespace {

using Platform::Certstore::Location;
using Platform::Certstore::SystemStore;

// The signature error of an unknown revocation state, and of a revoked signer.
constexpr int revocationUnknown = -31;
constexpr int revoked = -30;
constexpr int signatureInvalid = -12;
// Far below the download time (60 s) a distribution point that never answers would take without
// the revocation deadline, far above what the deadline set here (1 s) takes on a slow machine.
constexpr qint64 generousBoundMs = 30000;

// The request lines the server logged.
std::string linesOf(const QString& path)
{
    return TestEnv::readFile(path).trimmed().toStdString();
}

class RevocationFetch : public ::testing::Test {
protected:
    void SetUp() override
    {
        NetPeers::clearProxyEnvironment();
        qputenv("ZENTREL_MACHINE_CERTSTORE", TestEnv::makeDir("machine-certstore").toLocal8Bit());
        qputenv("ZENTREL_SYSTEM_TRUST_BUNDLE", "");
        // The revocation deadline, read by the verifying process and the service from the
        // settings of the current folder.
        settings = TestEnv::makeDir("revocation-settings");
        TestEnv::writeFile(settings + "/zentrel.ini", "[crl]\nrevocationTimeout=1000\n");
        previous = QDir::currentPath();
        QDir::setCurrent(settings);
        served = TestEnv::makeDir("crl-served");
        log = TestEnv::makeDir("crl-requests") + "/requests.log";
        ASSERT_TRUE(NetPeers::startHttp(http, served, 0, log)) << http.errorText().toStdString();
    }

    void TearDown() override { QDir::setCurrent(previous); }

    // A root in the user's ROOT store (its CRL in no store) that names point in the certificates
    // it issues, and a document signed by signer, one of them.
    QString signedBy(const QString& root, const QString& signer, const QString& point, bool revokedSigner = false)
    {
        pki.makeRoot(root, "/CN=Zentrel " + root + "/O=Zentrel Test", "rsa");
        const auto store = SystemStore::open(Location::CurrentUser, "ROOT", false);
        EXPECT_TRUE(store && store->addCertificate(pki.der(root), Platform::Certstore::AddDisposition::UseExisting));
        pki.addExtensions(root, "v3_leaf_cdp",
                          "basicConstraints = CA:false\nkeyUsage = critical,digitalSignature,nonRepudiation\n"
                          "subjectKeyIdentifier = hash\nauthorityKeyIdentifier = keyid\n"
                          "crlDistributionPoints = URI:" +
                              point);
        pki.issue(root, signer, "/CN=" + signer + "/O=Zentrel Test", "rsa", "v3_leaf_cdp");
        if (revokedSigner)
            pki.revoke(root, signer);
        TestEnv::writeFile(served + "/" + root + ".crl", pki.crl(root));
        const QString in = TestEnv::writeFile(pki.folder() + "/" + signer + "-in.pdf", TestPdf::make({}));
        const QString out = pki.folder() + "/" + signer + ".pdf";
        QByteArray output, errors;
        EXPECT_EQ(TestEnv::run("podofosign",
                               {"-in", in, "-out", out, "-cert", pki.certPath(signer), "-pkey", pki.keyPath(signer),
                                "-digest", "SHA256", "-field-name", "Approval"},
                               &output, 120000, &errors),
                  0)
            << errors.toStdString();
        return out;
    }

    QString pointOf(const QString& root) const
    {
        return "http://127.0.0.1:" + QString::number(http.port()) + "/" + root + ".crl";
    }

    // The CRLs the user's CA store holds.
    static QList<QByteArray> storedCrls()
    {
        const auto store = SystemStore::open(Location::CurrentUser, "CA", true);
        return store ? store->crls() : QList<QByteArray>();
    }

    TestPki pki{TestEnv::makeDir("cdp-pki")};
    PeerProcess http;
    QString settings;
    QString previous;
    QString served;
    QString log;
};

TEST_F(RevocationFetch, TheNamedCrlIsDownloadedOnceKeptAndThenReadFromTheStore)
{
    const QString document = signedBy("fetched-root", "Fetched Signer", pointOf("fetched-root"));
    const QByteArray crl = TestEnv::readFile(served + "/fetched-root.crl");
    ASSERT_FALSE(storedCrls().contains(crl));

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const SigningResult result = verifyPdf(document, {VAXEL_OPTION_CHECK_CRL});
        EXPECT_EQ(result.error, 1) << result.errorMessage;
        ASSERT_EQ(result.signatures.size(), 1u);
        EXPECT_EQ(result.signatures[0].error, 1);
        EXPECT_EQ(result.signatures[0].status, "1111");
        // Asked the first time only: then the CRL is in the user's CA store.
        EXPECT_EQ(linesOf(log), "GET /fetched-root.crl HTTP/1.1");
        EXPECT_TRUE(storedCrls().contains(crl));
    }
}

TEST_F(RevocationFetch, ARevokedSignerIsFoundOnTheDownloadedCrl)
{
    const QString document = signedBy("revoking-root", "Revoked Signer", pointOf("revoking-root"), true);
    const SigningResult result = verifyPdf(document, {VAXEL_OPTION_CHECK_CRL});
    EXPECT_EQ(result.error, signatureInvalid) << result.errorMessage;
    ASSERT_EQ(result.signatures.size(), 1u);
    EXPECT_EQ(result.signatures[0].error, revoked);
    EXPECT_EQ(result.signatures[0].status, "1110");
    EXPECT_EQ(linesOf(log), "GET /revoking-root.crl HTTP/1.1");
}

// A CRL in the issuer's name that its key did not sign decides nothing and is not kept (it would
// take the place of the issuer's own in the store).
TEST_F(RevocationFetch, ACrlTheIssuerDidNotSignIsNeitherUsedNorKept)
{
    const QString document = signedBy("forged-root", "Forged Signer", pointOf("forged-root"));
    pki.makeRoot("forger", "/CN=Zentrel forged-root/O=Zentrel Test", "rsa");
    const QByteArray forged = pki.crl("forger");
    TestEnv::writeFile(served + "/forged-root.crl", forged);
    const SigningResult result = verifyPdf(document, {VAXEL_OPTION_CHECK_CRL});
    EXPECT_EQ(result.error, signatureInvalid) << result.errorMessage;
    ASSERT_EQ(result.signatures.size(), 1u);
    EXPECT_EQ(result.signatures[0].error, revocationUnknown);
    EXPECT_EQ(linesOf(log), "GET /forged-root.crl HTTP/1.1");
    EXPECT_FALSE(storedCrls().contains(forged));
}

// A signer made in the trusted root's name by another key (no authority key identifier to tell
// them apart), naming an HTTP and an LDAP server of its maker's choosing: its chain fails, with
// and without revocation checking, and neither server is reached, whatever the revocation check
// would have wanted of them. openssl verify says the same of its chain.
TEST_F(RevocationFetch, AForgedSignerFailsItsChainAndReachesNoServer)
{
    const QString genuine = signedBy("named-root", "Genuine Signer", pointOf("named-root"));
    const QString ldapLog = TestEnv::makeDir("ldap-requests") + "/requests.log";
    PeerProcess ldap;
    ASSERT_TRUE(NetPeers::startSilent(ldap, ldapLog)) << ldap.errorText().toStdString();
    pki.makeRoot("forger", "/CN=Zentrel named-root/O=Zentrel Test", "rsa");
    pki.addExtensions("forger", "v3_forged",
                      "basicConstraints = CA:false\nkeyUsage = critical,digitalSignature,nonRepudiation\n"
                      "subjectKeyIdentifier = none\nauthorityKeyIdentifier = none\n"
                      "crlDistributionPoints = URI:" +
                          pointOf("chosen") + ",URI:ldap://127.0.0.1:" + QString::number(ldap.port()) +
                          "/cn=chosen%2Co=Test");
    pki.issue("forger", "Forged Signer", "/CN=Forged Signer/O=Zentrel Test", "rsa", "v3_forged");
    const QString in = TestEnv::writeFile(pki.folder() + "/forged-in.pdf", TestPdf::make({}));
    const QString forged = pki.folder() + "/forged.pdf";
    QByteArray output, errors;
    ASSERT_EQ(TestEnv::run("podofosign",
                           {"-in", in, "-out", forged, "-cert", pki.certPath("Forged Signer"), "-pkey",
                            pki.keyPath("Forged Signer"), "-digest", "SHA256", "-field-name", "Approval"},
                           &output, 120000, &errors),
              0)
        << errors.toStdString();
    int verifyExit = 0;
    QByteArray said;
    pki.openssl({"verify", "-CAfile", pki.certPath("named-root"), pki.certPath("Forged Signer")}, &verifyExit, &said);
    EXPECT_NE(verifyExit, 0);

    const struct {
        QList<int> options;
        const char* status;
    } cases[] = {
        {{}, "101X"},
        {{VAXEL_OPTION_CHECK_CRL}, "101X"},
        // Revocation without the chain check: still nothing is fetched for a chain that does not
        // verify, and the revocation state stays unknown.
        {{VAXEL_OPTION_CHECK_CRL, VAXEL_OPTION_DONT_CERT_CHAIN}, "1X1X"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        const SigningResult result = verifyPdf(forged, c.options);
        EXPECT_EQ(result.error, signatureInvalid) << result.errorMessage;
        ASSERT_EQ(result.signatures.size(), 1u);
        EXPECT_EQ(result.signatures[0].status, c.status);
        EXPECT_NE(result.signatures[0].error, 1);
    }
    EXPECT_EQ(linesOf(log), "");
    EXPECT_EQ(linesOf(ldapLog), "");
    // The genuine signer of that root, checked the same way, does reach its point.
    const SigningResult result = verifyPdf(genuine, {VAXEL_OPTION_CHECK_CRL});
    ASSERT_EQ(result.signatures.size(), 1u);
    EXPECT_EQ(result.signatures[0].status, "1111");
    EXPECT_EQ(linesOf(log), "GET /named-root.crl HTTP/1.1");
}

// A point whose server is down, and one whose server takes the connection and never answers:
// unknown, within the revocation deadline rather than the download time.
TEST_F(RevocationFetch, APointThatCannotBeReachedGivesUnknownWithinTheDeadline)
{
    PeerProcess stopped;
    ASSERT_TRUE(NetPeers::startHttp(stopped, served)) << stopped.errorText().toStdString();
    const QString down = "http://127.0.0.1:" + QString::number(stopped.port()) + "/down-root.crl";
    stopped.stop();
    PeerProcess silent;
    ASSERT_TRUE(NetPeers::startSilent(silent)) << silent.errorText().toStdString();
    const QString mute = "http://127.0.0.1:" + QString::number(silent.port()) + "/mute-root.crl";

    const struct {
        const char* root;
        QString point;
    } cases[] = {{"down-root", down}, {"mute-root", mute}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.root);
        const QString document = signedBy(c.root, QString(c.root) + " Signer", c.point);
        QElapsedTimer timer;
        timer.start();
        const SigningResult result = verifyPdf(document, {VAXEL_OPTION_CHECK_CRL});
        EXPECT_LT(timer.elapsed(), generousBoundMs);
        EXPECT_EQ(result.error, signatureInvalid) << result.errorMessage;
        ASSERT_EQ(result.signatures.size(), 1u);
        EXPECT_EQ(result.signatures[0].error, revocationUnknown);
    }
}

}  // namespace
