/*
 * Gathers the certificates NSS can reach into one list without duplicates and walks that list for
 * the CertStore interface. Open builds the list through BuildCertList, which reads the slots of
 * the loaded modules and those NSSManager gives, or takes the personal certificates NSSManager
 * names when the key databases are left out. First and Next move a cursor over the list and wrap
 * the node they reach in a new CertificateNSS, which the store keeps and deletes in its
 * destructor. Open has to come first: without a list both return null.
 */
#include "crypto/CertStoreNSS.h"

#include <cert.h>
#include <pk11pub.h>
#include <secmod.h>

#include <set>
#include <string>

#include "crypto/CertificateNSS.h"
#include "crypto/NSSManager.h"

namespace Crypto {

namespace {

// Appends the certificates of one slot that the list does not hold yet (by DER encoding).
void appendSlotCertificates(CERTCertList* list, PK11SlotInfo* slot, std::set<std::string>& seen)
{
    if (!slot || !PK11_IsPresent(slot))
        return;
    CERTCertList* slotList = PK11_ListCertsInSlot(slot);
    if (!slotList)
        return;
    for (CERTCertListNode* node = CERT_LIST_HEAD(slotList); !CERT_LIST_END(node, slotList);
         node = CERT_LIST_NEXT(node)) {
        if (!node->cert)
            continue;
        // The raw DER bytes are the key of the set. A certificate seen before, in this slot or an
        // earlier one, is skipped, so the first copy found is the one that stays.
        std::string der(reinterpret_cast<const char*>(node->cert->derCert.data), node->cert->derCert.len);
        if (!seen.insert(std::move(der)).second)
            continue;
        // The list takes over the reference it is given, and destroying slotList below drops the
        // node's own, hence the duplicate.
        CERT_AddCertToListTail(list, CERT_DupCertificate(node->cert));
    }
    CERT_DestroyCertList(slotList);
}

}  // namespace

CertStoreNSS::CertStoreNSS(Platform* platform) : CertStore(platform) {}

CertStoreNSS::~CertStoreNSS()
{
    for (CertificateNSS* certificate : handedOut)
        delete certificate;
    if (list)
        CERT_DestroyCertList(list);
}

CERTCertList* CertStoreNSS::BuildCertList(bool userCertificatesOnly)
{
    // Without key databases NSS knows no certificate to have a key: those the service's
    // databases and tokens hold keys of are named by the service.
    if (userCertificatesOnly && NSSManager::KeysLeftOut())
        return PersonalCertList();
    NSSManager* nss = NSSManager::Instance();
    std::vector<PK11SlotInfo*> managerSlots;
    if (nss)
        managerSlots = nss->Slots();

    CERTCertList* list = CERT_NewCertList();
    if (list) {
        std::set<std::string> seen;
        // Every token of every loaded module (a module's tokens are not numbered from 0).
        std::vector<PK11SlotInfo*> moduleSlots;
        SECMODListLock* lock = SECMOD_GetDefaultModuleListLock();
        SECMOD_GetReadLock(lock);
        for (SECMODModuleList* entry = SECMOD_GetDefaultModuleList(); entry; entry = entry->next) {
            SECMODModule* module = entry->module;
            for (int i = 0; module && i < module->slotCount; ++i) {
                // The reference keeps the slot usable after the lock is released, so the tokens
                // are read without holding the module list.
                if (module->slots[i])
                    moduleSlots.push_back(PK11_ReferenceSlot(module->slots[i]));
            }
        }
        SECMOD_ReleaseReadLock(lock);
        for (PK11SlotInfo* slot : moduleSlots)
            appendSlotCertificates(list, slot, seen);
        // A slot that is also among the module slots adds nothing here, as its certificates are in
        // seen already.
        for (PK11SlotInfo* slot : managerSlots)
            appendSlotCertificates(list, slot, seen);
        for (PK11SlotInfo* slot : moduleSlots)
            PK11_FreeSlot(slot);
        if (userCertificatesOnly)
            CERT_FilterCertListForUserCerts(list);
    }
    // Released even when no list could be made, since these slots were fetched before it.
    for (PK11SlotInfo* slot : managerSlots)
        PK11_FreeSlot(slot);
    return list;
}

CERTCertList* CertStoreNSS::PersonalCertList()
{
    CERTCertList* list = CERT_NewCertList();
    if (!list || !NSSManager::Instance())
        return list;
    for (const std::string& der : NSSManager::PersonalCertificateDers()) {
        SECItem item = {siBuffer, reinterpret_cast<unsigned char*>(const_cast<char*>(der.data())),
                        static_cast<unsigned int>(der.size())};
        // The database's own certificate where one of them holds it, else one in memory.
        if (CERTCertificate* certificate =
                CERT_NewTempCertificate(CERT_GetDefaultCertDB(), &item, nullptr, PR_FALSE, PR_TRUE))
            CERT_AddCertToListTail(list, certificate);
    }
    return list;
}

bool CertStoreNSS::Open(int storeType)
{
    if (list) {
        CERT_DestroyCertList(list);
        list = nullptr;
    }
    // The cursor pointed into the list just destroyed, and BuildCertList may fail and leave no new
    // one.
    current = nullptr;
    list = BuildCertList(storeType != 1);
    if (!list)
        return false;
    if (!CERT_LIST_EMPTY(list))
        current = CERT_LIST_HEAD(list);
    return true;
}

Certificate* CertStoreNSS::HandOut(CERTCertListNode* node)
{
    if (!node->cert)
        return nullptr;
    auto* certificate = new CertificateNSS(node->cert, platform);
    handedOut.push_back(certificate);
    return certificate;
}

Certificate* CertStoreNSS::First()
{
    if (!list || CERT_LIST_EMPTY(list)) {
        current = nullptr;
        return nullptr;
    }
    current = CERT_LIST_HEAD(list);
    return HandOut(current);
}

// Moves the cursor before handing out, so a walk starts with First; called straight after Open it
// gives the second certificate. Past the end the cursor becomes null, and further calls return
// null until First or Open sets it again.
Certificate* CertStoreNSS::Next()
{
    if (!list || !current)
        return nullptr;
    current = CERT_LIST_NEXT(current);
    if (CERT_LIST_END(current, list)) {
        current = nullptr;
        return nullptr;
    }
    return HandOut(current);
}

}  // namespace Crypto
