// The stores chains are built from are read once in a process and kept while their files stay as
// they were: a chain built later sees a root, an issuer or a CRL added, removed, rewritten in
// place, or the stores looked for in another folder, and nothing else makes them read again.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <ctime>
#include <functional>
#include <memory>

#include "TestEnv.h"
#include "TestPki.h"
#include "platform/certstore/SystemStore.h"
#include "platform/chain/ChainEngine.h"
#include "platform/chain/ChainStores.h"

using Platform::Certstore::Location;
using Platform::Certstore::locationRoot;
using Platform::Chain::ChainStores;
using Platform::Chain::getCertificateChain;

namespace {

// root (user ROOT) -> inter (user CA) -> leaf; inter's CRL revokes "revoked"; rogue: another root.
class ChainStoresTest : public ::testing::Test {
public:
    static void SetUpTestSuite()
    {
        // Both variables are set before a test builds a chain, so that the suite's chains depend
        // on the folders made here and not on the stores of the machine that runs it.
        qputenv("ZENTREL_MACHINE_CERTSTORE", TestEnv::makeDir("machine").toLocal8Bit());
        qputenv("ZENTREL_SYSTEM_TRUST_BUNDLE", "");
        // The certificates are issued once for the whole suite, each issuer before what it signs.
        // Tests only copy them into store folders, so removing or overwriting a store file leaves
        // the originals usable.
        pki = new TestPki(TestEnv::makeDir("pki"));
        pki->makeRoot("root", "/CN=Chain Test Root", "rsa");
        pki->issue("root", "inter", "/CN=Chain Test Issuer", "ec", "v3_ca");
        pki->issue("inter", "leaf", "/CN=Chain Test Leaf");
        pki->issue("inter", "revoked", "/CN=Chain Test Revoked");
        pki->revoke("inter", "revoked");
        pki->makeRoot("rogue", "/CN=Chain Test Rogue", "ec");
    }
    static void TearDownTestSuite()
    {
        delete pki;
        pki = nullptr;
    }

    void SetUp() override
    {
        // The folder is emptied before each test, so a CRL or an extra issuer left by an earlier
        // test cannot decide the outcome of the next one. Each test starts with one root and one
        // issuer.
        user = locationRoot(Location::CurrentUser) + "/CurrentUser";
        QDir(user).removeRecursively();
        put("ROOT/root.cer", pki->der("root"));
        put("CA/inter.cer", pki->der("inter"));
    }

    void put(const QString& path, const QByteArray& data) { TestEnv::writeFile(user + "/" + path, data); }

    // Builds a chain for the named certificate at the present time and returns its error bits, 0
    // when there are none. A chain is expected to be built even when its root or issuer is
    // missing: the lack shows in the bits, not in built.
    static std::uint32_t chainErrors(const char* name, std::uint32_t flags = 0)
    {
        const auto chain = getCertificateChain(pki->der(name), std::time(nullptr), flags);
        EXPECT_TRUE(chain.built);
        return chain.errorStatus;
    }

    static TestPki* pki;
    QString user;
};

TestPki* ChainStoresTest::pki = nullptr;

}  // namespace

TEST_F(ChainStoresTest, AreReadOnceWhileTheirFilesStay)
{
    // Holding this pointer keeps the first object alive, so a later one cannot be given its
    // address and comparing the pointers really tells whether the stores were read again.
    const std::shared_ptr<const ChainStores> first = ChainStores::current();
    EXPECT_EQ(chainErrors("leaf"), 0u);
    // The issuer's CRL exists in the test PKI but has not been put in a store, so asking for
    // revocation leaves the answer unknown and sets both bits.
    EXPECT_EQ(chainErrors("leaf", Platform::Chain::RevocationCheckEndCert),
              Platform::Chain::TrustRevocationStatusUnknown | Platform::Chain::TrustIsOfflineRevocation);
    // Files read, properties and folders of other stores: none is a file chains are built from.
    TestEnv::readFile(user + "/ROOT/root.cer");
    // This file lies in the CA folder itself, next to the issuer, so a new file in a watched
    // folder is not enough to cause a reading.
    put("CA/inter.properties", "[General]\nfriendlyName=Issuer\n");
    put("ADDRESSBOOK/leaf.cer", pki->der("leaf"));
    EXPECT_EQ(ChainStores::current(), first);
    EXPECT_EQ(ChainStores::current()->crls().size(), 0u);
}

TEST_F(ChainStoresTest, AChangeOfTheirFilesIsSeenAtTheNextChain)
{
    // The steps build on each other and cannot be reordered: each starts from the files and
    // variables the one before left. The CRL added midway, for instance, is what the step after it
    // checks the leaf against.
    const struct {
        const char* what;
        std::function<void(ChainStoresTest&)> change;
        const char* name;
        std::uint32_t flags;
        std::uint32_t errors;
        bool read = true;  // whether the stores are read again
    } steps[] = {
        {"as they are", [](ChainStoresTest&) {}, "leaf", 0, 0, false},
        {"the root removed", [](ChainStoresTest& t) { QFile::remove(t.user + "/ROOT/root.cer"); }, "leaf", 0,
         Platform::Chain::TrustIsPartialChain},
        {"the root back", [](ChainStoresTest& t) { t.put("ROOT/root.cer", pki->der("root")); }, "leaf", 0, 0},
        {"the root's file rewritten with another root",
         [](ChainStoresTest& t) { t.put("ROOT/root.cer", pki->der("rogue")); }, "leaf", 0,
         Platform::Chain::TrustIsPartialChain},
        {"and back", [](ChainStoresTest& t) { t.put("ROOT/root.cer", pki->der("root")); }, "leaf", 0, 0},
        {"the issuer's CRL added", [](ChainStoresTest& t) { t.put("CA/inter.crl", pki->crl("inter")); }, "revoked",
         Platform::Chain::RevocationCheckEndCert, Platform::Chain::TrustIsRevoked},
        {"a leaf the CRL does not name", [](ChainStoresTest&) {}, "leaf", Platform::Chain::RevocationCheckEndCert, 0,
         false},
        {"the issuer removed", [](ChainStoresTest& t) { QFile::remove(t.user + "/CA/inter.cer"); }, "leaf", 0,
         Platform::Chain::TrustIsPartialChain},
        {"the issuer in MY", [](ChainStoresTest& t) { t.put("MY/inter.cer", pki->der("inter")); }, "leaf", 0, 0},
        {"the machine's stores looked for elsewhere, the root only there",
         [](ChainStoresTest& t) {
             // With the user's copy gone, the chain can end only at the root in the new machine
             // folder. That file is written before the variable points there.
             QFile::remove(t.user + "/ROOT/root.cer");
             const QString machine = TestEnv::makeDir("other-machine");
             TestEnv::writeFile(machine + "/LocalMachine/ROOT/root.cer", pki->der("root"));
             qputenv("ZENTREL_MACHINE_CERTSTORE", machine.toLocal8Bit());
         },
         "leaf", 0, 0},
        {"a trust bundle of the other root in place of it",
         [](ChainStoresTest&) {
             // Once this copy is removed too, the leaf's root is in none of the places looked in.
             // The bundle holds only the rogue, so the chain is partial.
             QFile::remove(locationRoot(Location::LocalMachine) + "/LocalMachine/ROOT/root.cer");
             const QString bundle = TestEnv::writeFile(TestEnv::makeDir("bundle") + "/bundle.pem",
                                                       TestEnv::readFile(pki->certPath("rogue")));
             qputenv("ZENTREL_SYSTEM_TRUST_BUNDLE", bundle.toLocal8Bit());
         },
         "leaf", 0, Platform::Chain::TrustIsPartialChain},
        {"the root appended to the bundle",
         [](ChainStoresTest&) {
             // The path is taken from the variable the previous step set. Only the file's content
             // grows while its name stays, and the QFile closes at the end of the function, so the
             // bytes are written before the chain is built.
             const QString bundle = qEnvironmentVariable("ZENTREL_SYSTEM_TRUST_BUNDLE");
             QFile file(bundle);
             ASSERT_TRUE(file.open(QIODevice::Append));
             file.write(TestEnv::readFile(pki->certPath("root")));
         },
         "leaf", 0, 0},
    };
    std::shared_ptr<const ChainStores> before = ChainStores::current();
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.change(*this);
        EXPECT_EQ(chainErrors(step.name, step.flags), step.errors);
        const std::shared_ptr<const ChainStores> now = ChainStores::current();
        // Read again exactly when a file changed.
        EXPECT_EQ(now != before, step.read);
        // The older object is let go only after the comparison, for the same reason of reused
        // addresses.
        before = now;
    }
    qputenv("ZENTREL_SYSTEM_TRUST_BUNDLE", "");
}
