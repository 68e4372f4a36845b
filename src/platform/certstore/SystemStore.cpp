/*
 * Keeps a certificate store as a folder of .cer and .crl files, with a .properties and a .key file
 * beside a certificate under the same base name. Each read lists the folder afresh, but decoded
 * certificates come from a process-wide cache checked against each file's stamp. Lookup, adding,
 * removing and the property setters all go through certificates(), so its order and its dropping
 * of duplicates decide which file they act on. The machine "ROOT" store also lists a system
 * bundle, whose entries have no file of their own here and cannot be removed or given properties.
 */
#include "platform/certstore/SystemStore.h"

#include <openssl/pem.h>
#include <sys/stat.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>
#include <QSet>
#include <QSettings>
#include <QStandardPaths>
#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/openssl/OpenSsl.h"

namespace Platform {
namespace Certstore {

namespace {

// An unset variable always gives the fallback. One that is set but empty does so too, unless
// emptyMeansNone is true: then the empty string is returned, so that a default can be switched
// off.
QString envOr(const char* name, const QString& fallback, bool emptyMeansNone = false)
{
    const char* value = std::getenv(name);
    if (value == nullptr)
        return fallback;
    if (*value == '\0' && !emptyMeansNone)
        return fallback;
    return QString::fromLocal8Bit(value);
}

QByteArray sha1Of(const QByteArray& der)
{
    return QCryptographicHash::hash(der, QCryptographicHash::Sha1);
}

// The names in `folder` that `filters` admit and that end in `suffix` (in any case), sorted by
// name: what the name filter "*<suffix>" lists. The store is listed for every certificate
// lookup, and a name filter compiles a pattern on each listing, which cost more than the
// listing itself.
QStringList namesEndingIn(const QDir& folder, QDir::Filters filters, QLatin1String suffix)
{
    QStringList names = folder.entryList(filters, QDir::Name);
    names.erase(std::remove_if(names.begin(), names.end(),
                               [suffix](const QString& name) { return !name.endsWith(suffix, Qt::CaseInsensitive); }),
                names.end());
    return names;
}

QByteArray bytesOf(const std::vector<unsigned char>& der)
{
    return QByteArray(reinterpret_cast<const char*>(der.data()), int(der.size()));
}

// The certificate of DER bytes, when they are one certificate and nothing else; null otherwise.
OpenSsl::X509Ptr decodeCertificate(const QByteArray& der)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.constData());
    // d2i_X509 moves p past the bytes it decoded, so the comparison below finds trailing data: a
    // certificate of 900 bytes in an array of 905 leaves p five short of the end and is refused.
    OpenSsl::X509Ptr cert(d2i_X509(nullptr, &p, der.size()));
    OpenSsl::clearErrors();
    if (p != reinterpret_cast<const unsigned char*>(der.constData()) + der.size())
        return nullptr;
    return cert;
}

bool isCertificate(const QByteArray& der)
{
    return decodeCertificate(der) != nullptr;
}

// A file that cannot be opened or is larger than 64 MiB gives an empty array, just like an empty
// file, so callers cannot tell the three apart.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Stores hold certificates and CRLs; nothing sensible is larger than this.
    if (file.size() > 64 * 1024 * 1024)
        return {};
    return file.readAll();
}

// DER of the first CRL in a DER or PEM file.
QByteArray crlDer(const QByteArray& data)
{
    // PEM is recognised only when the dashes are the very first bytes. All other data is returned
    // as it is, not decoded, so a caller that needs a valid CRL must still decode the result, as
    // addCrl() does.
    if (data.startsWith("-----")) {
        const OpenSsl::BioPtr bio(BIO_new_mem_buf(data.constData(), data.size()));
        const OpenSsl::X509CrlPtr crl(PEM_read_bio_X509_CRL(bio.get(), nullptr, nullptr, nullptr));
        OpenSsl::clearErrors();
        return bytesOf(OpenSsl::toDer(crl.get(), i2d_X509_CRL));
    }
    return data;
}

OpenSsl::X509CrlPtr decodeCrl(const QByteArray& der)
{
    return OpenSsl::crlFromDer(der.constData(), size_t(der.size()));
}

bool writeFile(const QString& path, const QByteArray& data, QString* error)
{
    // The old file stays in place until commit() replaces it, so a reader does not meet
    // half-written data. The replacement changes the file's stamp, which makes the decoded copy in
    // the cache stale.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit()) {
        if (error)
            *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

void setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

}  // namespace

QString locationRoot(Location location)
{
    if (location == Location::LocalMachine)
        return envOr("ZENTREL_MACHINE_CERTSTORE", QStringLiteral("/var/lib/zentrel/certstore"));
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/TORVEX/Zentrel/certstore");
}

namespace {

struct DecodedCertificate {
    QByteArray der;
    // Shared by the cache and the store entries made from it, across threads: treat the
    // certificate as read-only. It is freed when the last holder lets go, so clearing the cache
    // does not disturb entries still in use.
    std::shared_ptr<X509> certificate;
};

// The certificates of a file of PEM certificates or one DER certificate, each decoded.
std::vector<DecodedCertificate> decodeFile(const QString& path)
{
    std::vector<DecodedCertificate> result;
    const QByteArray data = readFile(path);
    if (data.isEmpty())
        return result;
    // Looked for anywhere in the data, since PEM bundles often carry text before the first block.
    // Without a marker the whole file must be exactly one DER certificate, or the result is empty.
    if (data.contains("-----BEGIN")) {
        for (OpenSsl::X509Ptr& cert : OpenSsl::certificatesFromPem(data.constData(), size_t(data.size()))) {
            const QByteArray der = bytesOf(OpenSsl::toDer(cert.get(), i2d_X509));
            if (!der.isEmpty())
                result.push_back({der, std::shared_ptr<X509>(cert.release(), X509_free)});
        }
        return result;
    }
    if (OpenSsl::X509Ptr cert = decodeCertificate(data))
        result.push_back({data, std::shared_ptr<X509>(cert.release(), X509_free)});
    return result;
}

// What tells one version of a file from another: a rewrite changes the change time, a
// replacement the inode.
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};

    // The nanoseconds count: two rewrites of equal size within one second still differ where the
    // file system records finer times.
    bool operator==(const FileStamp& other) const
    {
        return device == other.device && inode == other.inode && size == other.size &&
               modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
               changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
    }
};

bool stampOf(const QString& path, FileStamp& stamp)
{
    struct stat info = {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    stamp = {info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
    return true;
}

// One line of a files state: the path and its stamp, or the path alone when it cannot be read.
void appendStamp(QByteArray& state, const QString& path)
{
    state += QFile::encodeName(path);
    FileStamp stamp;
    if (stampOf(path, stamp)) {
        for (const long long value :
             {static_cast<long long>(stamp.device), static_cast<long long>(stamp.inode),
              static_cast<long long>(stamp.size), static_cast<long long>(stamp.modified.tv_sec),
              static_cast<long long>(stamp.modified.tv_nsec), static_cast<long long>(stamp.changed.tv_sec),
              static_cast<long long>(stamp.changed.tv_nsec)})
            state += ' ' + QByteArray::number(value);
    }
    state += '\n';
}

// Decoded store files while they stay as they were read: a program that serves many requests
// reads its stores for each, and OpenSSL decodes a certificate's public key slowly.
class DecodedFiles {
public:
    std::vector<DecodedCertificate> certificates(const QString& path)
    {
        FileStamp stamp;
        // A file that is gone yields nothing, even if its decoded certificates are still held.
        if (!stampOf(path, stamp))
            return {};
        {
            // Held only for the lookup, and again for the insertion, so that slow decoding of one
            // file does not keep other threads waiting. Two threads may therefore decode the same
            // file at once; the later one replaces the entry with its own. Callers get a copy of
            // the vector and may move pointers out of it without emptying the cache.
            std::lock_guard<std::mutex> lock(mutex);
            const auto found = files.find(path);
            if (found != files.end() && found->first == stamp)
                return found->second;
        }
        // Stamped before reading: a change while it is read shows at the next look.
        std::vector<DecodedCertificate> decoded = decodeFile(path);
        std::lock_guard<std::mutex> lock(mutex);
        // Files come and go in a store's life; the few kept are simply dropped now and then.
        if (files.size() >= maxFiles)
            files.clear();
        // An empty result is kept as well, so a file that holds no certificate is not read again
        // until its stamp changes.
        files[path] = {stamp, decoded};
        return decoded;
    }

private:
    // Counts files, not certificates: a bundle of many is one. The map is emptied before an
    // insertion once it has reached this size, so it never grows beyond it.
    static constexpr int maxFiles = 4096;
    std::mutex mutex;
    QHash<QString, std::pair<FileStamp, std::vector<DecodedCertificate>>> files;
};

// The system trust bundle the machine "ROOT" store lists; empty: none.
QString trustBundlePath()
{
    // Unset gives the default path; set to nothing, the bundle is left out, which certificates()
    // and filesState() both test for.
    return envOr("ZENTREL_SYSTEM_TRUST_BUNDLE", QStringLiteral("/etc/ssl/certs/ca-certificates.crt"), true);
}

std::vector<DecodedCertificate> decodeCertificateFile(const QString& path)
{
    // Kept to the end of the process: nothing to tear down at exit.
    static DecodedFiles* decodedFiles = new DecodedFiles;
    return decodedFiles->certificates(path);
}

}  // namespace

// The certificates come in the order of the file. A missing or unreadable file and one without
// certificates all give an empty list.
QList<QByteArray> readCertificateFile(const QString& path)
{
    QList<QByteArray> result;
    for (const DecodedCertificate& decoded : decodeCertificateFile(path))
        result.append(decoded.der);
    return result;
}

SystemStore::SystemStore(Location location, const QString& name, const QString& folder, bool readOnly)
    : loc(location), storeName(name), dir(folder), readOnly(readOnly)
{
}

std::unique_ptr<SystemStore> SystemStore::open(Location location, const QString& name, bool readOnly, QString* error)
{
    // "root" and "Root" thus open the same folder, and the later comparisons with "ROOT" rely on
    // this spelling. Separators and dot names are refused because the name becomes a single folder
    // below the location's root.
    const QString upper = name.toUpper();
    if (upper.isEmpty() || upper.contains('/') || upper.contains('\\') || upper == "." || upper == "..") {
        setError(error, QStringLiteral("invalid store name"));
        return nullptr;
    }
    const QString folder =
        locationRoot(location) + (location == Location::LocalMachine ? "/LocalMachine/" : "/CurrentUser/") + upper;
    QFileInfo info(folder);
    if (!readOnly) {
        if (!QDir().mkpath(folder)) {
            setError(error, QStringLiteral("cannot create store folder %1").arg(folder));
            return nullptr;
        }
        // The file info may hold what it saw before mkpath() created the folder, so it must look
        // again before the writable check.
        info.refresh();
        if (!info.isWritable()) {
            setError(error, QStringLiteral("store folder %1 is not writable").arg(folder));
            return nullptr;
        }
    } else if (info.exists() && (!info.isDir() || !info.isReadable())) {
        // A missing folder does not end up here: opened read-only, such a store is valid and
        // simply has no files of its own.
        setError(error, QStringLiteral("store folder %1 cannot be read").arg(folder));
        return nullptr;
    }
    return std::unique_ptr<SystemStore>(new SystemStore(location, upper, folder, readOnly));
}

QString SystemStore::propertiesPath(const QString& certificatePath) const
{
    // Only the last suffix is dropped, so "a.b.cer" belongs to "a.b.properties". The key file's
    // name is formed the same way elsewhere; the two must stay alike.
    QFileInfo info(certificatePath);
    return info.path() + "/" + info.completeBaseName() + ".properties";
}

QList<StoreEntry> SystemStore::certificates() const
{
    QList<StoreEntry> entries;
    QSet<QByteArray> seen;
    QDir folder(dir);
    const QStringList files = namesEndingIn(folder, QDir::Files | QDir::Readable, QLatin1String(".cer"));
    for (const QString& fileName : files) {
        const QString path = folder.filePath(fileName);
        std::vector<DecodedCertificate> certs = decodeCertificateFile(path);
        if (certs.empty())
            continue;
        StoreEntry entry;
        // A .cer file stands for one certificate: if it holds several, only the first is listed.
        // The pointer is moved out of this call's own copy, while the cache keeps its reference.
        entry.der = certs.front().der;
        entry.certificate = std::move(certs.front().certificate);
        entry.sha1 = sha1Of(entry.der);
        // Files come sorted by name, so of two holding the same certificate the first by name is
        // listed, and the properties and key file of the other are not looked at.
        if (seen.contains(entry.sha1))
            continue;
        seen.insert(entry.sha1);
        entry.path = path;
        const QString props = propertiesPath(path);
        if (QFileInfo::exists(props)) {
            QSettings settings(props, QSettings::IniFormat);
            entry.friendlyName = settings.value("friendlyName").toString();
            QString key = settings.value("key").toString();
            if (key.startsWith("file:")) {
                QString keyPath = key.mid(5);
                // A relative path counts from the store folder, not from the working directory: in
                // the folder /s/MY, "file:a.key" becomes "file:/s/MY/a.key". References with
                // another beginning pass through unchanged.
                if (QFileInfo(keyPath).isRelative())
                    keyPath = folder.filePath(keyPath);
                key = "file:" + QFileInfo(keyPath).absoluteFilePath();
            }
            entry.keyReference = key;
        }
        // The key file beside the certificate is only a fallback; a reference in the properties
        // wins, even if its file does not exist.
        if (entry.keyReference.isEmpty()) {
            const QString keyFile = folder.filePath(QFileInfo(path).completeBaseName() + ".key");
            if (QFileInfo::exists(keyFile))
                entry.keyReference = "file:" + QFileInfo(keyFile).absoluteFilePath();
        }
        entries.append(entry);
    }
    // The bundle comes after the folder, so a certificate found in both keeps its folder entry,
    // with its properties, and can still be changed or removed.
    if (loc == Location::LocalMachine && storeName == "ROOT") {
        const QString bundle = trustBundlePath();
        if (!bundle.isEmpty()) {
            for (DecodedCertificate& decoded : decodeCertificateFile(bundle)) {
                StoreEntry entry;
                entry.der = decoded.der;
                entry.certificate = std::move(decoded.certificate);
                entry.sha1 = sha1Of(entry.der);
                if (seen.contains(entry.sha1))
                    continue;
                seen.insert(entry.sha1);
                entry.fromTrustBundle = true;
                entries.append(entry);
            }
        }
    }
    return entries;
}

// Lists the whole store for each lookup. The entry may be null when only presence matters, and it
// is left untouched when nothing matches.
bool SystemStore::find(const QByteArray& sha1, StoreEntry* entry) const
{
    for (const StoreEntry& e : certificates()) {
        if (e.sha1 == sha1) {
            if (entry)
                *entry = e;
            return true;
        }
    }
    return false;
}

bool SystemStore::addCertificate(const QByteArray& der, AddDisposition disposition, QString* error)
{
    if (readOnly) {
        setError(error, QStringLiteral("store is read-only"));
        return false;
    }
    // Checked before anything is written: PEM text, or DER followed by other bytes, is refused.
    if (!isCertificate(der)) {
        setError(error, QStringLiteral("not a DER certificate"));
        return false;
    }
    StoreEntry present;
    if (find(sha1Of(der), &present)) {
        if (disposition == AddDisposition::New) {
            setError(error, QStringLiteral("certificate already in store"));
            return false;
        }
        // What remains is replacing. The certificate is written to the path it was found under,
        // whatever that name is, so its properties and key file still belong to it; a file that
        // held it as PEM holds DER afterwards.
        if (disposition == AddDisposition::UseExisting)
            return true;
        // A trust-bundle certificate gets its own copy in the store folder.
        if (!present.fromTrustBundle)
            return writeFile(present.path, der, error);
    }
    // The name is the 40 hex digits of the SHA-1, so the same certificate always maps to the same
    // new file.
    return writeFile(QDir(dir).filePath(QString::fromLatin1(sha1Of(der).toHex()) + ".cer"), der, error);
}

bool SystemStore::removeCertificate(const QByteArray& sha1, QString* error)
{
    if (readOnly) {
        setError(error, QStringLiteral("store is read-only"));
        return false;
    }
    StoreEntry entry;
    // A bundle entry has no path in the store, so it is reported as not being there.
    if (!find(sha1, &entry) || entry.fromTrustBundle) {
        setError(error, QStringLiteral("certificate not in store"));
        return false;
    }
    const QString props = propertiesPath(entry.path);
    const QString keyFile = QFileInfo(entry.path).path() + "/" + QFileInfo(entry.path).completeBaseName() + ".key";
    // The certificate goes first: if that fails, its properties and key are still untouched.
    if (!QFile::remove(entry.path)) {
        setError(error, QStringLiteral("cannot remove %1").arg(entry.path));
        return false;
    }
    // Results are ignored here because either file may not exist. Only the key file with the
    // certificate's base name is removed; a key that the properties name elsewhere stays on disk.
    QFile::remove(props);
    QFile::remove(keyFile);
    return true;
}

bool SystemStore::setFriendlyName(const QByteArray& sha1, const QString& friendlyName, QString* error)
{
    StoreEntry entry;
    if (readOnly || !find(sha1, &entry) || entry.fromTrustBundle) {
        setError(error, readOnly ? QStringLiteral("store is read-only") : QStringLiteral("certificate not in store"));
        return false;
    }
    QSettings settings(propertiesPath(entry.path), QSettings::IniFormat);
    if (friendlyName.isEmpty())
        settings.remove("friendlyName");
    else
        settings.setValue("friendlyName", friendlyName);
    // QSettings would otherwise write at some later time; only after sync() does status() tell
    // whether the file was written.
    settings.sync();
    return settings.status() == QSettings::NoError;
}

bool SystemStore::setKeyReference(const QByteArray& sha1, const QString& reference, QString* error)
{
    StoreEntry entry;
    if (readOnly || !find(sha1, &entry) || entry.fromTrustBundle) {
        setError(error, readOnly ? QStringLiteral("store is read-only") : QStringLiteral("certificate not in store"));
        return false;
    }
    QSettings settings(propertiesPath(entry.path), QSettings::IniFormat);
    // Without this key, certificates() falls back to the .key file beside the certificate, so an
    // empty reference does not necessarily leave the certificate without one. A relative path is
    // stored as given and resolved on reading.
    if (reference.isEmpty())
        settings.remove("key");
    else
        settings.setValue("key", reference);
    settings.sync();
    return settings.status() == QSettings::NoError;
}

// CRLs come in file-name order and duplicates are kept. Data that is not PEM is passed on without
// being decoded, so callers must be ready for bytes that are no CRL.
QList<QByteArray> SystemStore::crls() const
{
    QList<QByteArray> result;
    QDir folder(dir);
    for (const QString& fileName : namesEndingIn(folder, QDir::Files | QDir::Readable, QLatin1String(".crl"))) {
        const QByteArray der = crlDer(readFile(folder.filePath(fileName)));
        if (!der.isEmpty())
            result.append(der);
    }
    return result;
}

QByteArray SystemStore::filesState() const
{
    // Starts with the folder, so that two empty stores still differ. Added, removed or replaced
    // .cer and .crl files change the text, which can be compared without decoding anything.
    // Property and key files are not part of it: a new friendly name leaves the state as it was.
    QByteArray state = QFile::encodeName(dir) + '\n';
    QDir folder(dir);
    for (const QLatin1String suffix : {QLatin1String(".cer"), QLatin1String(".crl")})
        for (const QString& fileName : namesEndingIn(folder, QDir::Files | QDir::Readable, suffix))
            appendStamp(state, folder.filePath(fileName));
    if (loc == Location::LocalMachine && storeName == "ROOT") {
        const QString bundle = trustBundlePath();
        if (!bundle.isEmpty())
            appendStamp(state, bundle);
    }
    return state;
}

bool SystemStore::addCrl(const QByteArray& der, bool* alreadyPresent, QString* error)
{
    // An empty issuer means that no signature is checked and stored CRLs are matched by issuer
    // name alone.
    return addCrl(der, QByteArray(), alreadyPresent, error);
}

bool SystemStore::addCrl(const QByteArray& der, const QByteArray& issuerDer, bool* alreadyPresent, QString* error)
{
    if (alreadyPresent)
        *alreadyPresent = false;
    if (readOnly) {
        setError(error, QStringLiteral("store is read-only"));
        return false;
    }
    const OpenSsl::X509CrlPtr crl = decodeCrl(der);
    if (!crl) {
        setError(error, QStringLiteral("not a DER CRL"));
        return false;
    }
    const OpenSsl::X509Ptr issuer =
        issuerDer.isEmpty() ? OpenSsl::X509Ptr()
                            : OpenSsl::certificateFromDer(issuerDer.constData(), std::size_t(issuerDer.size()));
    // The key belongs to the issuer object and must not be freed here; the issuer has to outlive
    // the lambda below. If issuer bytes were given but cannot be decoded, the key is null, the
    // check fails, and the CRL is refused.
    EVP_PKEY* issuerKey = issuer ? X509_get0_pubkey(issuer.get()) : nullptr;
    const auto signedByIssuer = [&](X509_CRL* candidate) {
        // X509_CRL_verify returns 1 only for a good signature; both 0 and negative results count
        // as not signed. The failures are expected while stored CRLs are tried, so their errors
        // are cleared.
        const bool signedHere = issuerKey != nullptr && X509_CRL_verify(candidate, issuerKey) == 1;
        OpenSsl::clearErrors();
        return signedHere;
    };
    if (!issuerDer.isEmpty() && !signedByIssuer(crl.get())) {
        setError(error, QStringLiteral("the CRL is not signed by its issuer's key"));
        return false;
    }
    QDir folder(dir);
    bool ok = true;
    for (const QString& fileName : namesEndingIn(folder, QDir::Files, QLatin1String(".crl"))) {
        const QString path = folder.filePath(fileName);
        const OpenSsl::X509CrlPtr other = decodeCrl(crlDer(readFile(path)));
        // When an issuer is given, a stored CRL signed by another key is passed over even if the
        // issuer names are equal: it neither blocks the new one nor is removed by it. A file that
        // does not decode is skipped too.
        if (!other || (!issuerDer.isEmpty() && !signedByIssuer(other.get())))
            continue;
        if (X509_NAME_cmp(X509_CRL_get_issuer(other.get()), X509_CRL_get_issuer(crl.get())) == 0) {
            int days = 0, seconds = 0;
            // Measures from the stored CRL to the new one, and both parts carry the same sign.
            // Stored on 1 March 00:00 and new on 2 March 06:00 gives 1 day and 21600 seconds, so
            // the stored file is removed; the other way round both are negative and the new CRL is
            // refused.
            ASN1_TIME_diff(&days, &seconds, X509_CRL_get0_lastUpdate(other.get()), X509_CRL_get0_lastUpdate(crl.get()));
            if (days < 0 || seconds < 0 || (days == 0 && seconds == 0)) {
                // The stored CRL is as new or newer.
                if (alreadyPresent)
                    *alreadyPresent = true;
                setError(error, QStringLiteral("an equal or newer CRL is present"));
                ok = false;
            } else {
                QFile::remove(path);
            }
        }
        if (!ok)
            break;
    }
    if (!ok)
        return false;
    // Named after the CRL's own hash, so successive CRLs of one issuer get different files; that
    // is why the older ones have to be removed in the loop above.
    return writeFile(folder.filePath(QString::fromLatin1(sha1Of(der).toHex()) + ".crl"), der, error);
}

}  // namespace Certstore
}  // namespace Platform
