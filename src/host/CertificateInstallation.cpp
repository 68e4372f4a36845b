/*
 * Looks for, adds and removes root certificates in two kinds of places: certificate stores,
 * reached through SystemStore, and NSS databases, handled by running certutil once per folder.
 * Store entries are chosen by friendly name or compared by content, while the databases are
 * searched by nickname alone. The functions that take a profiles folder expand it with nssProfiles
 * and hand the list to the database functions. A certificate held in memory first becomes a PEM
 * file, because certutil is given a path.
 */
#include "host/CertificateInstallation.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include "base/Settings.h"
#include "host/LocalhostCertificate.h"
#include "platform/certstore/SystemStore.h"
#include "platform/nssdb/NssDatabases.h"

using Platform::Certstore::Location;
using Platform::Certstore::StoreEntry;
using Platform::Certstore::SystemStore;

namespace {

Location locationOf(bool machine)
{
    return machine ? Location::LocalMachine : Location::CurrentUser;
}

QByteArray md5(const QByteArray& der)
{
    return QCryptographicHash::hash(der, QCryptographicHash::Md5);
}

// Every certificate in bytes read as PEM, or else as one DER certificate (DER encodings).
QList<QByteArray> parseCertificates(const QByteArray& bytes)
{
    QList<QByteArray> result;
    for (const auto& certificate : Platform::OpenSsl::certificatesFromPem(bytes.constData(), size_t(bytes.size()))) {
        const std::vector<unsigned char> der = Platform::OpenSsl::toDer(certificate.get(), i2d_X509);
        if (!der.empty())
            result.append(QByteArray(reinterpret_cast<const char*>(der.data()), int(der.size())));
    }
    if (result.isEmpty()) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.constData());
        // d2i_X509 moves p past the certificate it read, so the distance from the start is its
        // length: a 900-byte certificate in 1000 bytes keeps the first 900 and drops the rest.
        if (const Platform::OpenSsl::X509Ptr certificate{d2i_X509(nullptr, &p, bytes.size())})
            result.append(bytes.left(int(p - reinterpret_cast<const unsigned char*>(bytes.constData()))));
        // Failed parse attempts leave entries in OpenSSL's error queue, which a later call could
        // mistake for its own.
        Platform::OpenSsl::clearErrors();
    }
    return result;
}

// The first certificate of a PEM file (DER), empty when the file cannot be read or parsed.
QByteArray firstCertificateOfFile(const QString& path, bool* opened = nullptr)
{
    QFile file(path);
    const bool isOpen = file.open(QIODevice::ReadOnly | QIODevice::Text);
    // An unreadable file and one without a certificate both return an empty array; opened tells
    // them apart.
    if (opened)
        *opened = isOpen;
    if (!isOpen)
        return {};
    const QList<QByteArray> certificates = parseCertificates(file.readAll());
    return certificates.isEmpty() ? QByteArray() : certificates.first();
}

// Collects the matching entries first, then reopens the store and removes them; one failed removal
// does not stop the others. An empty friendlyName matches no entry, so nothing goes.
void removeFromRootStore(bool machine, const QString& friendlyName, const QByteArray& keep)
{
    qDebug("CertOpenStore... ");
    QString error;
    // Looking needs no write access; the store is opened for writing only when something
    // has to go, so a user without rights on the machine store is not bothered.
    std::unique_ptr<SystemStore> store = SystemStore::open(locationOf(machine), "ROOT", true, &error);
    if (!store) {
        qCritical(machine ? "Failed to open root CA store for local machine."
                          : "Failed to open root CA store for current user.");
        return;
    }
    QList<StoreEntry> doomed;
    for (const StoreEntry& entry : store->certificates()) {
        // Entries from the trust bundle are passed over, and so is the certificate in keep, so a
        // current root can stay while others of its name go. An empty keep matches nothing and
        // spares none.
        if (!entry.fromTrustBundle && hasFriendlyName(entry, friendlyName) && !isSameCertificate(entry.der, keep))
            doomed.append(entry);
    }
    if (doomed.isEmpty())
        return;
    store = SystemStore::open(locationOf(machine), "ROOT", false, &error);
    if (!store) {
        qCritical(machine ? "Failed to open root CA store for local machine."
                          : "Failed to open root CA store for current user.");
        return;
    }
    for (const StoreEntry& entry : doomed) {
        if (!store->removeCertificate(entry.sha1, &error)) {
            qCritical(machine ? "Failed to remove TORVEX certificate from Windows system store."
                              : "Failed to remove TORVEX certificate from Windows user store. Remove unused system "
                                "TORVEX certificate first");
        }
    }
}

// Adds the first certificate of the file and ignores further ones. A missing file, a folder or a
// file without certificates gives false before the store is opened.
bool importRootFile(const QString& rootFile, const QString& friendlyName, bool machine)
{
    if (!QFileInfo(rootFile).isFile())
        return false;
    const QList<QByteArray> certificates = Platform::Certstore::readCertificateFile(rootFile);
    if (certificates.isEmpty())
        return false;
    return addToRootStore(certificates.first(), "Root", friendlyName, machine);
}

// A pattern "sql:%1" with the folder "/a/b" gives "sql:/a/b"; a pattern without the marker comes
// back unchanged.
QString databaseArgument(const QString& pattern, const QString& folder)
{
    return QString(pattern).replace(QLatin1String("%1"), folder);
}

// Finished says only that the process ended; whether certutil succeeded is for the caller to read
// from the exit status, exit code and error output of the same QProcess.
enum class RunResult { NotStarted, NotFinished, Finished };

// Runs certutil with separate arguments (no shell) and waits for it, killing it when
// the wait runs out.
RunResult runCertutil(QProcess& process, const QStringList& arguments, int waitMs)
{
    process.setProgram(certutilPath());
    process.setArguments(arguments);
    process.start(QIODevice::ReadWrite);
    // The wait applies to starting and to finishing separately, so with waitMs 5000 a call can
    // last about 5 + 5 + 1 seconds, the last one for the kill.
    if (!process.waitForStarted(waitMs))
        return RunResult::NotStarted;
    // Nothing is sent to the process; closing the channel gives a child that reads standard input
    // an end of file instead of a wait.
    process.closeWriteChannel();
    if (!process.waitForFinished(waitMs)) {
        process.kill();
        process.waitForFinished(1000);
        return RunResult::NotFinished;
    }
    return RunResult::Finished;
}

}  // namespace

// --- certificate stores ---

bool isSameCertificate(const QByteArray& storeCopy, const QByteArray& der)
{
    // Empty input never matches, so an unreadable certificate is not taken for an installed one.
    if (storeCopy.isEmpty() || der.isEmpty())
        return false;
    const QByteArray wanted = md5(der);
    // storeCopy may be PEM with several certificates or a single DER one, and one match is enough.
    // der is hashed as it stands and must therefore be DER.
    for (const QByteArray& candidate : parseCertificates(storeCopy)) {
        if (md5(candidate) == wanted)
            return true;
    }
    return false;
}

bool hasFriendlyName(const StoreEntry& entry, const QString& friendlyName)
{
    return !entry.friendlyName.isEmpty() && entry.friendlyName == friendlyName;
}

bool isCertificateInStore(const SystemStore& store, const QByteArray& der)
{
    for (const StoreEntry& entry : store.certificates()) {
        if (isSameCertificate(entry.der, der))
            return true;
    }
    return false;
}

// Reports whether the file's first certificate is already in the store, compared by content; it
// adds nothing, which is the part of addToRootStore.
bool installRootCertificate(const QString& rootFile, const QString& storeName, bool machine)
{
    bool opened = false;
    const QByteArray der = firstCertificateOfFile(rootFile, &opened);
    if (!opened) {
        qCritical("installRootCertificate: cannot open sslCertFile %s", qPrintable(rootFile));
        return false;
    }
    QString error;
    std::unique_ptr<SystemStore> store = SystemStore::open(locationOf(machine), storeName, false, &error);
    if (!store) {
        qCritical("Failed to open store.");
        return false;
    }
    return isCertificateInStore(*store, der);
}

// der must be the DER encoding, since its SHA-1 is used to find the new entry again. The friendly
// name is what removeFromRootStore later searches for, so failing to set it makes the call false.
bool addToRootStore(const QByteArray& der, const QString& storeName, const QString& friendlyName, bool machine)
{
    QString error;
    std::unique_ptr<SystemStore> store = SystemStore::open(locationOf(machine), storeName, false, &error);
    if (!store) {
        qCritical("CertOpenStore Error 0x%x %s\n", 0u, qPrintable(error));
        return false;
    }
    if (!store->addCertificate(der, Platform::Certstore::AddDisposition::ReplaceExisting, &error)) {
        qCritical("CertAddCertificateContextToStore Error 0x%x %s\n", 0u, qPrintable(error));
        return false;
    }
    const QByteArray sha1 = QCryptographicHash::hash(der, QCryptographicHash::Sha1);
    if (!store->setFriendlyName(sha1, friendlyName, &error)) {
        qCritical("SetCertFriendlyName Error 0x%x %s\n", 0u, qPrintable(error));
        return false;
    }
    return true;
}

bool importRootFileToMachineStore(const QString& rootFile, const QString& friendlyName)
{
    return importRootFile(rootFile, friendlyName, true);
}

bool importRootFileToUserStore(const QString& rootFile, const QString& friendlyName)
{
    return importRootFile(rootFile, friendlyName, false);
}

void removeFromMachineRootStore(const QString& friendlyName, const QByteArray& keep)
{
    removeFromRootStore(true, friendlyName, keep);
}

void removeFromUserRootStore(const QString& friendlyName, const QByteArray& keep)
{
    removeFromRootStore(false, friendlyName, keep);
}

// --- NSS databases ---

QString certutilPath()
{
    // PATH is searched at each call. The fixed fallback is not checked for existence; when nothing
    // is there, runCertutil reports NotStarted.
    const QString found = QStandardPaths::findExecutable(QStringLiteral("certutil"));
    return found.isEmpty() ? QStringLiteral("/usr/bin/certutil") : found;
}

// Only direct subfolders count, sorted by name, and one qualifies when it holds cert9.db or
// cert8.db. A profiles folder that does not exist gives an empty list.
QStringList nssProfiles(const QString& profilesFolder)
{
    QStringList profiles;
    // An empty QDir path means the current directory, so without this test the working folder
    // would be searched for profiles.
    if (profilesFolder.isEmpty())
        return profiles;
    const QDir folder(profilesFolder);
    const QFileInfoList entries = folder.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& entry : entries) {
        const QDir profile(entry.absoluteFilePath());
        if (profile.exists(QStringLiteral("cert9.db")) || profile.exists(QStringLiteral("cert8.db")))
            profiles.append(QDir::toNativeSeparators(entry.absoluteFilePath()));
    }
    return profiles;
}

QStringList firefoxProfileFolders()
{
    return {QString::fromStdString(Platform::NssDatabases::firefoxProfileRoot()),
            QString::fromStdString(Platform::NssDatabases::snapFirefoxProfileRoot())};
}

QString chromiumDatabaseFolder()
{
    return QString::fromStdString(Platform::NssDatabases::chromiumDatabase());
}

// True means that no folder lacks the nickname, so an empty list is true as well, and
// checkNssProfiles returns true for a folder without profiles. The first folder that fails ends
// the loop. The certificate's contents are not compared.
bool checkNssDatabases(const QStringList& folders, const QString& nickname, const QString& pattern, int waitMs)
{
    for (const QString& folder : folders) {
        qDebug() << "Checking NSS path " << folder;
        QProcess process;
        switch (runCertutil(process, {"-L", "-n", nickname, "-d", databaseArgument(pattern, folder)}, waitMs)) {
            case RunResult::NotStarted:
                qCritical("process did not start correctly!");
                return false;
            case RunResult::NotFinished:
                // A run that hangs proves nothing: the certificate counts as missing.
                qCritical("process did not execute correctly!");
                return false;
            case RunResult::Finished:
                break;
        }
        process.readAllStandardOutput();
        const QString errors = QString::fromLocal8Bit(process.readAllStandardError());
        // The exit code means something only after a normal exit, so the status is tested first.
        // The text "Could not find" counts as missing even with exit code 0.
        if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0 &&
            !errors.contains(QLatin1String("Could not find"))) {
            qDebug("Certificate is OK.");
            continue;
        }
        qWarning("Certificate not found.");
        return false;
    }
    return true;
}

// Nothing is returned, so the outcome shows only in the log or through checkNssDatabases. When
// certutil does not start or hangs, the remaining folders are skipped; when it ends with an error,
// the next folder follows.
void installIntoNssDatabases(const QString& certificateFile, const QStringList& folders, const QString& nickname,
                             const QString& pattern, int waitMs)
{
    if (folders.isEmpty())
        return;
    qDebug() << "installing " << certificateFile;
    const QString name = QFileInfo(certificateFile).fileName();
    for (const QString& folder : folders) {
        qDebug() << "Installing" << name << "certificate to NSS profile " << folder;
        QProcess process;
        // The trust fields are, in order, for TLS, e-mail and object signing; the "C" in the first
        // makes the certificate a trusted issuer of TLS server certificates.
        const QStringList arguments = {
            "-A", "-n", nickname, "-i", certificateFile, "-t", "TCu,Cu,Tuw", "-d", databaseArgument(pattern, folder)};
        const RunResult result = runCertutil(process, arguments, waitMs);
        if (result == RunResult::NotStarted) {
            qWarning("process did not start correctly!");
            return;
        }
        if (result == RunResult::NotFinished) {
            qWarning("process did not execute correctly!");
            return;
        }
        if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
            qWarning("%s", qPrintable(QString::fromLocal8Bit(process.readAllStandardError())));
        else
            qDebug("Certificate successfully installed.");
    }
}

// Stops and continues by the same rules as installIntoNssDatabases, so an error certutil reports
// for one folder does not keep the later ones from being handled.
void removeFromNssDatabases(const QStringList& folders, const QString& nickname, const QString& pattern, int waitMs)
{
    for (const QString& folder : folders) {
        qDebug() << "Removing outdated certificates from NSS path " << folder;
        QProcess process;
        const RunResult result =
            runCertutil(process, {"-D", "-n", nickname, "-d", databaseArgument(pattern, folder)}, waitMs);
        if (result == RunResult::NotStarted) {
            qCritical("process did not start correctly!");
            return;
        }
        if (result == RunResult::NotFinished) {
            qCritical("process did not execute correctly!");
            return;
        }
        if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
            qWarning("%s", qPrintable(QString::fromLocal8Bit(process.readAllStandardError())));
        else
            qDebug("Certificate successfully removed.");
    }
}

bool checkNssProfiles(const QString& profilesFolder, const QString& nickname, const QString& pattern)
{
    qDebug() << "running " << certutilPath();
    qDebug() << "Checking for certificate : " << nickname << " in NSS profile:" << profilesFolder;
    return checkNssDatabases(nssProfiles(profilesFolder), nickname, pattern);
}

void installIntoNssProfiles(const QString& certificateFile, const QString& profilesFolder, const QString& nickname,
                            const QString& pattern)
{
    qDebug() << "running " << certutilPath();
    installIntoNssDatabases(certificateFile, nssProfiles(profilesFolder), nickname, pattern);
}

void removeFromNssProfiles(const QString& profilesFolder, const QString& nickname, const QString& pattern)
{
    qDebug() << "Checking outdated certificates in NSS profile:" << profilesFolder;
    removeFromNssDatabases(nssProfiles(profilesFolder), nickname, pattern);
}

// Writes pem to the data folder under the source's file name, installs it and removes it again:
// "/a/root.crt" becomes root.crt there. Each path returns 1, even when the file cannot be opened,
// so the result does not tell success.
int installPemIntoNssProfiles(const QByteArray& pem, const QString& sourcePath, const QString& profilesFolder,
                              const QString& nickname, const QString& pattern)
{
    const QString folder = writableDataLocation();
    QDir().mkpath(folder);
    const QString path = folder + '/' + QFileInfo(sourcePath).fileName();
    // The source itself may lie in that folder: then it is used as it is and kept, rather
    // than overwritten and deleted as a temporary file.
    if (QFileInfo(sourcePath).absoluteFilePath() == QFileInfo(path).absoluteFilePath() && QFileInfo(path).isFile() &&
        [&] {
            // The right path is not enough: the existing file is used only when its bytes equal
            // pem, so certutil reads what the caller passed.
            QFile existing(path);
            return existing.open(QIODevice::ReadOnly) && existing.readAll() == pem;
        }()) {
        qDebug() << "installing " << path;
        installIntoNssProfiles(path, profilesFolder, nickname, pattern);
        return 1;
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qCritical("Cannot open sslCertFile %s", qPrintable(path));
        return 1;
    }
    file.write(pem);
    // Closing flushes buffered bytes, so they are written out before certutil, a separate process,
    // reads the file.
    file.close();
    qDebug() << "installing " << path;
    installIntoNssProfiles(path, profilesFolder, nickname, pattern);
    QFile::remove(path);
    return 1;
}

void installCertificateIntoNssProfiles(const QByteArray& der, const QString& profilesFolder, const QString& nickname,
                                       const QString& pattern)
{
    const Platform::OpenSsl::X509Ptr certificate =
        Platform::OpenSsl::certificateFromDer(der.constData(), size_t(der.size()));
    if (!certificate)
        return;
    const QByteArray pem = certificatePem(certificate.get());
    // This source path already lies in the data folder, so a dynamic.crt with the same bytes is
    // used and kept; otherwise one is written and removed afterwards.
    installPemIntoNssProfiles(pem, writableDataLocation() + "/dynamic.crt", profilesFolder, nickname, pattern);
}

int installCertificateFileIntoNssProfiles(const QString& certificateFile, const QString& profilesFolder,
                                          const QString& nickname, const QString& pattern)
{
    QFile file(certificateFile);
    if (!file.open(QIODevice::ReadOnly)) {
        qCritical("Cannot open sslCertFile %s", qPrintable(certificateFile));
        return 1;
    }
    // The bytes go on unparsed. For a file in the data folder itself they equal what is on disk,
    // so it is installed from its place and not deleted.
    return installPemIntoNssProfiles(file.readAll(), certificateFile, profilesFolder, nickname, pattern);
}
