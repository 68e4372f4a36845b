/*
 * Tells where the listener's certificate and key lie and whether the certificate is valid now.
 * Each question goes to the manager if one is set, otherwise to the settings and the file itself.
 */
#include "httpserver/ListenerCertificate.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSslCertificate>
#include <QStandardPaths>
#include <atomic>

namespace {

// Each function loads this once into a local, so a concurrent setManager(nullptr) cannot slip in
// between the test and the call. The manager must outlive calls already under way.
std::atomic<ListenerCertificate::Manager*> currentManager{nullptr};

QString resolve(QSettings* settings, const QString& name)
{
    if (QDir::isAbsolutePath(name))
        return name;
    if (settings->value("useSystemCertStore", false).toBool())
        return QDir::cleanPath(QCoreApplication::applicationDirPath() + "/../crt/" + name);
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + '/' + name;
}

}  // namespace

void ListenerCertificate::setManager(Manager* manager)
{
    currentManager = manager;
}

ListenerCertificate::Manager* ListenerCertificate::manager()
{
    return currentManager;
}

QString ListenerCertificate::certFilePath(QSettings* settings)
{
    if (Manager* m = currentManager)
        return m->certificateFile();
    return resolve(settings, settings->value("sslCertFile", "Varnook.crt").toString());
}

QString ListenerCertificate::keyFilePath(QSettings* settings)
{
    if (Manager* m = currentManager)
        return m->keyFile();
    return resolve(settings, settings->value("sslKeyFile", "Varnook.pem").toString());
}

bool ListenerCertificate::ensureInstalled(QSettings*)
{
    if (Manager* m = currentManager)
        return m->installSystemCert();
    return true;
}

bool ListenerCertificate::isValid(QSettings* settings)
{
    if (Manager* m = currentManager)
        return m->isCertificateValid();
    QFile file(certFilePath(settings));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // Only PEM is read; a file without a PEM certificate gives an empty list and so counts as
    // invalid.
    const QList<QSslCertificate> certificates = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
    if (certificates.isEmpty())
        return false;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Further certificates in the file are not judged.
    const QSslCertificate& certificate = certificates.first();
    return !certificate.isNull() && certificate.effectiveDate() <= now && now < certificate.expiryDate();
}
