// The library instance: platform registry, trust lists from the configuration, the key
// policy applied by start-up, and a hardware token's copy of a certificate.
#include <gtest/gtest.h>

#include <QFile>
#include <QSettings>
#include <map>
#include <memory>
#include <set>

#include "LibFixture.h"
#include "LogCapture.h"
#include "TestEnv.h"
#include "base/FileLogger.h"
#include "base/SettingsRegistry.h"
#include "crypto/CertStore.h"
#include "crypto/CertificateCAPI.h"
#include "crypto/PlatformCAPI.h"
#include "crypto/PlatformNSS.h"
#include "host/ServiceHost.h"
#include "signing/ApiRequest.h"
#include "signing/BrevantaLib.h"
#include "signing/CertificateInfo.h"
#include "signing/CngPolicy.h"
#include "signing/NameTables.h"
#include "signing/TrustLists.h"

namespace {

// The capture is set up before the first instance() call so that the lines written by start-up
// fall within it. Two instance() calls follow, and the counts at the end still expect one of each
// line.
TEST(LibraryInstance, RegistersBothPlatformsOnceAndLogsOneStart)
{
    LogCapture log;
    BrevantaLib& first = BrevantaLib::instance();
    EXPECT_EQ(&BrevantaLib::instance(), &first);

    // dynamic_cast yields null for an empty slot as well as for a platform of another class, so
    // each check covers both presence and type.
    EXPECT_NE(dynamic_cast<Crypto::PlatformCAPI*>(BrevantaLib::platform(1)), nullptr);
    EXPECT_NE(dynamic_cast<Crypto::PlatformNSS*>(BrevantaLib::platform(3)), nullptr);
    // Stores 0 and 2 have names in the store table but no platform. The lookup has to answer null
    // for them and not fall back to the default platform.
    EXPECT_EQ(BrevantaLib::platform(0), nullptr);
    EXPECT_EQ(BrevantaLib::platform(2), nullptr);
    EXPECT_EQ(BrevantaLib::defaultPlatform(), BrevantaLib::platform(1));

    EXPECT_EQ(log.lines(" *** Starting new instance at ").size(), 1u);
    EXPECT_EQ(log.lines("Loading platform PlatformNSS").size(), 1u);
    EXPECT_EQ(log.lines("Loading platform PlatformCAPI").size(), 1u);
}

TEST(LibraryInstance, WithoutNssOnlyTheStorePlatformServes)
{
    LibFixture::Pki pki;
    LibFixture::populate(pki);
    BrevantaLib& lib = BrevantaLib::instance();
    // As when NSS could not be brought up: nothing under 3.
    Crypto::Platform* nss = BrevantaLib::platform(3);
    // The pointer is kept because registering null below empties the slot, and the platform must
    // be put back at the end.
    ASSERT_NE(nss, nullptr);
    BrevantaLib::registerPlatform(3, nullptr);
    EXPECT_EQ(BrevantaLib::platform(3), nullptr);
    ASSERT_NE(BrevantaLib::platform(1), nullptr);
    EXPECT_EQ(BrevantaLib::defaultPlatform(), BrevantaLib::platform(1));

    // The filter asks for store 3 alone. Alice is also in the folder store of platform 1, so a
    // search that ignored certStore would find her there.
    CertificateInfo nssOnly;
    nssOnly.subject = "Alice Signer";
    nssOnly.certStore = 3;
    Crypto::CertStore* store = nullptr;
    EXPECT_EQ(BrevantaLib::FindCertificate(nssOnly, 0, false, store), nullptr);
    EXPECT_EQ(store, nullptr);

    ApiRequest request;
    request.certificates = {nssOnly};
    std::vector<CertificateInfo> list;
    // A filter that matches nothing is no error: the call returns true and the list is empty.
    EXPECT_TRUE(lib.GetCertificates(request, DLG_TYPE_SIGNATURE, list));
    EXPECT_TRUE(list.empty());

    // Without filters the whole of platform 1 is listed. The list was just checked to be empty, so
    // the three entries come from this call.
    request.certificates.clear();
    EXPECT_TRUE(lib.GetCertificates(request, DLG_TYPE_SIGNATURE, list));
    EXPECT_EQ(list.size(), 3u);  // alice, bob, dave from the folder store
    for (const CertificateInfo& info : list)
        EXPECT_EQ(info.certStore, 1);
    // The registry is reached through static calls and outlives the test, so a slot left empty
    // would be seen by later tests in the same process.
    BrevantaLib::registerPlatform(3, nss);
}

TEST(LibraryInstance, TrustListsComeFromTheConfiguration)
{
    LibFixture::Pki pki;
    pki.makeRoot("tsa1", "/CN=Hash Authority One/O=Zentrel Test/C=SI");
    pki.makeRoot("tsa2", "/CN=Hash Authority Two/O=Zentrel Test/C=SI");
    pki.makeRoot("tsa3", "/CN=Hash Authority Three/O=Zentrel Test/C=SI");
    // One PEM file with two certificates, one DER file, one missing file.
    const QString both = TestEnv::writeFile(pki.folder + "/both.pem",
                                            TestEnv::readFile(pki.cert("tsa1")) + TestEnv::readFile(pki.cert("tsa2")));
    const QString der = TestEnv::writeFile(pki.folder + "/three.der", pki.der("tsa3"));
    // The missing file stands between the two good ones, which shows that loading goes on past it.
    // The blanks after the commas must not become part of a host or path. The three-argument arg()
    // replaces all markers in one pass, so a percent sign in a path is not substituted again.
    LibFixture::useIni(QString("[signing]\nallowedTsaHosts=tsa.example.test, Stamp.Example.Test\n"
                               "signByHashCertificates=%1, %2/missing.pem, %3\n")
                           .arg(both, pki.folder, der)
                           .toUtf8());

    BrevantaLib::instance();
    // Hosts match by exact spelling, although DNS itself ignores case: the mixed-case entry passes
    // as configured and its lower-case form does not.
    EXPECT_TRUE(isAllowedTsaHost("tsa.example.test"));
    EXPECT_TRUE(isAllowedTsaHost("Stamp.Example.Test"));
    EXPECT_FALSE(isAllowedTsaHost("TSA.example.test"));
    EXPECT_FALSE(isAllowedTsaHost("stamp.example.test"));
    EXPECT_FALSE(isAllowedTsaHost("other.example.test"));
    // The same host was refused one line earlier, so the addition at run time is what changes the
    // answer.
    addAllowedTsaHost("other.example.test");
    EXPECT_TRUE(isAllowedTsaHost("other.example.test"));

    const std::vector<TrustedSignByHashCertificate>& trusted = trustedSignByHashCertificates();
    // Two certificates from the PEM file, none from the missing file and one from the DER file
    // make three. The check is an ASSERT because the loop indexes 0 to 2.
    ASSERT_EQ(trusted.size(), 3u);
    const char* names[] = {"tsa1", "tsa2", "tsa3"};
    const char* subjects[] = {"CN=Hash Authority One, O=Zentrel Test, C=SI",
                              "CN=Hash Authority Two, O=Zentrel Test, C=SI",
                              "CN=Hash Authority Three, O=Zentrel Test, C=SI"};
    for (int i = 0; i < 3; ++i) {
        // Entries keep the order of the configuration and, within the PEM file, the order of its
        // blocks. The DER bytes are compared whole, so the PEM text must have been decoded.
        const QByteArray expected = pki.der(names[i]);
        EXPECT_EQ(trusted[i].der, std::vector<unsigned char>(expected.begin(), expected.end())) << names[i];
        EXPECT_EQ(trusted[i].subjectDN, subjects[i]);
        EXPECT_EQ(trusted[i].issuerDN, subjects[i]);  // self-signed
    }
}

TEST(LibraryInstance, NothingIsTrustedByDefault)
{
    LibFixture::useIni("[common]\nuse_CNG=no\n");
    BrevantaLib::instance();
    EXPECT_TRUE(trustedSignByHashCertificates().empty());
    // An empty setting must not become an entry for the empty host, which is what plain splitting
    // of an empty text at commas would give.
    EXPECT_FALSE(isAllowedTsaHost(""));
    EXPECT_FALSE(isAllowedTsaHost("localhost"));
}

TEST(LibraryInstance, StartUpAppliesTheCngPolicyToPlatformOne)
{
    BrevantaLib::instance();
    auto* capi = dynamic_cast<Crypto::PlatformCAPI*>(BrevantaLib::platform(1));
    ASSERT_NE(capi, nullptr);
    // A value that differs from the three policy values and from zero, so that leaving the flags
    // alone can be told from clearing them.
    const std::uint32_t untouched = 0x1234;
    // A recognised value replaces the flags as a whole: OR-ing "yes" into 0x1234 would give
    // 0x11234 and fail. Matching is case-sensitive, so "Yes" and "ONLY" change nothing, just like
    // "no" and the empty text.
    const struct {
        const char* value;  // null: key absent
        std::uint32_t flags;
    } cases[] = {{"yes", 0x10000},   {"prefer", 0x20000}, {"only", 0x40000}, {"no", untouched},
                 {"Yes", untouched}, {"ONLY", untouched}, {"", untouched},   {nullptr, untouched}};
    for (const auto& c : cases) {
        // Reset for each case; otherwise "no" after "only" would still show 0x40000.
        capi->setAcquireFlags(untouched);
        // An absent key goes through the setting's own default, so this row also requires that
        // default to leave the flags alone.
        applyCngPolicy(QString::fromUtf8(c.value ? c.value : Setting::useCng.spec.defaultValue));
        EXPECT_EQ(capi->getAcquireFlags(), c.flags) << (c.value ? c.value : "(absent)");
    }
}

TEST(LibraryInstance, TokenCertificatesAreListedOnceAcrossTokens)
{
    LibFixture::Pki pki;
    LibFixture::populate(pki);
    // dave (in the folder store) and carol (in both NSS databases) also on a PKCS#11 token
    // that NSS loads as module "HSM".
    const QString tokens = TestEnv::makeDir("softhsm-tokens");
    // SoftHSM finds its token directory through the file named by SOFTHSM2_CONF, so the file has
    // to exist before the tools below run.
    TestEnv::writeFile(
        qEnvironmentVariable("SOFTHSM2_CONF"),
        QString("directories.tokendir = %1\nobjectstore.backend = file\nlog.level = ERROR\n").arg(tokens).toUtf8());
    LibFixture::tool("softhsm2-util",
                     {"--init-token", "--free", "--label", "Lib Test", "--pin", "1234", "--so-pin", "87654321"});
    const QString module = "/usr/lib/softhsm/libsofthsm2.so";
    // The PIN here has to agree with the one given to --init-token above and with hsmPassword in
    // the configuration below.
    const QStringList login = {"--module", module, "--login", "--pin", "1234"};
    int id = 1;
    for (const QString name : {"dave", "carol"}) {
        const QString keyDer = pki.folder + "/" + name + ".key.der";
        LibFixture::tool("openssl", {"pkey", "-in", pki.key(name), "-outform", "DER", "-out", keyDer});
        const QString certDer = TestEnv::writeFile(pki.folder + "/" + name + ".der", pki.der(name));
        // Key and certificate share one id, 01 for dave and 02 for carol, since PKCS#11 users pair
        // a certificate with its private key by id.
        const QString objectId = QString("0%1").arg(id++);
        LibFixture::tool("pkcs11-tool",
                         login + QStringList{"--write-object", keyDer, "--type", "privkey", "--id", objectId});
        LibFixture::tool("pkcs11-tool", login + QStringList{"--write-object", certDer, "--type", "cert", "--id",
                                                            objectId, "--label", name});
    }
    // The configuration names the module only after the token is filled, and before start-up reads
    // it.
    LibFixture::useIni(QString("[pkcs11Modules]\nHSM=%1\n[pkcs11]\nhsmPassword=1234\n").arg(module).toUtf8());

    BrevantaLib& lib = BrevantaLib::instance();
    const std::string dave = pki.sha1("dave");
    const std::string carol = pki.sha1("carol");
    struct Case {
        const char* what;
        std::set<int> options;
        int filterStore;
        // Pairs of certificate hash and store number. A multiset keeps repeats, so a certificate
        // listed twice from two NSS tokens would fail the comparison.
        std::multiset<std::pair<std::string, int>> expected;
    };
    // Dave is in platform 1 and on the token: without the option the entry of store 1 stays, with
    // it both are listed. Carol is in NSS alone, in two databases and on the token, and is
    // expected once in every case.
    const Case cases[] = {
        {"the token's copy is found through NSS", {}, 3, {{dave, 3}, {carol, 3}}},
        {"once across platforms", {}, 0, {{dave, 1}, {carol, 3}}},
        {"option 58: once per platform, NSS tokens merged",
         {VAXEL_OPTION_SHOW_DUPLICATE_CERTS},
         0,
         {{dave, 1}, {dave, 3}, {carol, 3}}},
    };
    for (const Case& c : cases) {
        ApiRequest request;
        request.options = c.options;
        for (const char* subject : {"Dave Other", "Carol Nss"}) {
            CertificateInfo filter;
            filter.subject = subject;
            filter.certStore = c.filterStore;
            request.certificates.push_back(filter);
        }
        std::vector<CertificateInfo> list;
        lib.GetCertificates(request, DLG_TYPE_SIGNATURE, list);
        std::multiset<std::pair<std::string, int>> listed;
        for (const CertificateInfo& info : list)
            listed.insert({info.certHash, info.certStore});
        EXPECT_EQ(listed, c.expected) << c.what;
    }
}

// A platform whose certificates report a hardware token: the certificates of the
// folder store, each as a hardware-token certificate.
class HardwareCertificate : public Crypto::CertificateCAPI {
public:
    using CertificateCAPI::CertificateCAPI;
    bool IsHardwareToken() override { return hardware; }
    // Set by the store after construction, because the inherited constructors have no parameter
    // for it.
    bool hardware = true;
};

// Serves a fixed list of DER certificates through a cursor: First() rewinds, and Next() builds a
// certificate object for the current entry or returns null at the end.
class HardwareStore : public Crypto::CertStore {
public:
    HardwareStore(Crypto::Platform* platform, std::vector<QByteArray> ders, bool hardware)
        : CertStore(platform), ders(std::move(ders)), hardware(hardware)
    {
    }
    bool Open(int) override { return true; }
    Crypto::Certificate* First() override
    {
        // Rewinding leaves handedOut alone, so pointers from an earlier pass stay valid while the
        // new pass builds fresh objects.
        position = 0;
        return Next();
    }
    Crypto::Certificate* Next() override
    {
        if (position >= ders.size())
            return nullptr;
        const QByteArray& der = ders[position++];
        auto certificate = std::make_unique<HardwareCertificate>(
            reinterpret_cast<const unsigned char*>(der.constData()), der.size(), platform);
        certificate->hardware = hardware;
        // The store owns what it returns. When the vector grows, the unique_ptrs move but the
        // certificates do not, so raw pointers handed out earlier hold until the store is
        // destroyed.
        handedOut.push_back(std::move(certificate));
        return handedOut.back().get();
    }

private:
    std::vector<QByteArray> ders;
    bool hardware;
    std::size_t position = 0;
    std::vector<std::unique_ptr<HardwareCertificate>> handedOut;
};

class HardwarePlatform : public Crypto::PlatformCAPI {
public:
    HardwarePlatform(std::vector<QByteArray> ders, bool hardware) : ders(std::move(ders)), hardware(hardware) {}
    // Each store gets its own copy of the list and its own cursor, so two searches do not disturb
    // each other.
    Crypto::CertStore* CreateCertStore() override { return new HardwareStore(this, ders, hardware); }

private:
    std::vector<QByteArray> ders;
    bool hardware;
};

TEST(LibraryInstance, HardwareTokenCopyReplacesTheEarlierEntry)
{
    LibFixture::Pki pki;
    LibFixture::populate(pki, false);
    BrevantaLib& lib = BrevantaLib::instance();
    // Platforms after the store platform: 5 holds alice on a hardware token, 6 holds bob
    // and dave in software.
    HardwarePlatform hardware({pki.der("alice")}, true);
    HardwarePlatform software({pki.der("bob"), pki.der("dave")}, false);
    BrevantaLib::registerPlatform(5, &hardware);
    BrevantaLib::registerPlatform(6, &software);

    ApiRequest request;
    std::vector<CertificateInfo> list;
    lib.GetCertificates(request, DLG_TYPE_SIGNATURE, list);
    std::map<std::string, int> stores;
    // An entry adds its store times ten plus one. Alice from platform 5 alone gives 51; with
    // platform 1's entry kept as well it would be 11 + 51 = 62.
    for (const CertificateInfo& info : list)
        stores[info.certHash] += info.certStore * 10 + 1;  // counts and store in one figure
    EXPECT_EQ(stores[pki.sha1("alice")], 51);              // the token's entry replaced platform 1's
    EXPECT_EQ(stores[pki.sha1("bob")], 11);                // a software duplicate is left out
    EXPECT_EQ(stores[pki.sha1("dave")], 11);
    EXPECT_EQ(list.back().certHash, pki.sha1("alice"));  // the replacement is appended

    request.options = {VAXEL_OPTION_SHOW_DUPLICATE_CERTS};
    // Emptied so that the six entries counted below can come only from this call: three from
    // platform 1, one from 5 and two from 6.
    list.clear();
    lib.GetCertificates(request, DLG_TYPE_SIGNATURE, list);
    EXPECT_EQ(list.size(), 6u);

    // Both platforms are local objects registered by address, so they must leave the registry
    // before the test returns.
    BrevantaLib::registerPlatform(5, nullptr);
    BrevantaLib::registerPlatform(6, nullptr);
}

}  // namespace
