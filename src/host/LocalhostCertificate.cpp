/*
 * Builds the localhost root and server certificates with OpenSSL and stores them with the server's
 * key. CreateRootCertificate goes first: it writes the root as PEM and DER and hands back the
 * private key, which it does not store. CreateServerCertificate takes that key and the root
 * certificate, issues the server certificate and passes the pair to storeCertificateAndKey. Both
 * makers follow one order: key, serial, common fields, issuer, extensions, signature, files.
 * Failures are logged and passed up through failed(), so the caller's text holds the earliest
 * reason.
 */
#include "host/LocalhostCertificate.h"

#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "base/Settings.h"
#include "platform/files/AtomicFile.h"

using Platform::OpenSsl::EvpPkeyPtr;
using Platform::OpenSsl::X509Ptr;

// Each step runs only if the one before it succeeded, so on failure key is still null and the
// returned pointer is empty. Callers test for that.
EvpPkeyPtr newRsaKey(int bits)
{
    const Platform::OpenSsl::EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr));
    EVP_PKEY* key = nullptr;
    if (ctx && EVP_PKEY_keygen_init(ctx.get()) == 1 && EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), bits) == 1)
        EVP_PKEY_keygen(ctx.get(), &key);  // the public exponent defaults to 65537
    return EvpPkeyPtr(key);
}

bool setRandomSerial(X509* certificate)
{
    // With the top one of 127 bits set, the first of the 16 bytes lies between 0x40 and 0x7F. Its
    // sign bit is clear, so DER reads the number as positive without a leading zero byte.
    const Platform::OpenSsl::BignumPtr bn(BN_new());
    if (!bn || BN_rand(bn.get(), 127, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY) != 1)
        return false;
    const Platform::OpenSsl::Asn1IntegerPtr serial(BN_to_ASN1_INTEGER(bn.get(), nullptr));
    return serial && X509_set_serialNumber(certificate, serial.get()) == 1;
}

namespace {

// Appends country, organisation and common name in this fixed order, each as a component of its
// own (-1 appends, 0 starts a new set). OpenSSL checks the lengths: an empty organisation or
// common name, or one over 64 characters, is refused and the result is false. The two texts are
// given as UTF-8, so letters outside ASCII are kept.
bool setName(X509_NAME* name, const QString& organisation, const QString& commonName)
{
    const QByteArray o = organisation.toUtf8();
    const QByteArray cn = commonName.toUtf8();
    return X509_NAME_add_entry_by_txt(name, "C", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("SI"), -1, -1,
                                      0) == 1 &&
           X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(o.constData()),
                                      -1, -1, 0) == 1 &&
           X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.constData()),
                                      -1, -1, 0) == 1;
}

// Version 3, validity now .. now + duration, the public key and the subject.
bool fillCommonFields(X509* certificate, EVP_PKEY* key, const QString& organisation, const QString& commonName,
                      int duration)
{
    // Versions count from zero, so 2 means version 3, which extensions require. The times are
    // offsets in seconds from now: a duration of 86400 ends the validity one day after it starts.
    return X509_set_version(certificate, 2) == 1 && X509_gmtime_adj(X509_getm_notBefore(certificate), 0) &&
           X509_gmtime_adj(X509_getm_notAfter(certificate), long(duration)) && X509_set_pubkey(certificate, key) == 1 &&
           setName(X509_get_subject_name(certificate), organisation, commonName);
}

// BIO_get_mem_data only lends a pointer into the BIO's own buffer. The QByteArray copies the
// bytes, so the result outlives the BIO.
QByteArray contentOf(BIO* bio)
{
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    return QByteArray(data, int(length));
}

}  // namespace

// Empty when the BIO cannot be made or the encoding fails; privateKeyPem reports failure the same
// way.
QByteArray certificatePem(X509* certificate)
{
    const Platform::OpenSsl::BioPtr bio(BIO_new(BIO_s_mem()));
    return bio && PEM_write_bio_X509(bio.get(), certificate) == 1 ? contentOf(bio.get()) : QByteArray();
}

QByteArray privateKeyPem(EVP_PKEY* key)
{
    // Secure memory: the buffer is wiped when the BIO goes.
    const Platform::OpenSsl::BioPtr bio(BIO_new(BIO_s_secmem()));
    return bio && PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1
               ? contentOf(bio.get())
               : QByteArray();
}

namespace {

// Keeps the first reason a certificate step failed for the caller, who tells the user.
bool failed(QString* failure, const QString& reason)
{
    if (failure && failure->isEmpty())
        *failure = reason;
    // The constant false lets a bool function record its reason and leave in a single return
    // statement. CreateRootCertificate, which returns a key, calls this and then returns null
    // itself.
    return false;
}

std::string nativePath(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

// Replaces a file's content whole, as AtomicFile writes it; the folder is created when
// missing.
bool writeFile(const QString& path, const QByteArray& data, QString* failure)
{
    // The result is not tested: a folder that could not be created shows up as the write error
    // below.
    QDir().mkpath(QFileInfo(path).absolutePath());
    std::string reason;
    if (Platform::Files::writeWholeFile(nativePath(path), data.constData(), size_t(data.size()), &reason))
        return true;
    qCritical("Cannot write %s: %s", qPrintable(path), reason.c_str());
    return failed(failure, QString::fromLocal8Bit(reason.c_str()));
}

}  // namespace

// Extensions must be added before X509_sign, because the signature covers them. In the value text
// a leading "critical," sets the critical flag and the rest is the extension's content.
bool CreateCertificate(X509* certificate, int nid, const char* value)
{
    X509V3_CTX ctx;
    // No configuration database is attached, so the value has to be complete in itself and cannot
    // refer to a section of an OpenSSL configuration file.
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, certificate, certificate, nullptr, nullptr, 0);
    const Platform::OpenSsl::X509ExtensionPtr extension(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
    if (!extension) {
        qCritical("CreateCertificate: tError: In X509V3_EXT_conf_nidn %s", lastErrorText().c_str());
        return false;
    }
    // X509_add_ext stores a copy, so the extension made here is still freed on return. Position -1
    // puts it after those already present.
    const bool added = X509_add_ext(certificate, extension.get(), -1) == 1;
    if (!added)
        qCritical("CreateCertificate: tError: In X509_add_ext %s", lastErrorText().c_str());
    return added;
}

EvpPkeyPtr CreateRootCertificate(const QString& commonName, const QString& organisation, const QString& pemPath,
                                 const QString& derPath, X509Ptr& rootCertificate, int duration, QString* failure)
{
    EvpPkeyPtr key = newRsaKey(2048);
    // The caller's earlier certificate is released here, before anything can fail, so a null
    // result does not mean that rootCertificate is unchanged.
    rootCertificate.reset(X509_new());
    if (!key || !rootCertificate) {
        const std::string error = lastErrorText();
        qCritical("CreateRootCertificate: cannot generate the key: %s", error.c_str());
        failed(failure, QStringLiteral("cannot generate the root key: %1").arg(QString::fromStdString(error)));
        return nullptr;
    }
    X509* certificate = rootCertificate.get();
    if (!setRandomSerial(certificate)) {
        const std::string error = lastErrorText();
        qCritical("CreateRootCertificate: tError: In X509V3_EXT_conf_nidn %s", error.c_str());
        failed(failure, QStringLiteral("cannot set the root's serial number: %1").arg(QString::fromStdString(error)));
        return nullptr;
    }
    // The issuer is copied from the certificate's own subject, which makes the root self-issued.
    // The subject must be filled first, and the short-circuit order of the condition ensures it.
    if (!fillCommonFields(certificate, key.get(), organisation, commonName, duration) ||
        X509_set_issuer_name(certificate, X509_get_subject_name(certificate)) != 1) {
        const std::string error = lastErrorText();
        qCritical("CreateRootCertificate: cannot fill the certificate: %s", error.c_str());
        failed(failure, QStringLiteral("cannot fill the root certificate: %1").arg(QString::fromStdString(error)));
        return nullptr;
    }
    CreateCertificate(certificate, NID_basic_constraints, "critical,CA:TRUE");
    // Signs with the key whose public half the certificate carries. A field changed after this
    // point would no longer match the signature.
    if (X509_sign(certificate, key.get(), EVP_sha256()) <= 0) {
        const std::string error = lastErrorText();
        qCritical("CreateRootCertificate: cannot sign: %s", error.c_str());
        failed(failure, QStringLiteral("cannot sign the root certificate: %1").arg(QString::fromStdString(error)));
        return nullptr;
    }

    if (!writeFile(pemPath, certificatePem(certificate), failure))
        return nullptr;
    // The DER copy is made from the PEM file as written, so both always hold the same root.
    QFile pemFile(pemPath);
    if (!pemFile.open(QIODevice::ReadOnly)) {
        qCritical("Cannot read %s: %s", qPrintable(pemPath), qPrintable(pemFile.errorString()));
        failed(failure, QStringLiteral("cannot read %1 again: %2").arg(pemPath, pemFile.errorString()));
        return nullptr;
    }
    const QByteArray pem = pemFile.readAll();
    // Only the first certificate in the file is used. A file without a readable one leaves der
    // empty, which the check below turns into a failure.
    const std::vector<X509Ptr> reread = Platform::OpenSsl::certificatesFromPem(pem.constData(), size_t(pem.size()));
    const std::vector<unsigned char> der =
        reread.empty() ? std::vector<unsigned char>() : Platform::OpenSsl::toDer(reread.front().get(), i2d_X509);
    if (der.empty()) {
        qCritical("Cannot read the root certificate back from %s", qPrintable(pemPath));
        failed(failure, QStringLiteral("%1 does not hold the root certificate written to it").arg(pemPath));
        return nullptr;
    }
    if (!writeFile(derPath, QByteArray(reinterpret_cast<const char*>(der.data()), int(der.size())), failure))
        return nullptr;
    // The key is handed out only once both files are stored. After a failure the caller holds
    // null, which CreateServerCertificate refuses as a signing key.
    return key;
}

bool CreateServerCertificate(EVP_PKEY* rootKey, X509* rootCertificate, const QString& commonName,
                             const QString& organisation, const QString& altName, const QString& certPath,
                             const QString& keyPath, int duration, QString* failure)
{
    // Nothing but the root may sign: without its key no server certificate is made.
    if (rootKey == nullptr || rootCertificate == nullptr) {
        qCritical("CreateServerCertificate: no root key, the server certificate is not made");
        return failed(failure, QStringLiteral("no root certificate to issue the server certificate"));
    }
    EvpPkeyPtr key = newRsaKey(2048);
    X509Ptr certificate(X509_new());
    if (!key || !certificate) {
        const std::string error = lastErrorText();
        qCritical("CreateServerCertificate: cannot generate the key: %s", error.c_str());
        return failed(failure, QStringLiteral("cannot generate the server key: %1").arg(QString::fromStdString(error)));
    }
    if (!setRandomSerial(certificate.get())) {
        const std::string error = lastErrorText();
        qCritical("CreateRootCertificate: tError: In X509V3_EXT_conf_nidn %s", error.c_str());
        return failed(failure,
                      QStringLiteral("cannot set the server's serial number: %1").arg(QString::fromStdString(error)));
    }
    // The issuer must equal the root's subject, since clients find the issuing certificate by that
    // name. Both names come from setName, with the same components in the same order.
    if (!fillCommonFields(certificate.get(), key.get(), organisation, commonName, duration) ||
        X509_set_issuer_name(certificate.get(), X509_get_subject_name(rootCertificate)) != 1) {
        const std::string error = lastErrorText();
        qCritical("CreateServerCertificate: cannot fill the certificate: %s", error.c_str());
        return failed(failure,
                      QStringLiteral("cannot fill the server certificate: %1").arg(QString::fromStdString(error)));
    }
    const QByteArray alt = altName.toUtf8();
    CreateCertificate(certificate.get(), NID_key_usage, "digitalSignature, keyEncipherment");
    CreateCertificate(certificate.get(), NID_netscape_ssl_server_name, alt.constData());
    // CA:FALSE keeps this certificate from issuing others, and the critical serverAuth below
    // limits it to identifying a server.
    CreateCertificate(certificate.get(), NID_basic_constraints, "critical,CA:FALSE");
    CreateCertificate(certificate.get(), NID_netscape_cert_type, "server");
    CreateCertificate(certificate.get(), NID_ext_key_usage, "critical,serverAuth");
    CreateCertificate(certificate.get(), NID_subject_alt_name, alt.constData());
    // Signed with the root's key, while the public key inside is the server's own. That difference
    // makes this an issued certificate and not a self-signed one.
    if (X509_sign(certificate.get(), rootKey, EVP_sha256()) <= 0) {
        const std::string error = lastErrorText();
        qCritical("CreateServerCertificate: cannot sign: %s", error.c_str());
        return failed(failure,
                      QStringLiteral("cannot sign the server certificate: %1").arg(QString::fromStdString(error)));
    }

    QByteArray keyPem = privateKeyPem(key.get());
    const QByteArray certPem = certificatePem(certificate.get());
    // The PEM helpers return an empty array on failure, so this test keeps an empty file from
    // replacing a stored key or certificate.
    if (keyPem.isEmpty() || certPem.isEmpty()) {
        qCritical("CreateServerCertificate: cannot encode the key or the certificate: %s", lastErrorText().c_str());
        return failed(failure, QStringLiteral("cannot encode the server key or certificate"));
    }
    QDir().mkpath(QFileInfo(keyPath).absolutePath());
    QDir().mkpath(QFileInfo(certPath).absolutePath());
    const bool stored = storeCertificateAndKey(certPath, certPem, keyPath, keyPem, failure);
    // Overwrites this copy of the unencrypted key before its memory is released, whether or not
    // the files were stored.
    keyPem.fill('\0');
    return stored;
}

bool storeCertificateAndKey(const QString& certPath, const QByteArray& certificate, const QString& keyPath,
                            const QByteArray& key, QString* failure)
{
    // Both are written out in full and on disk before either takes its name, and a certificate
    // that cannot take its name gives the key its earlier file back: the pair stays together.
    Platform::Files::AtomicFile keyFile(nativePath(keyPath), Platform::Files::Access::Private);
    Platform::Files::AtomicFile certFile(nativePath(certPath));
    // Both writes run before either result is tested, so a failed key write does not skip the
    // certificate's.
    const bool keyWritten = keyFile.write(key.constData(), size_t(key.size()));
    const bool certWritten = certFile.write(certificate.constData(), size_t(certificate.size()));
    if (keyWritten && certWritten && Platform::Files::AtomicFile::commitTogether(keyFile, certFile))
        return true;
    // The key's error is reported first when there is one; otherwise the reason is taken from the
    // certificate file.
    if (!keyFile.errorText().empty()) {
        qCritical("Cannot write the key %s: %s", qPrintable(keyPath), keyFile.errorText().c_str());
        return failed(failure, QString::fromLocal8Bit(keyFile.errorText().c_str()));
    }
    qCritical("Cannot write %s: %s", qPrintable(certPath), certFile.errorText().c_str());
    return failed(failure, QString::fromLocal8Bit(certFile.errorText().c_str()));
}
