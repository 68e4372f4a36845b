/*
 * Holds what the deployment trusts: time-stamping hosts, sign-by-hash certificates and the sources
 * that references may be read from. The load functions copy the settings into process-wide
 * containers, which the query functions then read. Hosts and reference sources have a mutex each
 * and may be changed from several threads, whereas the certificate list and its revocation flag
 * have none and must be loaded before other threads read them. The data-signature certificate and
 * the size limit are not kept but read from the settings at each call.
 */
#include "signing/TrustLists.h"

#include <openssl/x509.h>

#include <QCoreApplication>
#include <QDir>
#include <QStringList>
#include <cstddef>
#include <memory>
#include <mutex>
#include <set>

#include "base/LogFormat.h"
#include "base/SettingsRegistry.h"
#include "crypto/X509NameText.h"
#include "platform/certstore/SystemStore.h"
#include "platform/openssl/OpenSsl.h"

namespace {

// Guards allowedTsaHosts(); both the insertion and the lookup take it.
std::mutex tsaHostsMutex;

std::set<std::string>& allowedTsaHosts()
{
    static std::set<std::string> hosts;
    return hosts;
}

std::vector<TrustedSignByHashCertificate>& trustedList()
{
    static std::vector<TrustedSignByHashCertificate> list;
    return list;
}

bool checkSignByHashCrl = false;

std::mutex referenceSourcesMutex;

std::vector<std::string>& referenceSources()
{
    static std::vector<std::string> sources;
    return sources;
}

// Those of referenceSources() that the setting gave, loaded last: the first ones of the list.
std::size_t loadedReferenceSources = 0;

QString programFolder()
{
    // Qt knows the program's folder only once an application object exists; without one, relative
    // paths start at the current folder.
    return QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QDir::currentPath();
}

}  // namespace

void loadDefaultTsaHosts()
{
    for (const QString& host : Setting::read(Setting::allowedTsaHosts))
        addAllowedTsaHost(host.toStdString());
}

void addAllowedTsaHost(const std::string& host)
{
    std::lock_guard<std::mutex> lock(tsaHostsMutex);
    // A set ignores duplicates, so loading the defaults twice or adding a configured host again
    // changes nothing.
    allowedTsaHosts().insert(host);
}

bool isAllowedTsaHost(const std::string& host)
{
    std::lock_guard<std::mutex> lock(tsaHostsMutex);
    return allowedTsaHosts().count(host) != 0;
}

void loadTrustedSignByHashCertificates()
{
    checkSignByHashCrl = Setting::read(Setting::signByHashCheckCrl);
    const QDir base(programFolder());
    for (const QString& entry : Setting::read(Setting::signByHashCertificates)) {
        // absoluteFilePath returns an absolute entry unchanged, so only relative ones are joined
        // to the program folder.
        const QString path = QDir::cleanPath(base.absoluteFilePath(entry));
        const QList<QByteArray> certificates = Platform::Certstore::readCertificateFile(path);
        if (certificates.isEmpty()) {
            logDebugFormat("Sign-by-hash certificate %s could not be read, ignoring it", path.toUtf8().constData());
            continue;
        }
        // One file may hold several certificates, and each becomes an entry of its own. One that
        // cannot be decoded is skipped without losing the others.
        for (const QByteArray& der : certificates) {
            const Platform::OpenSsl::X509Ptr cert =
                Platform::OpenSsl::certificateFromDer(der.constData(), size_t(der.size()));
            if (!cert) {
                logDebugFormat("Sign-by-hash certificate %s could not be decoded, ignoring it",
                               path.toUtf8().constData());
                continue;
            }
            TrustedSignByHashCertificate trusted;
            trusted.subjectDN = x500NameText(X509_get_subject_name(cert.get()));
            trusted.issuerDN = x500NameText(X509_get_issuer_name(cert.get()));
            // Keeps the exact bytes of the file's certificate beside the names, not a new encoding
            // of the decoded object.
            trusted.der.assign(der.constData(), der.constData() + der.size());
            trustedList().push_back(std::move(trusted));
        }
    }
}

const std::vector<TrustedSignByHashCertificate>& trustedSignByHashCertificates()
{
    // Returns a reference to the list itself, so loading again while a caller iterates over it
    // would invalidate the iteration.
    return trustedList();
}

bool signByHashCheckCrl()
{
    return checkSignByHashCrl;
}

std::vector<unsigned char> configuredDataSignatureCertificate()
{
    const QString entry = Setting::read(Setting::dataSignatureCertificate).trimmed();
    if (entry.isEmpty())
        return {};
    const QString path = QDir::cleanPath(QDir(programFolder()).absoluteFilePath(entry));
    const QList<QByteArray> certificates = Platform::Certstore::readCertificateFile(path);
    if (certificates.isEmpty()) {
        logDebugFormat("Data-signature certificate %s could not be read", path.toUtf8().constData());
        return {};
    }
    const QByteArray& der = certificates.front();
    return std::vector<unsigned char>(der.constData(), der.constData() + der.size());
}

void loadAllowedReferenceSources()
{
    // The setting is read before the lock is taken, so other threads wait only for the exchange of
    // the entries.
    std::vector<std::string> loaded;
    for (const QString& source : Setting::read(Setting::allowedReferenceSources))
        loaded.push_back(source.toStdString());
    std::lock_guard<std::mutex> lock(referenceSourcesMutex);
    std::vector<std::string>& sources = referenceSources();
    // The setting's entries occupy the front of the list, those added by call follow. With a, b
    // loaded and x added, the list is a, b, x and the count 2; reloading a setting of just c
    // erases two entries, inserts c and leaves c, x with count 1.
    sources.erase(sources.begin(), sources.begin() + std::ptrdiff_t(loadedReferenceSources));
    sources.insert(sources.begin(), loaded.begin(), loaded.end());
    loadedReferenceSources = loaded.size();
}

void addAllowedReferenceSource(const std::string& source)
{
    std::lock_guard<std::mutex> lock(referenceSourcesMutex);
    // Appending keeps the loaded entries in front, which the erase in loadAllowedReferenceSources
    // relies on.
    referenceSources().push_back(source);
}

std::vector<std::string> allowedReferenceSources()
{
    std::lock_guard<std::mutex> lock(referenceSourcesMutex);
    // The copy is made while the lock is held, so the caller can go through it without one.
    return referenceSources();
}

std::int64_t maxVerifiedDocumentSize()
{
    return Setting::read(Setting::maxVerifiedDocumentSize);
}
