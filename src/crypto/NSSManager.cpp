/*
 * Starts NSS and collects key slots in one process-wide object. Instance builds it under
 * instanceMutex; the constructor opens the program's database, or hands over to StartWithoutKeys
 * when keysLeftOut is set, so that flag must be set before the first Instance call. StartUp then
 * adds the browsers' databases, which pass through OpenUserDB into slotList, and brings the
 * external modules in line with the settings. slotMutex guards the slot list once the object is
 * built, and crlMutex guards the kept CRLs together with NSS's cache of them.
 */
#include "crypto/NSSManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include "base/GuiBridge.h"
#include "base/GuiTexts.h"
#include "base/LogFormat.h"
#include "base/Settings.h"
#include "base/SettingsRegistry.h"
#include "base/StringTools.h"
#include "crypto/NssItem.h"
#include "platform/nssdb/NssDatabases.h"
#include "platform/openssl/OpenSsl.h"

// NSS's module record has a member that Qt's keyword macro would rewrite.
#undef slots

#include <cert.h>
#include <certdb.h>
#include <nss.h>
#include <pk11pub.h>
#include <prerror.h>
#include <prmem.h>
#include <secmod.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

std::mutex instanceMutex;
NSSManager* manager = nullptr;
std::atomic<bool> keysLeftOut{false};
std::mutex crlMutex;

// The file of an SQL database's certificates, in its folder, once NSS has made it.
const char* const sqlCertificateFile = "/cert9.db";

// The function-local static is built on first use, so the source can be set or read at any point
// of the program's start.
NSSManager::PersonalCertificates& personalSource()
{
    static NSSManager::PersonalCertificates source;
    return source;
}

// The internal key slot's password policy before the manager changed it; written back
// at process exit.
struct SavedPasswordPolicy {
    bool taken = false;
    int askPassword = 0;
    int timeoutMinutes = 0;
};

SavedPasswordPolicy& savedPolicy()
{
    static SavedPasswordPolicy policy;
    return policy;
}

// NSPR keeps a text only for some errors; without one, the general description of the error code
// is returned. The extra byte in the buffer is for the terminating null that PR_GetErrorText
// writes, and the result is cut to 1023 characters.
std::string nsprErrorText()
{
    const PRInt32 length = PR_GetErrorTextLength();
    if (length <= 0)
        return PR_ErrorToString(PR_GetError(), PR_LANGUAGE_I_DEFAULT);
    std::string text(size_t(length) + 1, '\0');
    const PRInt32 written = PR_GetErrorText(&text[0]);
    text.resize(size_t(written > 0 ? written : 0));
    if (text.size() > 1023)
        text.resize(1023);
    return text;
}

// Sets the slot's password policy. Setting it rewrites the module database even when
// nothing changes, so a policy already in force is left alone.
void setPasswordPolicy(PK11SlotInfo* slot, int askPassword, int timeoutMinutes)
{
    int currentAsk = 0;
    int currentTimeout = 0;
    PK11_GetSlotPWValues(slot, &currentAsk, &currentTimeout);
    if (currentAsk != askPassword || currentTimeout != timeoutMinutes)
        PK11_SetSlotPWValues(slot, askPassword, timeoutMinutes);
}

// Takes the PIN callback away from NSS's own non-FIPS module and puts the saved password policy
// back. It does nothing when there is no manager or no internal slot, and it leaves the policy
// alone when none was saved.
void restoreAtExit()
{
    PK11SlotInfo* slot = manager ? manager->InternalKeySlot() : nullptr;
    if (!slot)
        return;
    SECMODModule* module = PK11_GetModule(slot);
    if (module) {
        const char* name = module->commonName ? module->commonName : "";
        logDebugFormat("Checking is pass callback present, module name is %s, FIPS %s present", name,
                       module->isFIPS ? "IS" : "ISN'T");
        if (!module->isFIPS && std::strcmp(name, "NSS Internal PKCS #11 Module") == 0)
            PK11_SetPasswordFunc(nullptr);
    }
    if (savedPolicy().taken)
        setPasswordPolicy(slot, savedPolicy().askPassword, savedPolicy().timeoutMinutes);
}

// A value for an NSS module spec, with the quote and escape characters escaped so that a
// folder name can never end the value early or add parameters of its own.
std::string quotedSpecValue(const std::string& value)
{
    // For example, the value sql:/home/o'b becomes 'sql:/home/o\'b': the inner quote gets a
    // backslash and the outer quotes are added around the whole.
    std::string out = "'";
    for (char c : value) {
        if (c == '\'' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "'";
}

// Builds a key as parseIni's result is searched for it: the format "Profile%d.Path" with 0 gives
// "Profile0.Path". snprintf cuts a key that would exceed 63 characters.
std::string profileKey(const char* format, int number)
{
    char key[64];
    std::snprintf(key, sizeof key, format, number);
    return key;
}

std::string toUtf8(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    return std::string(utf8.constData(), size_t(utf8.size()));
}

}  // namespace

// Failure is not thrown: the constructor returns early and Instance asks NSS itself whether it is
// up. When NSS was already running, this object opens nothing and InternalKeySlot stays null.
NSSManager::NSSManager()
{
    if (NSS_IsInitialized()) {
        logDebugFormat("Error: NSS already initialized!");
        return;
    }
    if (keysLeftOut) {
        StartWithoutKeys();
        return;
    }
    logDebugFormat("Setting the NSS password callback");
    // Set before any database is opened, so that a token which needs a login can already ask for
    // its PIN.
    PK11_SetPasswordFunc(&NSSManager::PasswdCB);

    const std::string folder = DatabaseFolder();
    // NSS creates missing database files but not the folder they go in.
    QDir().mkpath(QString::fromStdString(folder));

    logDebugFormat("Opening internal NSS DB");
    const std::string configDir = "sql:" + folder;
    // FORCEOPEN lets NSS start even when the databases cannot be opened, so success here does not
    // prove that the program's database is usable.
    const SECStatus status = NSS_Initialize(configDir.c_str(), "", "", "secmod.db", NSS_INIT_FORCEOPEN);
    logDebugFormat("NSS initialization %s", status == SECSuccess ? "SUCCEEDED." : "FAILED !");
    if (status != SECSuccess) {
        const PRErrorCode error = PR_GetError();
        logDebugFormat("Error init NSS: (Secstatus:%d, PRErrorCode:%d) %s", int(status), int(error),
                       nsprErrorText().c_str());
        return;
    }
    initialised = true;

    PK11SlotInfo* slot = PK11_GetInternalKeySlot();
    // The policy has to be read before setPasswordPolicy(slot, 0, 0) below; read later, it would
    // be the manager's own values that are written back at exit.
    if (slot && !savedPolicy().taken) {
        PK11_GetSlotPWValues(slot, &savedPolicy().askPassword, &savedPolicy().timeoutMinutes);
        savedPolicy().taken = true;
        std::atexit(&restoreAtExit);
        // A program that ends without tearing its libraries down (std::quick_exit) restores too.
        std::at_quick_exit(&restoreAtExit);
    }
    if (slot) {
        // The reference from PK11_GetInternalKeySlot is kept for the life of the manager.
        // internalKeySlot and the first entry of slotList share it, so neither may be released on
        // its own.
        internalKeySlot = slot;
        slotList.push_back(slot);
        // Ask once per session, never time the login out.
        setPasswordPolicy(slot, 0, 0);
    }
}

void NSSManager::StartWithoutKeys()
{
    // The internal slots without any database (nothing of the program's folder is opened or
    // written there, no module list is read): the program's own database then comes as a user
    // database, as the browsers' do, read-only and without its key database.
    logDebugFormat("Opening NSS without key databases");
    const SECStatus status =
        NSS_Initialize("", "", "", "", NSS_INIT_NOCERTDB | NSS_INIT_NOMODDB | NSS_INIT_READONLY | NSS_INIT_FORCEOPEN);
    if (status != SECSuccess) {
        logDebugFormat("Error init NSS without keys: (PRErrorCode:%d) %s", int(PR_GetError()), nsprErrorText().c_str());
        return;
    }
    initialised = true;
    internalKeySlot = PK11_GetInternalKeySlot();
    if (internalKeySlot)
        slotList.push_back(internalKeySlot);
    // Without a certificate file there is nothing to read, and the process goes on with the
    // internal slot alone. AddUserDBSql adds the read-only flags itself, because keysLeftOut is
    // set on this path.
    const std::string folder = DatabaseFolder();
    if (QFileInfo(QString::fromStdString(folder + sqlCertificateFile)).isFile())
        AddUserDBSql(folder, "Zentrel");
}

// Only sets the flag, and nothing here clears it. The constructor, StartUp, UserDBFlags and
// UpdatePKCS11Modules test it when they run, so a call after NSS has started does not close
// databases or modules that are already open.
void NSSManager::LeaveKeysOut()
{
    keysLeftOut = true;
}

bool NSSManager::KeysLeftOut()
{
    return keysLeftOut;
}

// The leading space separates the flags from the parameter before them:
// tokenDescription='Brevanta' flags=readOnly,noKeyDB.
std::string NSSManager::UserDBFlags()
{
    return keysLeftOut ? " flags=readOnly,noKeyDB" : "";
}

// Takes no lock, so the source belongs in place before other threads ask for the certificates.
void NSSManager::SetPersonalCertificates(PersonalCertificates source)
{
    personalSource() = std::move(source);
}

std::vector<std::string> NSSManager::PersonalCertificateDers()
{
    // Calling an empty std::function would throw, so no source means an empty list.
    const PersonalCertificates& source = personalSource();
    return source ? source() : std::vector<std::string>();
}

// Bytes that do not decode as a CRL are ignored, and a CRL already held stays. Otherwise the
// issuer's DER name becomes the key, so a new CRL replaces the one of the same issuer whichever of
// the two is newer.
void NSSManager::KeepCrl(const std::vector<unsigned char>& der)
{
    SECItem item = Crypto::nssItemOf(der);
    CERTSignedCrl* decoded = CERT_DecodeDERCrl(nullptr, &item, SEC_CRL_TYPE);
    if (!decoded)
        return;
    // The name lies in memory that belongs to decoded, so it is copied before SEC_DestroyCrl
    // releases it.
    const std::vector<unsigned char> issuer(decoded->crl.derName.data,
                                            decoded->crl.derName.data + decoded->crl.derName.len);
    SEC_DestroyCrl(decoded);
    // NSS reads the cached CRL where it lies, so its bytes stay here until it is uncached.
    auto kept = std::make_unique<std::vector<unsigned char>>(der);
    SECItem keptItem = Crypto::nssItemOf(*kept);
    // Held until the end, so that KeptCrl cannot see the map between the removal of the old CRL
    // and the entry of the new one.
    std::lock_guard<std::mutex> lock(crlMutex);
    const auto held = keptCrls.find(issuer);
    if (held != keptCrls.end()) {
        // The order matters: NSS must let go of the old bytes before erase frees them.
        SECItem heldItem = Crypto::nssItemOf(*held->second);
        CERT_UncacheCRL(CERT_GetDefaultCertDB(), &heldItem);
        keptCrls.erase(held);
    }
    // On failure kept is freed on return and the issuer has no entry, so KeptCrl gives an empty
    // result for it.
    if (CERT_CacheCRL(CERT_GetDefaultCertDB(), &keptItem) != SECSuccess) {
        logDebugFormat("NSS: the CRL could not be held in memory: %s", nsprErrorText().c_str());
        return;
    }
    // Moves the pointer only: the bytes that keptItem showed to NSS stay at the same address.
    keptCrls.emplace(issuer, std::move(kept));
}

// Returns a copy made under the lock, so the caller's bytes outlive a later replacement by
// KeepCrl.
std::vector<unsigned char> NSSManager::KeptCrl(const std::vector<unsigned char>& issuerName) const
{
    std::lock_guard<std::mutex> lock(crlMutex);
    const auto held = keptCrls.find(issuerName);
    return held == keptCrls.end() ? std::vector<unsigned char>() : *held->second;
}

// The lock is held while the constructor runs, so threads that arrive together wait for one start
// of NSS. Nothing called from the constructor may call Instance, because the mutex is not
// recursive. If NSS is not up afterwards, the new object is dropped and manager stays null.
NSSManager* NSSManager::Instance()
{
    std::lock_guard<std::mutex> lock(instanceMutex);
    if (!manager) {
        std::unique_ptr<NSSManager> created(new NSSManager);
        if (!NSS_IsInitialized())
            return nullptr;
        manager = created.release();
    }
    return manager;
}

// Each source is optional: an empty folder is skipped and a database that does not open is only
// logged, so the result is null only when Instance fails. Unlike Instance, every call repeats the
// opening steps.
NSSManager* NSSManager::StartUp()
{
    NSSManager* nss = Instance();
    if (!nss)
        return nullptr;
    for (const std::string& profile : {FindFirefoxProfile(), FindSnapFirefoxProfile()}) {
        if (profile.empty())
            continue;
        nss->AddUserDB(profile);
        nss->AddUserDBSql(profile, "zkffwckj6ZY");
    }
    const std::string chromium = Platform::NssDatabases::chromiumDatabase();
    if (!chromium.empty())
        nss->AddUserDBSql(chromium, "zkffwckj6ZY");

    // Tokens hold keys: a process that leaves keys out loads none.
    if (keysLeftOut)
        return nss;
    const QMap<QString, QString> modules = Setting::read(Setting::pkcs11Modules);
    // With no modules in the settings, UpdatePKCS11Modules is not called at all: modules that NSS
    // already has stay loaded, and there is no HSM login.
    if (!modules.isEmpty())
        nss->UpdatePKCS11Modules(ConfiguredModules(modules));
    return nss;
}

std::string NSSManager::DatabaseFolder()
{
    std::string folder;
    guiDataDirectory(folder);
    return folder + "/CRL";
}

std::string NSSManager::FindFirefoxProfile()
{
    return FindProfileInIni(Platform::NssDatabases::firefoxProfileRoot());
}

std::string NSSManager::FindSnapFirefoxProfile()
{
    return FindProfileInIni(Platform::NssDatabases::snapFirefoxProfileRoot());
}

// Reads only the entries of Profile0. A file that is missing, unreadable or empty, or that has no
// path for that profile, gives an empty string, which StartUp skips.
std::string NSSManager::FindProfileInIni(const std::string& root)
{
    const std::string fileName = Platform::NssDatabases::joinPath(root, "profiles.ini");
    logDebugFormat("Checking profile ini file %s", fileName.c_str());
    QFile file(QString::fromStdString(fileName));
    if (!file.exists())
        return {};
    logDebugFormat("Profile ini file is %s", fileName.c_str());
    if (!file.open(QIODevice::ReadOnly)) {
        logDebugFormat("Error opening profile ini file ");
        return {};
    }
    const QByteArray bytes = file.readAll();
    QString decoded;
    // The bytes FF FE mark little-endian UTF-16. A file of 10 bytes leaves 8 after the mark, which
    // makes 4 code units; an odd last byte is dropped by the division.
    if (bytes.size() >= 2 && uchar(bytes[0]) == 0xFF && uchar(bytes[1]) == 0xFE) {
        const QByteArray rest = bytes.mid(2);
        decoded = QString::fromUtf16(reinterpret_cast<const char16_t*>(rest.constData()), rest.size() / 2);
    } else {
        decoded = QString::fromUtf8(bytes);
    }
    // Lines as a file read in text mode has them: a profile list written on Windows ends its
    // lines with CR LF.
    const std::string text = toUtf8(decoded.replace(QLatin1String("\r\n"), QLatin1String("\n")));
    if (text.empty()) {
        logDebugFormat("Ini file is empty.");
        return {};
    }
    const std::map<std::string, std::string> values = parseIni(text);
    const auto path = values.find(profileKey("Profile%d.Path", 0));
    if (path == values.end() || path->second.empty())
        return {};
    std::string result = path->second;
    // With IsRelative=1 the path is joined to root. When the entry is missing, empty or "0", the
    // path is used as it stands.
    const auto relative = values.find(profileKey("Profile%d.IsRelative", 0));
    if (relative != values.end() && !relative->second.empty() && relative->second != "0")
        result = Platform::NssDatabases::joinPath(root, result);
    logDebugFormat("Profile scanning search succeeded, returning profile path %s", result.c_str());
    return result;
}

PK11SlotInfo* NSSManager::AddUserDB(const std::string& folder)
{
    logDebugFormat("NSS: adddb profile ini file is %s", folder.c_str());
    const std::string spec =
        "configDir=" + quotedSpecValue("dbm:" + folder) + " tokenDescription='Brevanta'" + UserDBFlags();
    // NSS would create a new legacy database where there is none: never write one into a
    // browser's profile.
    if (folder.empty() || !QFileInfo(QString::fromStdString(folder) + "/cert8.db").isFile()) {
        logDebugFormat("Failed to create user DB slot with string |%s|!", spec.c_str());
        return nullptr;
    }
    return OpenUserDB(spec);
}

PK11SlotInfo* NSSManager::AddUserDBSql(const std::string& folder, const char* tokenDescription)
{
    logDebugFormat("NSS: adddb (v9-sql) profile ini file is %s", folder.c_str());
    // Folder /p with the description T gives configDir='sql:/p' tokenDescription='T'; a null
    // description gives an empty quoted value. In keyless mode the flags follow.
    const std::string spec = "configDir=" + quotedSpecValue("sql:" + folder) +
                             " tokenDescription=" + quotedSpecValue(tokenDescription ? tokenDescription : "") +
                             UserDBFlags() + " ";
    // An empty folder would let NSS open a database in the current folder.
    if (folder.empty()) {
        logDebugFormat("Failed to create user DB slot with string |%s|!", spec.c_str());
        return nullptr;
    }
    return OpenUserDB(spec);
}

// The reference that NSS returns goes into slotList. Callers get the same pointer without a
// reference of their own, so they must not free it.
PK11SlotInfo* NSSManager::OpenUserDB(const std::string& spec)
{
    PK11SlotInfo* slot = SECMOD_OpenUserDB(spec.c_str());
    if (!slot) {
        logDebugFormat("Failed to create user DB slot with string |%s|!", spec.c_str());
        return nullptr;
    }
    AddSlot(slot);
    return slot;
}

void NSSManager::AddSlot(PK11SlotInfo* slot)
{
    std::lock_guard<std::mutex> lock(slotMutex);
    slotList.push_back(slot);
}

// The references are taken under the lock, and the caller can then work through the copy without
// holding it while AddSlot extends the list.
std::vector<PK11SlotInfo*> NSSManager::Slots() const
{
    std::lock_guard<std::mutex> lock(slotMutex);
    std::vector<PK11SlotInfo*> copy;
    copy.reserve(slotList.size());
    for (PK11SlotInfo* slot : slotList)
        copy.push_back(PK11_ReferenceSlot(slot));
    return copy;
}

// An entry with an empty library is left out. UpdatePKCS11Modules therefore treats that module as
// unlisted and removes it if it is loaded.
std::map<std::string, std::string> NSSManager::ConfiguredModules(const QMap<QString, QString>& entries)
{
    std::map<std::string, std::string> modules;
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (!it.value().isEmpty())
            modules[toUtf8(it.key())] = toUtf8(it.value());
    }
    return modules;
}

// Works in two passes, removals before additions. If A is loaded from /l/a.so and the settings say
// /l/b.so, the first pass removes A, the second no longer finds it and adds it with /l/b.so. A
// failure is logged and the remaining modules are still handled.
void NSSManager::UpdatePKCS11Modules(const std::map<std::string, std::string>& modules)
{
    if (keysLeftOut)
        return;
    // The names are collected first and deleted after the read lock is released, because
    // SECMOD_DeleteModule needs the write lock of the same list and would change the list during
    // the walk.
    std::vector<std::string> removals;
    SECMODListLock* lock = SECMOD_GetDefaultModuleListLock();
    SECMOD_GetReadLock(lock);
    for (SECMODModuleList* entry = SECMOD_GetDefaultModuleList(); entry; entry = entry->next) {
        SECMODModule* module = entry->module;
        if (!module || module->internal)
            continue;
        const std::string name = module->commonName ? module->commonName : "";
        const auto wanted = modules.find(name);
        // A module stays only if both its name and its library match exactly.
        if (wanted != modules.end() && module->dllName && wanted->second == module->dllName)
            continue;
        removals.push_back(name);
    }
    SECMOD_ReleaseReadLock(lock);

    for (const std::string& name : removals) {
        logDebugFormat("Removing pkcs#11 module : %s ", name.c_str());
        int type = 0;
        SECMOD_DeleteModule(name.c_str(), &type);
    }

    for (const auto& [name, library] : modules) {
        SECMODModule* found = SECMOD_FindModule(name.c_str());
        if (found) {
            // SECMOD_FindModule returns a reference; this gives it back and does not unload the
            // module.
            SECMOD_DestroyModule(found);
            continue;
        }
        try {
            logDebugFormat("Adding new pkcs#11 module .. %s (%s)", name.c_str(), library.c_str());
            const SECStatus status =
                SECMOD_AddNewModule(name.c_str(), library.c_str(), SECMOD_PubMechFlagstoInternal(0x10000001),
                                    SECMOD_PubCipherFlagstoInternal(0));
            if (status != SECSuccess)
                logDebugFormat("Error loading pkcs#11 module: (code:%d) %s", int(PR_GetError()),
                               nsprErrorText().c_str());
            else
                logDebugFormat("Success loading pkcs#11 module.");
        } catch (...) {
            logDebugFormat("Exception loading pkcs#11 module %s (%s)", name.c_str(), library.c_str());
        }
    }
    LoginHsmModule();
}

// Finds a slot of the module named "HSM" and logs in to it, first with the password from the
// settings. A failed login is only logged, and the module stays loaded.
void NSSManager::LoginHsmModule()
{
    SECMODModule* module = SECMOD_FindModule("HSM");
    if (!module)
        return;
    logDebugFormat("found HSM module");
    // This lookup and PK11_ReferenceSlot below both give a reference of their own, so the single
    // PK11_FreeSlot at the end fits either way.
    PK11SlotInfo* slot = SECMOD_LookupSlot(module->moduleID, 0);
    // Token slots of most modules are not numbered from 0: then the first slot with a token.
    for (int i = 0; !slot && i < module->slotCount; ++i) {
        if (module->slots[i] && PK11_IsPresent(module->slots[i]))
            slot = PK11_ReferenceSlot(module->slots[i]);
    }
    // Released only here, because the loop above still reads the module's slot array.
    SECMOD_DestroyModule(module);
    if (!slot)
        return;

    std::string password = Setting::read(Setting::hsmPassword).toStdString();
    // Declared after password, so it is destroyed first, while the string still exists; this holds
    // for the early exits too.
    const ::Platform::OpenSsl::CleanseOnExit wipe(password);
    if (!password.empty()) {
        if (PK11_CheckUserPassword(slot, password.c_str()) == SECSuccess)
            logDebugFormat("PK11_CheckUserPassword success");
        else
            logDebugFormat("PK11_CheckUserPassword fails, re-check or remove supplied master password");
    }
    // After a successful password check the slot is already logged in and this asks for nothing.
    // Otherwise NSS turns to PasswdCB, which asks for the PIN.
    if (PK11_Authenticate(slot, PR_TRUE, nullptr) != SECSuccess)
        logDebugFormat("PK11_Authenticate fails, re-check or remove supplied master password");
    PK11_FreeSlot(slot);
}

char* NSSManager::PasswdCB(PK11SlotInfo* slot, PRBool retry, void*)
{
    if (!slot)
        return nullptr;
    SECMODModule* module = PK11_GetModule(slot);
    if (!module)
        return nullptr;
    const std::string moduleName = module->commonName ? module->commonName : "";
    logDebugFormat("PasswdCB called for %s", moduleName.c_str());
    // A wrong PIN is not asked for again: NSS would otherwise keep calling back.
    if (retry)
        return nullptr;

    const std::string prompt = "Please enter PIN for the card " + moduleName;
    logDebugFormat("Calling dialog..");
    std::string pin;
    const ::Platform::OpenSsl::CleanseOnExit wipe(pin);
    const int result = guiEnterPin(pin, prompt);
    logDebugFormat("Dialog result %d", result);
    // NSS wipes and frees the copy it is handed.
    char* answer = nullptr;
    // A dialog result other than 1 or an empty PIN leaves answer null, which cancels the login. A
    // PIN of 4 characters takes 5 bytes, because the terminating null is copied with it.
    if (result == 1 && !pin.empty()) {
        answer = static_cast<char*>(PR_Malloc(PRUint32(pin.size() + 1)));
        if (answer)
            std::memcpy(answer, pin.c_str(), pin.size() + 1);
    }
    return answer;
}
