#include "signing/TrustLists.h"

#include <openssl/x509.h>

#include <QCoreApplication>
#include <QDir>
#include <QSettings>
#include <QStringList>
#include <memory>
#include <mutex>
#include <set>

#include "base/LogFormat.h"
#include "base/Settings.h"
#include "crypto/X509NameText.h"
#include "platform/certstore/SystemStore.h"
#include "platform/openssl/OpenSsl.h"

namespace {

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

constexpr std::int64_t defaultMaxVerifiedDocumentSize = 64 * 1024 * 1024;

// A list setting: QSettings reads an unquoted comma-separated value as a list already.
QStringList listSetting(const QString& key)
{
    std::unique_ptr<QSettings> ini(openIniSettings());
    const QVariant value = ini->value(key);
    QStringList items;
    const QStringList raw =
        value.type() == QVariant::StringList ? value.toStringList() : value.toString().split(QLatin1Char(','));
    for (const QString& item : raw) {
        const QString trimmed = item.trimmed();
        if (!trimmed.isEmpty())
            items << trimmed;
    }
    return items;
}

QString programFolder()
{
    return QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QDir::currentPath();
}

}  // namespace

void loadDefaultTsaHosts()
{
    for (const QString& host : listSetting(QStringLiteral("signing/allowedTsaHosts")))
        addAllowedTsaHost(host.toStdString());
}

void addAllowedTsaHost(const std::string& host)
{
    std::lock_guard<std::mutex> lock(tsaHostsMutex);
    allowedTsaHosts().insert(host);
}

bool isAllowedTsaHost(const std::string& host)
{
    std::lock_guard<std::mutex> lock(tsaHostsMutex);
    return allowedTsaHosts().count(host) != 0;
}

void loadTrustedSignByHashCertificates()
{
    {
        std::unique_ptr<QSettings> ini(openIniSettings());
        checkSignByHashCrl = ini->value(QStringLiteral("signing/signByHashCheckCrl"), false).toBool();
    }
    const QDir base(programFolder());
    for (const QString& entry : listSetting(QStringLiteral("signing/signByHashCertificates"))) {
        const QString path = QDir::cleanPath(base.absoluteFilePath(entry));
        const QList<QByteArray> certificates = Platform::Certstore::readCertificateFile(path);
        if (certificates.isEmpty()) {
            logDebugFormat("Sign-by-hash certificate %s could not be read, ignoring it", path.toUtf8().constData());
            continue;
        }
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
            trusted.der.assign(der.constData(), der.constData() + der.size());
            trustedList().push_back(std::move(trusted));
        }
    }
}

const std::vector<TrustedSignByHashCertificate>& trustedSignByHashCertificates()
{
    return trustedList();
}

bool signByHashCheckCrl()
{
    return checkSignByHashCrl;
}

std::vector<unsigned char> configuredDataSignatureCertificate()
{
    QString entry;
    {
        std::unique_ptr<QSettings> ini(openIniSettings());
        entry = ini->value(QStringLiteral("signing/dataSignatureCertificate")).toString().trimmed();
    }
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
    for (const QString& source : listSetting(QStringLiteral("signing/allowedReferenceSources")))
        addAllowedReferenceSource(source.toStdString());
}

void addAllowedReferenceSource(const std::string& source)
{
    std::lock_guard<std::mutex> lock(referenceSourcesMutex);
    referenceSources().push_back(source);
}

std::vector<std::string> allowedReferenceSources()
{
    std::lock_guard<std::mutex> lock(referenceSourcesMutex);
    return referenceSources();
}

std::int64_t maxVerifiedDocumentSize()
{
    std::unique_ptr<QSettings> ini(openIniSettings());
    bool ok = false;
    const qlonglong value = ini->value(QStringLiteral("signing/maxVerifiedDocumentSize")).toLongLong(&ok);
    return ok ? std::int64_t(value) : defaultMaxVerifiedDocumentSize;
}
