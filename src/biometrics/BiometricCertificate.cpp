/*
 * Finds the certificate a setting names, reads it and hands it out as Base64 text or as a
 * thumbprint filter. configured, fromSetting and fromFile lead from setting to path to file, and a
 * failure comes back as an object with empty der and a reason. A one-entry cache, shared by all
 * threads under readMutex, spares the decoding while path, time and size stay the same.
 */
#include "biometrics/BiometricCertificate.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QList>
#include <memory>
#include <mutex>

#include "base/Settings.h"
#include "base/SettingsRegistry.h"
#include "platform/certstore/SystemStore.h"

namespace {

// The last certificate file read, by path, time of change and size: decoding a certificate
// costs more than the encryption of a signature, and the file rarely changes.
struct ReadCertificate {
    QString path;
    QDateTime modified;
    // No file has this size, so the initial empty entry can never match.
    qint64 size = -1;
    QByteArray der;
};

std::mutex readMutex;
ReadCertificate lastRead;

}  // namespace

BiometricCertificate BiometricCertificate::configured()
{
    return fromSetting(Setting::read(Setting::biometricCertificate), programFolder());
}

BiometricCertificate BiometricCertificate::fromSetting(const QString& value, const QString& folder)
{
    const QString path = value.trimmed();
    if (path.isEmpty()) {
        BiometricCertificate none;
        none.reason = "no biometric certificate is configured (biometricCertificate in [nubro])";
        return none;
    }
    // An absolute path ignores folder. Cleaning gives different spellings of a path the same cache
    // key.
    return fromFile(QDir::cleanPath(QDir(folder).absoluteFilePath(path)));
}

BiometricCertificate BiometricCertificate::fromFile(const QString& path)
{
    BiometricCertificate certificate;
    const QFileInfo file(path);
    // Time and size are taken before the content is read: if the file changes in between, the
    // entry carries the old values and the next call reads again.
    const QDateTime modified = file.lastModified();
    const qint64 size = file.size();
    {
        const std::lock_guard<std::mutex> lock(readMutex);
        // Without the isFile test a deleted file could still be answered from the cache.
        if (file.isFile() && lastRead.path == path && lastRead.modified == modified && lastRead.size == size) {
            certificate.der = lastRead.der;
            return certificate;
        }
    }
    // The lock is not held while decoding, so two threads may both read the file; the later one's
    // entry stays.
    const QList<QByteArray> found = Platform::Certstore::readCertificateFile(path);
    if (found.isEmpty()) {
        // A failed read leaves lastRead as it was, and the next call tries the file again.
        certificate.reason = "the biometric certificate " + path.toStdString() + " could not be read";
        return certificate;
    }
    certificate.der = found.front();
    const std::lock_guard<std::mutex> lock(readMutex);
    lastRead = ReadCertificate{path, modified, size, certificate.der};
    return certificate;
}

QString BiometricCertificate::programFolder()
{
    return QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QDir::currentPath();
}

std::string BiometricCertificate::base64Der() const
{
    return der.toBase64().toStdString();
}

CertificateInfo BiometricCertificate::filter() const
{
    CertificateInfo info;
    // Check isValid first: an empty der would still give a thumbprint, that of empty input.
    info.certHash = QCryptographicHash::hash(der, QCryptographicHash::Sha1).toHex(' ').toStdString();
    return info;
}
