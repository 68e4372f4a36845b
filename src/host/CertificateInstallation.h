#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Putting the localhost root certificate where this desktop trusts it, finding it there
// and taking old copies out again: the certificate stores' "Root" store (current user or
// machine) and the NSS databases of the browsers, through NSS's own certutil.
//
// Copies in a store carry a friendly name; copies in an NSS database a nickname. Two
// certificates are the same when the MD5 fingerprints of their DER encodings are equal.

namespace Platform {
namespace Certstore {
class SystemStore;
struct StoreEntry;
}  // namespace Certstore
}  // namespace Platform

// How long certutil may take to start, and then to finish, per run.
constexpr int certutilWaitMs = 30000;

// --- certificate stores ---

// True when the certificate of rootFile (PEM) is in the store `storeName` of the machine
// (machine true) or of the current user. Only looks; changes nothing.
bool installRootCertificate(const QString& rootFile, const QString& storeName, bool machine);
bool isCertificateInStore(const Platform::Certstore::SystemStore& store, const QByteArray& der);
// storeCopy may be PEM (one or more certificates) or DER; false when either side is empty.
bool isSameCertificate(const QByteArray& storeCopy, const QByteArray& der);
bool hasFriendlyName(const Platform::Certstore::StoreEntry& entry, const QString& friendlyName);

bool importRootFileToMachineStore(const QString& rootFile, const QString& friendlyName);
bool importRootFileToUserStore(const QString& rootFile, const QString& friendlyName);
// Adds a DER certificate to the store, replacing an equal one, with the friendly name.
bool addToRootStore(const QByteArray& der, const QString& storeName, const QString& friendlyName, bool machine);

// Deletes every certificate with the friendly name from the "Root" store except the one
// equal to `keep` (DER; empty: none is kept).
void removeFromMachineRootStore(const QString& friendlyName, const QByteArray& keep = QByteArray());
void removeFromUserRootStore(const QString& friendlyName, const QByteArray& keep = QByteArray());

// --- NSS databases of the browsers ---

// NSS's certutil as found on PATH ("/usr/bin/certutil" from libnss3-tools).
QString certutilPath();

// The browser profiles below a profiles folder: its immediate, non-hidden subfolders that
// hold an NSS database (cert9.db or cert8.db). Other folders there (crash reports, caches)
// are left alone, so certutil never creates a database where no browser reads one.
QStringList nssProfiles(const QString& profilesFolder);

// Folders holding Firefox profiles on this desktop (the plain and the snap installation).
QStringList firefoxProfileFolders();
// Chromium's (and Chrome's) shared database folder, empty when there is none.
QString chromiumDatabaseFolder();

// The same operations over the profiles of a profiles folder, with a database pattern in
// which "%1" stands for the profile folder ("sql:%1" or "%1").
bool checkNssProfiles(const QString& profilesFolder, const QString& nickname, const QString& pattern);
void installIntoNssProfiles(const QString& certificateFile, const QString& profilesFolder, const QString& nickname,
                            const QString& pattern);
void removeFromNssProfiles(const QString& profilesFolder, const QString& nickname, const QString& pattern);

// Over an explicit list of database folders. checkNssDatabases is true when every folder
// holds a certificate under the nickname (and when the list is empty); a certutil run that
// does not start or finish in time counts as "not present".
bool checkNssDatabases(const QStringList& folders, const QString& nickname, const QString& pattern,
                       int waitMs = certutilWaitMs);
// Adds the certificate file as a trusted root (trust "TCu,Cu,Tuw"). A certutil run that
// does not start or finish in time ends the loop.
void installIntoNssDatabases(const QString& certificateFile, const QStringList& folders, const QString& nickname,
                             const QString& pattern, int waitMs = certutilWaitMs);
void removeFromNssDatabases(const QStringList& folders, const QString& nickname, const QString& pattern,
                            int waitMs = certutilWaitMs);

// Installs PEM bytes through a temporary file in the application-data folder named like
// the last component of sourcePath; the file is deleted afterwards. Returns 1.
int installPemIntoNssProfiles(const QByteArray& pem, const QString& sourcePath, const QString& profilesFolder,
                              const QString& nickname, const QString& pattern);
// The same for a DER certificate, through a temporary file "dynamic.crt".
void installCertificateIntoNssProfiles(const QByteArray& der, const QString& profilesFolder, const QString& nickname,
                                       const QString& pattern);
// The same for a certificate file. Returns 1.
int installCertificateFileIntoNssProfiles(const QString& certificateFile, const QString& profilesFolder,
                                          const QString& nickname, const QString& pattern);
