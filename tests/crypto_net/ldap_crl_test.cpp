// CRL download over LDAP from a slapd on 127.0.0.1.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "NetPeers.h"
#include "TestEnv.h"
#include "crypto/DownloadLDAPCRL.h"
#include "crypto/DownloadSettings.h"

namespace {

std::vector<unsigned char> bytes(const QByteArray& data)
{
    return std::vector<unsigned char>(data.begin(), data.end());
}

QByteArray crlEntry(const QByteArray& cn, const QList<QByteArray>& values)
{
    QByteArray entry = "dn: cn=" + cn + ",ou=crls,o=Test\nobjectClass: cRLDistributionPoint\ncn: " + cn + "\n";
    for (const QByteArray& v : values)
        entry += "certificateRevocationList;binary:: " + v.toBase64() + "\n";
    return entry + "\n";
}

// An attribute value of four MiB: past a bound of one MiB, within one of eight.
QByteArray largeValue()
{
    return QByteArray(4 << 20, 'c');
}

class LdapCrlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString pki = TestEnv::makeDir("pki");
        ASSERT_TRUE(NetPeers::makePki(pki));
        crlDer = TestEnv::readFile(pki + "/crl.der");
        crlPem = TestEnv::readFile(pki + "/crl.pem");
        const QByteArray ldif =
            "dn: o=Test\nobjectClass: organization\no: Test\n\n"
            "dn: ou=crls,o=Test\nobjectClass: organizationalUnit\nou: crls\n\n" +
            crlEntry("CA", {crlDer}) + crlEntry("PEM", {crlPem}) + crlEntry("Cut", {crlPem.left(crlPem.size() - 30)}) +
            crlEntry("Two", {crlDer, crlDer + "x"}) + crlEntry("Big", {largeValue()});
        ASSERT_TRUE(NetPeers::startSlapd(slapd, TestEnv::makeDir("slapd"), ldif)) << slapd.errorText().toStdString();
    }

    std::string url(const std::string& rest) const
    {
        return "ldap://127.0.0.1:" + std::to_string(slapd.port()) + "/" + rest;
    }

    QByteArray crlDer, crlPem;
    PeerProcess slapd;
};

}  // namespace

TEST_F(LdapCrlTest, FetchesTheOneCrlValue)
{
    struct Case {
        std::string rest;
        bool ok;
    };
    const Case cases[] = {
        {"cn=CA,ou=crls,o=Test", true},
        {"cn=CA,ou=crls,o=Test?certificateRevocationList;binary", true},
        {"cn%3DCA,ou=crls,o=Test?certificateRevocationList?base?(objectClass=*)", true},
        {"cn=PEM,ou=crls,o=Test", true},                           // PEM decoded to DER
        {"ou=crls,o=Test?certificateRevocationList?ONE", true},    // scopes compare in lower case
        {"ou=crls,o=Test?certificateRevocationList?base", false},  // the entry has no CRL
        {"cn=Two,ou=crls,o=Test", false},                          // two values: which one?
        {"cn=Cut,ou=crls,o=Test", false},                          // a PEM value without its END line
        {"cn=None,ou=crls,o=Test", false},                         // no such entry
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rest);
        Crypto::CRLDownloadResult result;
        const std::string u = url(c.rest);
        EXPECT_EQ(DownloadLDAPCRL(u, result), c.ok);
        if (c.ok) {
            ASSERT_TRUE(result.crl);
            EXPECT_EQ(*result.crl, bytes(crlDer));
            EXPECT_EQ(result.message, u);
        } else {
            EXPECT_FALSE(result.crl);
            EXPECT_TRUE(result.message.empty());
        }
    }
}

TEST_F(LdapCrlTest, OtherSchemesAndDeadPeersFail)
{
    DownloadSettings settings;
    settings.ldapTimeoutMs = 1500;
    setDownloadSettings(settings);
    PeerProcess silent;
    ASSERT_TRUE(NetPeers::startSilent(silent)) << silent.errorText().toStdString();
    const std::string urls[] = {
        "http://127.0.0.1:" + std::to_string(slapd.port()) + "/cn=CA,ou=crls,o=Test",  // not LDAP
        "ldap://127.0.0.1:" + std::to_string(TestEnv::freePort()) + "/cn=CA,o=Test",   // nobody listens
        "ldap://127.0.0.1:" + std::to_string(silent.port()) + "/cn=CA,o=Test",         // accepts, never answers
        "ldap://bad%20host:" + std::to_string(slapd.port()) + "/cn=CA,ou=crls,o=Test", "ldap://[::1/x",
    };
    for (const std::string& u : urls) {
        SCOPED_TRACE(u);
        Crypto::CRLDownloadResult result;
        EXPECT_FALSE(DownloadLDAPCRL(u, result));
        EXPECT_FALSE(result.crl);
    }
}

// An answer larger than the download bound (the one bound of HTTP downloads too) is refused by
// its length, before it is read, and the refusal names the bound; within the bound it is read.
TEST_F(LdapCrlTest, AnAnswerPastTheDownloadBoundIsRefused)
{
    const std::string u = url("cn=Big,ou=crls,o=Test");
    const struct {
        long long maxBytes;
        bool ok;
    } cases[] = {{1 << 20, false}, {8 << 20, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.maxBytes);
        DownloadSettings settings;
        settings.maxBytes = c.maxBytes;
        setDownloadSettings(settings);
        Crypto::CRLDownloadResult result;
        std::string failure;
        EXPECT_EQ(DownloadLDAPCRL(u, result, 0, &failure), c.ok) << failure;
        if (c.ok) {
            ASSERT_TRUE(result.crl);
            EXPECT_EQ(result.crl->size(), std::size_t(largeValue().size()));
        } else {
            EXPECT_FALSE(result.crl);
            EXPECT_NE(failure.find("more than 1048576 bytes"), std::string::npos) << failure;
        }
    }
    setDownloadSettings(DownloadSettings());
}
