/*
 * Makes localhost certificates with OpenSSL and puts them in the current user's "ROOT" store. One
 * path issues a server certificate from a fresh root, writes the server's files and only then adds
 * the root. The other looks for a certificate by friendly name and makes a self-signed one when
 * none is found. Both build their names with subjectFromText and their certificates with
 * makeCertificate, and address a store entry by the SHA-1 of its DER bytes.
 */
#include "host/CapiLocalhostCertificates.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "host/LocalhostCertificate.h"
#include "platform/certstore/SystemStore.h"
#include "platform/tls/PrivateFile.h"

using Platform::Certstore::Location;
using Platform::Certstore::StoreEntry;
using Platform::Certstore::SystemStore;
using Platform::OpenSsl::EvpPkeyPtr;
using Platform::OpenSsl::X509NamePtr;
using Platform::OpenSsl::X509Ptr;

namespace {

// 365 days are 31536000 seconds; leap days are not counted, so 5 * year ends a day or two before
// the fifth anniversary.
const long year = 365L * 86400;

QByteArray derOf(X509* certificate)
{
    const std::vector<unsigned char> der = Platform::OpenSsl::toDer(certificate, i2d_X509);
    return QByteArray(reinterpret_cast<const char*>(der.data()), int(der.size()));
}

// Builds the extension from OpenSSL's text form, such as "CA:TRUE". X509_add_ext stores a
// duplicate, so the local one is still freed here.
bool addExtension(X509* certificate, X509* issuer, int nid, const char* value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, certificate, nullptr, nullptr, 0);
    const Platform::OpenSsl::X509ExtensionPtr extension(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
    const bool ok = extension && X509_add_ext(certificate, extension.get(), -1) == 1;
    if (!ok)
        qCritical("Error 0x%x %s\n", 0u, "cannot add a certificate extension");
    return ok;
}

// A certificate over key with subject, issued by issuerCert/issuerKey (self-signed when
// they are null), valid for `validity` seconds from now.
X509Ptr makeCertificate(EVP_PKEY* key, X509_NAME* subject, X509* issuerCert, EVP_PKEY* issuerKey, long validity,
                        const char* basicConstraints, const char* keyUsage, const char* extendedKeyUsage)
{
    X509Ptr certificate(X509_new());
    X509* c = certificate.get();
    // The value 2 encodes X.509 version 3, which extensions require. The chain starts with c and
    // stops at the first failure, so a failed X509_new reaches none of the setters.
    bool ok = c && X509_set_version(c, 2) == 1 && setRandomSerial(c) && X509_gmtime_adj(X509_getm_notBefore(c), 0) &&
              X509_gmtime_adj(X509_getm_notAfter(c), validity) && X509_set_pubkey(c, key) == 1 &&
              X509_set_subject_name(c, subject) == 1 &&
              X509_set_issuer_name(c, issuerCert ? X509_get_subject_name(issuerCert) : subject) == 1;
    X509* issuer = issuerCert ? issuerCert : c;
    if (ok && basicConstraints)
        ok = addExtension(c, issuer, NID_basic_constraints, basicConstraints);
    if (ok && keyUsage)
        ok = addExtension(c, issuer, NID_key_usage, keyUsage);
    if (ok && extendedKeyUsage)
        ok = addExtension(c, issuer, NID_ext_key_usage, extendedKeyUsage);
    // Signing comes last because the signature covers the names, dates and extensions. X509_sign
    // returns the signature's length, hence the test for more than 0.
    if (ok)
        ok = X509_sign(c, issuerKey ? issuerKey : key, EVP_sha256()) > 0;
    if (!ok)
        return nullptr;
    return certificate;
}

// der is filled before the key is looked for, so it may hold a certificate even after false;
// callers must go by the result.
bool exportCertificateAndKey(const StoreEntry& entry, QByteArray& der, QByteArray& keyPem)
{
    der = entry.der;
    if (!entry.keyReference.startsWith(QLatin1String("file:"))) {
        qDebug("Error 0x%x %s\n", 0u, "the certificate has no exportable key");
        return false;
    }
    // Dropping the five characters of "file:" leaves the path: "file:/a/b.key" opens "/a/b.key".
    QFile file(entry.keyReference.mid(5));
    if (!file.open(QIODevice::ReadOnly)) {
        qDebug("Error 0x%x %s\n", 0u, qPrintable(file.errorString()));
        return false;
    }
    keyPem = file.readAll();
    return true;
}

}  // namespace

// Turns "CN=localhost, T=Dynamic" into the entries CN and title, in text order. The caller owns
// the returned name. One bad component discards the whole name, and a value cannot contain a
// comma.
X509_name_st* subjectFromText(const QString& text)
{
    X509NamePtr name(X509_NAME_new());
    bool any = false;
    for (const QString& part : text.split(',')) {
        const QString component = part.trimmed();
        const int eq = component.indexOf('=');
        // Rejects a part without "=" (-1) or with nothing before it (0); empty text and a trailing
        // comma end here too, as they yield an empty part.
        if (eq <= 0)
            return nullptr;
        QString attribute = component.left(eq).trimmed();
        // OpenSSL knows this attribute as "title" and would refuse the short form "T".
        if (attribute == QLatin1String("T"))
            attribute = QStringLiteral("title");
        // Only the first "=" separates, so "CN=a=b" has the value "a=b".
        const QByteArray value = component.mid(eq + 1).trimmed().toUtf8();
        if (X509_NAME_add_entry_by_txt(name.get(), attribute.toLatin1().constData(), MBSTRING_UTF8,
                                       reinterpret_cast<const unsigned char*>(value.constData()), -1, -1, 0) != 1)
            return nullptr;
        any = true;
    }
    return any ? name.release() : nullptr;
}

int createCapiCertificateFiles(const QString& certificatePath, const QString& keyPath, int, const QString& friendlyName)
{
    return createCapiCertificates(friendlyName, QStringLiteral("CN=TorvexVarnookRandom, T=Dynamic"),
                                  QStringLiteral("CN=localhost, T=Dynamic"), certificatePath, keyPath);
}

// Both names are parsed before a key is generated, and the store is opened before a file is
// written, so a failure in either step leaves files and store untouched.
int createCapiCertificates(const QString& friendlyName, const QString& rootSubject, const QString& serverSubject,
                           const QString& certificatePath, const QString& keyPath)
{
    const X509NamePtr rootName(subjectFromText(rootSubject));
    const X509NamePtr serverName(subjectFromText(serverSubject));
    if (!rootName || !serverName) {
        qCritical("Error 0x%x\n", 0u);
        return 0;
    }
    EvpPkeyPtr rootKey = newRsaKey(2048);
    X509Ptr root = rootKey ? makeCertificate(rootKey.get(), rootName.get(), nullptr, nullptr, 5 * year, "CA:TRUE",
                                             nullptr, nullptr)
                           : nullptr;
    if (!root) {
        qCritical("Error 0x%x %s\n", 0u, "cannot make the root certificate");
        return 0;
    }

    qDebug("CertOpenStore... ");
    QString error;
    std::unique_ptr<SystemStore> store = SystemStore::open(Location::CurrentUser, "ROOT", false, &error);
    if (!store) {
        qCritical("CertOpenStore Error 0x%x %s\n", 0u, qPrintable(error));
        return 0;
    }
    qDebug("Success\n");

    EvpPkeyPtr serverKey = newRsaKey(2048);
    X509Ptr server = serverKey ? makeCertificate(serverKey.get(), serverName.get(), root.get(), rootKey.get(), year,
                                                 nullptr, nullptr, "critical,clientAuth,serverAuth")
                               : nullptr;
    // The root has signed what it had to sign: its key goes now.
    rootKey.reset();
    if (!server) {
        qCritical("Error 0x%x %s\n", 0u, "cannot make the server certificate");
        return 0;
    }
    // A server certificate that cannot be stored with its key serves nothing: its root is
    // then not made trusted either.
    QByteArray keyPem = privateKeyPem(serverKey.get());
    error.clear();
    const bool stored = storeCertificateAndKey(certificatePath, derOf(server.get()), keyPath, keyPem, &error);
    // Overwritten before the result is looked at, so this PEM copy is cleared on success and
    // failure alike.
    keyPem.fill('\0');
    if (!stored) {
        qCritical("CreateFile failed with error 0x%.8X %s\n", 0u, qPrintable(error));
        return 0;
    }

    const QByteArray rootDer = derOf(root.get());
    // The friendly name is set on the entry found by its SHA-1, so the add has to succeed first;
    // the || stops when it does not.
    if (!store->addCertificate(rootDer, Platform::Certstore::AddDisposition::ReplaceExisting, &error) ||
        !store->setFriendlyName(QCryptographicHash::hash(rootDer, QCryptographicHash::Sha1), friendlyName, &error)) {
        qCritical("CertAddCertificateContextToStore Error 0x%x %s\n", 0u, qPrintable(error));
        return 0;
    }
    return 1;
}

// The first entry with the name decides: when its key cannot be read, the call fails instead of
// making a second certificate under the same name.
bool getOrCreateUserRootCertificate(QByteArray& der, QByteArray& keyPem, const QString& friendlyName)
{
    QString error;
    std::unique_ptr<SystemStore> store = SystemStore::open(Location::CurrentUser, "ROOT", false, &error);
    if (!store) {
        qCritical("Failed to open USER trusted root CA store.");
        return false;
    }
    for (const StoreEntry& entry : store->certificates()) {
        if (!entry.friendlyName.isEmpty() && entry.friendlyName == friendlyName)
            return exportCertificateAndKey(entry, der, keyPem);
    }

    const X509NamePtr name(subjectFromText(QStringLiteral("CN=localhost, T=Dynamic")));
    EvpPkeyPtr key = newRsaKey(2048);
    X509Ptr certificate = key && name ? makeCertificate(key.get(), name.get(), nullptr, nullptr, 5 * year, "CA:FALSE",
                                                        "digitalSignature,keyEncipherment", "serverAuth")
                                      : nullptr;
    if (!certificate) {
        qCritical("Error 0x%x %s\n", 0u, "cannot make the certificate");
        return false;
    }
    const QByteArray newDer = derOf(certificate.get());
    const QByteArray sha1 = QCryptographicHash::hash(newDer, QCryptographicHash::Sha1);
    const QString keyFile = store->folder() + '/' + QString::fromLatin1(sha1.toHex()) + ".key";
    QByteArray newKeyPem = privateKeyPem(key.get());
    qDebug("CertAddCertificateContextToStore... ");
    // The key file is written before the certificate is added, so no entry is added whose key was
    // not stored. The "file:" reference set last is what exportCertificateAndKey needs on the next
    // call.
    const bool stored = Platform::Tls::writePrivateFile(keyFile, newKeyPem, &error) &&
                        store->addCertificate(newDer, Platform::Certstore::AddDisposition::ReplaceExisting, &error) &&
                        store->setFriendlyName(sha1, friendlyName, &error) &&
                        store->setKeyReference(sha1, "file:" + keyFile, &error);
    if (!stored) {
        newKeyPem.fill('\0');
        qCritical("CertAddCertificateContextToStore Error 0x%x %s\n", 0u, qPrintable(error));
        return false;
    }
    qDebug("Success\n");
    der = newDer;
    keyPem = newKeyPem;
    // Both arrays share one buffer until fill detaches newKeyPem, so the caller's keyPem keeps the
    // key.
    newKeyPem.fill('\0');
    return true;
}

bool canSignCertificates(const QByteArray& der, const QString& keyReference)
{
    const X509Ptr certificate = Platform::OpenSsl::certificateFromDer(der.constData(), size_t(der.size()));
    if (!certificate)
        return false;
    // X509_get_key_usage returns all bits set when the extension is absent, so EXFLAG_KUSAGE must
    // confirm that it is there. The root of createCapiCertificates carries no key usage and
    // therefore gives false.
    const bool signer = (X509_get_key_usage(certificate.get()) & KU_KEY_CERT_SIGN) != 0 &&
                        (X509_get_extension_flags(certificate.get()) & EXFLAG_KUSAGE) != 0;
    return signer && !keyReference.isEmpty();
}
