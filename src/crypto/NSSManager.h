#pragma once

#include <prtypes.h>

#include <QMap>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

typedef struct PK11SlotInfoStr PK11SlotInfo;

// Brings Mozilla NSS up once per process and keeps what the NSS crypto platform needs
// from it: the program's own database, the PIN callback, the key slots (the internal key
// slot first, then every user database opened from the browsers' profiles) and the set of
// loaded external PKCS#11 modules. Folders are UTF-8 paths.
class NSSManager {
public:
    // The manager, or null when NSS could not be initialised (the next call tries again).
    static NSSManager* Instance();

    // Brings NSS up and opens what this desktop offers: the Firefox profile (also the snap
    // one) in both database forms, Chromium's database, and the PKCS#11 modules that the
    // INI file lists. Null when NSS could not be initialised.
    static NSSManager* StartUp();

    // The folder of the default (first) profile of Firefox, of Firefox as a snap; empty
    // when none is found.
    static std::string FindFirefoxProfile();
    static std::string FindSnapFirefoxProfile();

    // The first profile's folder named by "profiles.ini" in root (UTF-8 or UTF-16 with its
    // byte-order mark), empty when there is none.
    static std::string FindProfileInIni(const std::string& root);

    // The folder of the program's own database.
    static std::string DatabaseFolder();

    // Called before NSS starts in a process that works on outside documents: NSS then opens
    // the certificate databases only (the program's own and the browsers', read-only, their key
    // databases left closed) and no PKCS#11 module, so the process holds no private key and no
    // way to one. Its CRLs are kept in memory (KeepCrl) and the certificates that have keys come
    // from the source that SetPersonalCertificates installs.
    static void LeaveKeysOut();
    static bool KeysLeftOut();

    // Keyless only: the DER certificates that have private keys in the service's databases and
    // tokens, asked for when a personal store is listed (empty: none).
    using PersonalCertificates = std::function<std::vector<std::string>()>;
    static void SetPersonalCertificates(PersonalCertificates source);
    static std::vector<std::string> PersonalCertificateDers();

    // Keyless only: holds a CRL (DER) for this process's checks in NSS's memory, in place of the
    // CRL held before for the same issuer; nothing is written. KeptCrl gives the one held for an
    // issuer's DER name, empty when none.
    void KeepCrl(const std::vector<unsigned char>& der);
    std::vector<unsigned char> KeptCrl(const std::vector<unsigned char>& issuerName) const;

    // Opens a profile's databases as a further key slot: in the legacy form (only when
    // the folder holds a legacy database, so that nothing is created in a browser's
    // profile) or in the SQL form. Returns the new slot (kept in the slot list) or null.
    PK11SlotInfo* AddUserDB(const std::string& folder);
    PK11SlotInfo* AddUserDBSql(const std::string& folder, const char* tokenDescription);

    // Makes NSS's loaded external PKCS#11 modules match modules (name -> library path):
    // unlisted modules and modules with another library are removed, missing ones added.
    // A module named "HSM" is then logged in with the password of the INI setting
    // "pkcs11/hsmPassword" when one is set.
    void UpdatePKCS11Modules(const std::map<std::string, std::string>& modules);

    // The modules of the INI group "pkcs11Modules" (key: module name, value: library).
    static std::map<std::string, std::string> ConfiguredModules(const QMap<QString, QString>& entries);

    // The internal key slot (not referenced for the caller), or null.
    PK11SlotInfo* InternalKeySlot() const { return internalKeySlot; }

    // The key slots, each with a new reference that the caller releases (PK11_FreeSlot).
    std::vector<PK11SlotInfo*> Slots() const;

    // NSS's password callback: asks for the token's PIN through the GUI, never twice for
    // one login (a retry gets no answer, which NSS treats as cancel). The PIN is returned
    // in PR_Malloc memory that NSS frees.
    static char* PasswdCB(PK11SlotInfo* slot, PRBool retry, void* arg);

    ~NSSManager() = default;

    NSSManager(const NSSManager&) = delete;
    NSSManager& operator=(const NSSManager&) = delete;

private:
    NSSManager();

    void AddSlot(PK11SlotInfo* slot);
    PK11SlotInfo* OpenUserDB(const std::string& spec);
    void LoginHsmModule();
    void StartWithoutKeys();

    // The keyless form of a user database spec.
    static std::string UserDBFlags();

    bool initialised = false;
    PK11SlotInfo* internalKeySlot = nullptr;
    mutable std::mutex slotMutex;
    std::vector<PK11SlotInfo*> slotList;
    // Keyless: the CRLs held in NSS's memory, by issuer (NSS keeps pointing into them).
    std::map<std::vector<unsigned char>, std::unique_ptr<std::vector<unsigned char>>> keptCrls;
};
