// NSS start-up, profile discovery, PKCS#11 modules and the PIN callback, against real NSS
// databases made by certutil and a softhsm2 token.
#include <QDir>
#include <QFile>

#include "NssTestPki.h"
#include "TestEnv.h"
#include "base/GuiBridge.h"
#include "crypto/CertStoreNSS.h"
#include "crypto/CertificateNSS.h"
#include "crypto/NSSManager.h"
#include "crypto/PlatformNSS.h"

// NSS's module record has a member that Qt's keyword macro would rewrite.
#undef slots

#include <gtest/gtest.h>
#include <nss.h>
#include <pk11pub.h>
#include <prmem.h>
#include <secmod.h>

#include <memory>
#include <set>

using NssTestPki::Pki;

namespace {

std::string utf8(const QString& text)
{
    return text.toStdString();
}

// The mark bytes FF FE announce little-endian order, while the code units are copied as they lie
// in memory, so mark and text agree on a little-endian host. size() counts 16-bit units, hence the
// doubling: "[P" becomes FF FE 5B 00 50 00.
QByteArray utf16WithMark(const QByteArray& utf8Text)
{
    const QString text = QString::fromUtf8(utf8Text);
    QByteArray bytes("\xFF\xFE", 2);
    bytes.append(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    return bytes;
}

// Counts PIN questions and answers them as told.
struct PinFake {
    int calls = 0;
    int result = 1;
    std::string answer;
    std::string lastPrompt;

    // The handler keeps a pointer to this object, so a PinFake must stay where it is, uncopied,
    // while installed. It writes the answer into pin even when result is 0, which lets a test
    // check that a cancelled dialog's text is ignored.
    void install()
    {
        setGuiEnterPinHandler([this](std::string& pin, const std::string& prompt) {
            ++calls;
            lastPrompt = prompt;
            pin = answer;
            return result;
        });
    }
    // Puts an empty handler in place, so that no later PIN question reaches a destroyed fake.
    ~PinFake() { setGuiEnterPinHandler({}); }
};

// Opens a store of the given type and collects the display names by walking First() and Next()
// until null. A set alone would hide a repeated certificate, so the result of each insert is
// checked too. The certificates are not deleted here.
std::set<std::string> listedNames(int storeType)
{
    Crypto::PlatformNSS platform;
    std::unique_ptr<Crypto::CertStore> store(platform.CreateCertStore());
    std::set<std::string> names;
    EXPECT_TRUE(store->Open(storeType));
    for (Crypto::Certificate* c = store->First(); c; c = store->Next()) {
        EXPECT_TRUE(names.insert(c->GetDisplayName()).second) << "listed twice: " << c->GetDisplayName();
    }
    return names;
}

}  // namespace

TEST(NssProfiles, FirstProfileOfProfilesIni)
{
    const QByteArray relative =
        "[General]\nStartWithLastProfile=1\n\n[Profile0]\nName=default\nIsRelative=1\n"
        "Path=Profiles/x.default\nDefault=1\n";
    // An empty expected string means that no profile is found. The table pins down that a missing
    // IsRelative counts as absolute, that a lone Profile1 is not used instead of Profile0, and
    // that an empty Path does not yield the root itself.
    const struct {
        const char* name;
        QByteArray text;
        std::string expected;  // "<root>" stands for the profile root
    } cases[] = {
        {"utf-8, relative", relative, "<root>/Profiles/x.default"},
        {"utf-16 with byte-order mark", utf16WithMark(relative), "<root>/Profiles/x.default"},
        {"CRLF lines", QByteArray(relative).replace("\n", "\r\n"), "<root>/Profiles/x.default"},
        {"install section first", "[Install4F96D1932A9F858E]\nDefault=Profiles/y\nLocked=1\n\n" + relative,
         "<root>/Profiles/x.default"},
        {"absolute", "[Profile0]\nIsRelative=0\nPath=/srv/profiles/abs\n", "/srv/profiles/abs"},
        {"no IsRelative", "[Profile0]\nPath=/srv/profiles/abs\n", "/srv/profiles/abs"},
        {"only Profile1", "[Profile1]\nIsRelative=1\nPath=Profiles/one\n", ""},
        {"empty path", "[Profile0]\nIsRelative=1\nPath=\n", ""},
        {"empty file", "", ""},
    };
    for (const auto& c : cases) {
        const QString root = TestEnv::makeDir("ini");
        TestEnv::writeFile(root + "/profiles.ini", c.text);
        std::string expected = c.expected;
        // Replaces the six characters of "<root>" by the folder made for this case:
        // "<root>/Profiles/x.default" keeps "/Profiles/x.default" after it. Absolute and empty
        // expectations pass unchanged.
        if (expected.rfind("<root>", 0) == 0)
            expected = utf8(root) + expected.substr(6);
        EXPECT_EQ(NSSManager::FindProfileInIni(utf8(root)), expected) << c.name;
    }
    // A folder without profiles.ini gives the same empty result as an empty file.
    EXPECT_EQ(NSSManager::FindProfileInIni(utf8(TestEnv::makeDir("no-ini"))), "");
}

// Firefox (also as a snap) and Chromium databases are found and opened; the legacy form is
// not forced onto an SQL profile, and a certificate in two of them is listed once.
TEST(NssManager, StartUpOpensTheDesktopDatabases)
{
    Pki pki(TestEnv::makeDir("pki"));
    pki.makeRoot("root", "Zentrel Test Root", "ec");
    pki.issue("root", "firefox", "/CN=Firefox User", "ec");
    pki.issue("root", "snap", "/CN=Snap User", "ec");
    pki.issue("root", "chromium", "/CN=Chromium User", "ec");

    // The INI files and databases below have to exist before StartUp(), which is expected to
    // discover them under the home folder without being given a path.
    const QString home = QDir::homePath();
    const QString firefox = home + "/.mozilla/firefox/Profiles/ab12.default-release";
    TestEnv::writeFile(home + "/.mozilla/firefox/profiles.ini",
                       "[Profile0]\nName=default-release\nIsRelative=1\nPath=Profiles/ab12.default-release\n");
    // This profile lies outside the folder of its profiles.ini, so it can be reached only through
    // the absolute Path, here read from UTF-16 text with CRLF line ends.
    const QString snap = TestEnv::makeDir("snap-profile");
    TestEnv::writeFile(home + "/snap/firefox/common/.mozilla/firefox/profiles.ini",
                       utf16WithMark("[Profile0]\r\nIsRelative=0\r\nPath=" + snap.toUtf8() + "\r\n"));
    const QString chromium = home + "/.pki/nssdb";
    for (const auto& [folder, name] :
         {std::pair<QString, QString>{firefox, "firefox"}, {snap, "snap"}, {chromium, "chromium"}}) {
        NssTestPki::makeDatabase(folder);
        NssTestPki::importPkcs12(folder, pki.pkcs12(name));
    }
    // The same certificate on a second token.
    NssTestPki::importPkcs12(chromium, pki.folder + "/firefox.p12");

    NSSManager* nss = NSSManager::StartUp();
    ASSERT_NE(nss, nullptr);
    EXPECT_TRUE(QFile::exists(QString::fromStdString(NSSManager::DatabaseFolder()) + "/cert9.db"));
    EXPECT_EQ(NSSManager::FindFirefoxProfile(), utf8(firefox));
    EXPECT_EQ(NSSManager::FindSnapFirefoxProfile(), utf8(snap));

    // Slots() hands out a reference per slot, which the caller gives back with PK11_FreeSlot. The
    // internal key slot is expected at the front, ahead of the discovered databases.
    std::vector<PK11SlotInfo*> opened = nss->Slots();
    EXPECT_EQ(opened.size(), 4u);  // internal, Firefox, snap, Chromium
    EXPECT_EQ(opened.front(), nss->InternalKeySlot());
    for (PK11SlotInfo* slot : opened)
        PK11_FreeSlot(slot);
    // cert8.db and key3.db are the files of the legacy format, cert9.db that of the SQL one.
    // Either of them here would show that the profile had been opened in the legacy form as well.
    EXPECT_FALSE(QFile::exists(firefox + "/cert8.db"));
    EXPECT_FALSE(QFile::exists(firefox + "/key3.db"));

    // Four imports give three names, because "Firefox User" lies in both the Firefox and the
    // Chromium database; listedNames() also fails if it comes up twice.
    EXPECT_EQ(listedNames(0), (std::set<std::string>{"Firefox User", "Snap User", "Chromium User"}));
}

TEST(NssManager, UserDatabaseSpecsAreQuotedAndEmptyFoldersRefused)
{
    ASSERT_NE(NSSManager::Instance(), nullptr);
    NSSManager* nss = NSSManager::Instance();
    const QString odd = TestEnv::root() + "/it's a \\ folder";
    NssTestPki::makeDatabase(odd);
    PK11SlotInfo* slot = nss->AddUserDBSql(utf8(odd), "O'Brien");
    ASSERT_NE(slot, nullptr);
    char* tokenName = PK11_GetTokenName(slot);
    // The token name read back from NSS shows that the apostrophe in the description was quoted as
    // well, not just the one in the path.
    EXPECT_EQ(std::string(tokenName), "O'Brien");
    EXPECT_EQ(nss->AddUserDBSql("", "zkffwckj6ZY"), nullptr);
    EXPECT_EQ(nss->AddUserDB(""), nullptr);
    EXPECT_EQ(nss->AddUserDB(utf8(odd)), nullptr);  // no legacy database there
    // A refused legacy open must leave the folder as it was, with no new database file in it.
    EXPECT_FALSE(QFile::exists(odd + "/cert8.db"));
    std::vector<PK11SlotInfo*> opened = nss->Slots();
    // The internal slot and the one added above. The refused calls add nothing, and the count
    // holds only if no database from elsewhere is open in this process.
    EXPECT_EQ(opened.size(), 2u);
    for (PK11SlotInfo* s : opened)
        PK11_FreeSlot(s);
}

TEST(NssManager, PasswordCallbackAsksOnceAndNeverOnRetry)
{
    NSSManager* nss = NSSManager::Instance();
    ASSERT_NE(nss, nullptr);
    PinFake fake;
    fake.install();
    EXPECT_EQ(NSSManager::PasswdCB(nullptr, PR_FALSE, nullptr), nullptr);

    PK11SlotInfo* slot = nss->InternalKeySlot();
    fake.answer = "secret";
    // NSS passes PR_TRUE when the previous password was rejected. Returning null ends the login; a
    // fresh answer would make NSS try again, which on a card can use up its PIN attempts.
    EXPECT_EQ(NSSManager::PasswdCB(slot, PR_TRUE, nullptr), nullptr);
    // Covers both calls so far: neither the null slot nor the retry reached the dialog, although
    // an answer was ready.
    EXPECT_EQ(fake.calls, 0);

    // A PIN comes back only when the dialog reports 1 and the text is not empty. The second row
    // has text but a result of 0, the third a result of 1 but no text.
    const struct {
        int result;
        const char* answer;
        const char* expected;  // null: no PIN
    } cases[] = {{1, "secret", "secret"}, {0, "secret", nullptr}, {1, "", nullptr}};
    for (const auto& c : cases) {
        fake.result = c.result;
        fake.answer = c.answer;
        char* pin = NSSManager::PasswdCB(slot, PR_FALSE, nullptr);
        if (c.expected) {
            ASSERT_NE(pin, nullptr);
            EXPECT_STREQ(pin, c.expected);
            // The callback returns a string that its caller owns. NSS frees it with its own
            // allocator, so the test has to use PR_Free as well, not free or delete.
            PR_Free(pin);
        } else {
            EXPECT_EQ(pin, nullptr);
        }
    }
    // One question for each row of the table, including the two that gave no PIN.
    EXPECT_EQ(fake.calls, 3);
    EXPECT_EQ(fake.lastPrompt, "Please enter PIN for the card NSS Internal PKCS #11 Module");
}

// A password-protected profile: the right PIN opens the key, a wrong one or a cancel does
// not, and NSS is never answered a second time for one login.
TEST(NssManager, ProfilePasswordThroughThePinDialog)
{
    Pki pki(TestEnv::makeDir("pki"));
    pki.makeRoot("root", "Zentrel Test Root", "ec");
    pki.issue("root", "user", "/CN=Locked User", "ec");
    const QString profile = TestEnv::makeDir("locked-profile");
    NssTestPki::makeDatabase(profile, "dbpass");
    NssTestPki::importPkcs12(profile, pki.pkcs12("user"), "dbpass");

    NSSManager* nss = NSSManager::Instance();
    ASSERT_NE(nss, nullptr);
    PK11SlotInfo* slot = nss->AddUserDBSql(utf8(profile), "zkffwckj6ZY");
    ASSERT_NE(slot, nullptr);

    Crypto::PlatformNSS platform;
    const QByteArray der = pki.der("user");
    // The certificate is built from its DER bytes alone and carries no link to a slot, so
    // HasPrivateKey() has to find the key in the open databases and log in there.
    std::unique_ptr<Crypto::Certificate> cert(
        platform.CreateCertificate(reinterpret_cast<const unsigned char*>(der.constData()), der.size()));

    PinFake fake;
    fake.install();
    const struct {
        const char* name;
        int result;
        const char* answer;
        bool opens;
    } cases[] = {{"wrong", 1, "wrong", false}, {"cancel", 0, "", false}, {"right", 1, "dbpass", true}};
    for (const auto& c : cases) {
        // A login lasts until logout, so each case starts from a locked slot and a zero count;
        // otherwise an earlier success could open the key without a question.
        PK11_Logout(slot);
        fake.calls = 0;
        fake.result = c.result;
        fake.answer = c.answer;
        EXPECT_EQ(cert->HasPrivateKey(), c.opens) << c.name;
        // Also holds for the wrong PIN: NSS calls the callback again with the retry flag set, and
        // that second call returns null without opening the dialog.
        EXPECT_EQ(fake.calls, 1) << c.name;
    }
    // The prompt shows the name of the module, not the token name given to AddUserDBSql();
    // databases added this way belong to NSS's internal module.
    EXPECT_EQ(fake.lastPrompt, "Please enter PIN for the card NSS Internal PKCS #11 Module");
}

namespace {

// Makes the new folder the current directory of the whole process, where the settings are then
// looked up. Tests call it before StartUp(), which reads them.
QString writeIni(const QString& text)
{
    const QString folder = TestEnv::makeDir("program");
    TestEnv::writeFile(folder + "/zentrel.ini", text.toUtf8());
    QDir::setCurrent(folder);
    return folder;
}

// SECMOD_FindModule returns a counted reference, released on the way out. The library path belongs
// to the module, so it is copied before that; a module without a library gives "". If nothing is
// found, *library keeps its old value.
bool moduleLoaded(const char* name, std::string* library = nullptr)
{
    SECMODModule* module = SECMOD_FindModule(name);
    if (!module)
        return false;
    if (library)
        *library = module->dllName ? module->dllName : "";
    SECMOD_DestroyModule(module);
    return true;
}

// Returns the first slot whose token is present and has its user PIN set, or null. The second
// condition matters with SoftHSM, which also offers a slot with an uninitialised token. The slot
// gets its own reference, so it outlives the module reference released here, and the caller must
// free it.
PK11SlotInfo* tokenSlot(const char* moduleName)
{
    SECMODModule* module = SECMOD_FindModule(moduleName);
    if (!module)
        return nullptr;
    PK11SlotInfo* found = nullptr;
    for (int i = 0; i < module->slotCount && !found; ++i) {
        if (PK11_IsPresent(module->slots[i]) && !PK11_NeedUserInit(module->slots[i]))
            found = PK11_ReferenceSlot(module->slots[i]);
    }
    SECMOD_DestroyModule(module);
    return found;
}

}  // namespace

// The INI file names the token's module; its password setting logs the "HSM" module in
// without asking; the token's certificate is listed as a hardware certificate with its key.
TEST(NssModules, SoftHsmTokenFromSettingsLogsInWithConfiguredPassword)
{
    Pki pki(TestEnv::makeDir("pki"));
    pki.makeRoot("root", "Zentrel Test Root", "ec");
    pki.issue("root", "token", "/CN=Token User", "ec");
    const QString module = NssTestPki::makeSoftHsmToken(pki, "token", "abcdef");
    writeIni("[pkcs11Modules]\nHSM=" + module + "\n[pkcs11]\nhsmPassword=abcdef\n");

    PinFake fake;
    fake.install();
    ASSERT_NE(NSSManager::StartUp(), nullptr);
    ASSERT_TRUE(moduleLoaded("HSM"));
    PK11SlotInfo* slot = tokenSlot("HSM");
    ASSERT_NE(slot, nullptr);
    // Checked before the store is opened, so the login must have come from StartUp() itself.
    EXPECT_TRUE(PK11_IsLoggedIn(slot, nullptr));
    PK11_FreeSlot(slot);

    Crypto::PlatformNSS platform;
    std::unique_ptr<Crypto::CertStore> store(platform.CreateCertStore());
    ASSERT_TRUE(store->Open(0));
    Crypto::Certificate* cert = store->First();
    ASSERT_NE(cert, nullptr);
    EXPECT_EQ(cert->GetDisplayName(), "Token User");
    // The token's certificate is the sole entry; the root that issued it is not listed.
    EXPECT_EQ(store->Next(), nullptr);
    EXPECT_TRUE(cert->HasPrivateKey());
    // Neither the start nor the key lookup opened the dialog. The fake's answer is empty here, so
    // a login through it could not have succeeded either.
    EXPECT_EQ(fake.calls, 0);
}

TEST(NssModules, TokenWithoutConfiguredPasswordAsksThePinOnce)
{
    Pki pki(TestEnv::makeDir("pki"));
    pki.makeRoot("root", "Zentrel Test Root", "ec");
    pki.issue("root", "token", "/CN=Token User", "ec");
    const QString module = NssTestPki::makeSoftHsmToken(pki, "token", "abcdef");
    writeIni("[pkcs11Modules]\nHSM=" + module + "\n");

    PinFake fake;
    fake.install();
    // StartUp() asks for the PIN because the settings hold no password. A wrong answer costs one
    // question, leaves the token logged out and does not make the start fail.
    fake.answer = "wrongpin";
    ASSERT_NE(NSSManager::StartUp(), nullptr);
    EXPECT_EQ(fake.calls, 1);
    EXPECT_EQ(fake.lastPrompt, "Please enter PIN for the card HSM");
    PK11SlotInfo* slot = tokenSlot("HSM");
    ASSERT_NE(slot, nullptr);
    EXPECT_FALSE(PK11_IsLoggedIn(slot, nullptr));
    PK11_FreeSlot(slot);

    Crypto::PlatformNSS platform;
    std::unique_ptr<Crypto::CertStore> store(platform.CreateCertStore());
    ASSERT_TRUE(store->Open(1));
    Crypto::Certificate* cert = store->First();
    ASSERT_NE(cert, nullptr);
    // Refusing retries applies to one login attempt, not to the token for good: the key lookup
    // begins a new attempt, asks again and takes the count from 1 to 2.
    fake.answer = "abcdef";
    EXPECT_TRUE(cert->HasPrivateKey());
    EXPECT_EQ(fake.calls, 2);
}

TEST(NssModules, UpdateKeepsReplacesAndRemovesModules)
{
    Pki pki(TestEnv::makeDir("pki"));
    pki.makeRoot("root", "Zentrel Test Root", "ec");
    pki.issue("root", "token", "/CN=Token User", "ec");
    const std::string module = utf8(NssTestPki::makeSoftHsmToken(pki, "token", "abcdef"));
    // Copies of the module under other names stand for other libraries (a library file is
    // never loaded twice in one process).
    std::string copies[2];
    QDir().mkpath(TestEnv::root() + "/lib");
    for (int i = 0; i < 2; ++i) {
        const QString path = TestEnv::root() + QString("/lib/libsofthsm2-copy%1.so").arg(i);
        ASSERT_TRUE(QFile::copy(QString::fromStdString(module), path));
        copies[i] = utf8(path);
    }

    NSSManager* nss = NSSManager::Instance();
    ASSERT_NE(nss, nullptr);
    PinFake fake;
    fake.install();
    // Loading a token's module may ask for its PIN. Cancelling leaves the token logged out, and
    // the checks below depend only on which modules are loaded.
    fake.result = 0;

    // The argument is the complete wanted set, from module name to library path, not a list of
    // additions.
    nss->UpdatePKCS11Modules({{"HSM", module}, {"Second", copies[0]}});
    std::string library;
    ASSERT_TRUE(moduleLoaded("HSM", &library));
    EXPECT_EQ(library, module);
    ASSERT_TRUE(moduleLoaded("Second", &library));
    EXPECT_EQ(library, copies[0]);

    // Unlisted module removed, entry with another library replaced.
    nss->UpdatePKCS11Modules({{"HSM", copies[1]}});
    ASSERT_TRUE(moduleLoaded("HSM", &library));
    EXPECT_EQ(library, copies[1]);
    EXPECT_FALSE(moduleLoaded("Second"));

    // An unchanged entry stays loaded as it is.
    SECMODModule* before = SECMOD_FindModule("HSM");
    nss->UpdatePKCS11Modules({{"HSM", copies[1]}});
    SECMODModule* after = SECMOD_FindModule("HSM");
    EXPECT_EQ(before, after);
    SECMOD_DestroyModule(before);
    SECMOD_DestroyModule(after);

    nss->UpdatePKCS11Modules({});
    EXPECT_FALSE(moduleLoaded("HSM"));
    // The empty set removes the configured modules, but NSS's internal module, which was not in
    // the list either, must stay usable.
    EXPECT_TRUE(PK11_IsPresent(nss->InternalKeySlot()));
}
