#include "biometrics/BiometricCertificate.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QList>
#include <QSettings>
#include <memory>

#include "base/Settings.h"
#include "platform/certstore/SystemStore.h"

namespace {

const char* const certificateKey = "nubro/biometricCertificate";

}  // namespace

BiometricCertificate BiometricCertificate::configured()
{
    const std::unique_ptr<QSettings> settings(openIniSettings());
    return fromSettings(*settings, programFolder());
}

BiometricCertificate BiometricCertificate::fromSettings(QSettings& settings, const QString& folder)
{
    const QString path = settings.value(certificateKey).toString().trimmed();
    if (path.isEmpty()) {
        BiometricCertificate none;
        none.reason = "no biometric certificate is configured (biometricCertificate in [nubro])";
        return none;
    }
    return fromFile(QDir::cleanPath(QDir(folder).absoluteFilePath(path)));
}

BiometricCertificate BiometricCertificate::fromFile(const QString& path)
{
    BiometricCertificate certificate;
    const QList<QByteArray> found = Platform::Certstore::readCertificateFile(path);
    if (found.isEmpty())
        certificate.reason = "the biometric certificate " + path.toStdString() + " could not be read";
    else
        certificate.der = found.front();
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
    info.certHash = QCryptographicHash::hash(der, QCryptographicHash::Sha1).toHex(' ').toStdString();
    return info;
}
