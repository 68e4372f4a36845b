#include "host/LocalhostCertificate.h"

#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "base/Settings.h"
#include "platform/tls/PrivateFile.h"

using Platform::OpenSsl::EvpPkeyPtr;
using Platform::OpenSsl::X509Ptr;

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
    const Platform::OpenSsl::BignumPtr bn(BN_new());
    if (!bn || BN_rand(bn.get(), 127, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY) != 1)
        return false;
    const Platform::OpenSsl::Asn1IntegerPtr serial(BN_to_ASN1_INTEGER(bn.get(), nullptr));
    return serial && X509_set_serialNumber(certificate, serial.get()) == 1;
}

namespace {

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
    return X509_set_version(certificate, 2) == 1 && X509_gmtime_adj(X509_getm_notBefore(certificate), 0) &&
           X509_gmtime_adj(X509_getm_notAfter(certificate), long(duration)) && X509_set_pubkey(certificate, key) == 1 &&
           setName(X509_get_subject_name(certificate), organisation, commonName);
}

QByteArray contentOf(BIO* bio)
{
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    return QByteArray(data, int(length));
}

}  // namespace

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

// Replaces a file's content; the folder is created when missing.
bool writeFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qCritical("Cannot open %s for writing: %s", qPrintable(path), qPrintable(file.errorString()));
        return false;
    }
    const bool ok = file.write(data) == data.size();
    if (!ok)
        qCritical("Cannot write %s: %s", qPrintable(path), qPrintable(file.errorString()));
    return file.flush() && ok;
}

}  // namespace

bool CreateCertificate(X509* certificate, int nid, const char* value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, certificate, certificate, nullptr, nullptr, 0);
    const Platform::OpenSsl::X509ExtensionPtr extension(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
    if (!extension) {
        qCritical("CreateCertificate: tError: In X509V3_EXT_conf_nidn %s", lastErrorText().c_str());
        return false;
    }
    const bool added = X509_add_ext(certificate, extension.get(), -1) == 1;
    if (!added)
        qCritical("CreateCertificate: tError: In X509_add_ext %s", lastErrorText().c_str());
    return added;
}

EvpPkeyPtr CreateRootCertificate(const QString& commonName, const QString& organisation, const QString& pemPath,
                                 const QString& derPath, X509Ptr& rootCertificate, int duration)
{
    EvpPkeyPtr key = newRsaKey(2048);
    rootCertificate.reset(X509_new());
    if (!key || !rootCertificate) {
        qCritical("CreateRootCertificate: cannot generate the key: %s", lastErrorText().c_str());
        return nullptr;
    }
    X509* certificate = rootCertificate.get();
    if (!setRandomSerial(certificate)) {
        qCritical("CreateRootCertificate: tError: In X509V3_EXT_conf_nidn %s", lastErrorText().c_str());
        return nullptr;
    }
    if (!fillCommonFields(certificate, key.get(), organisation, commonName, duration) ||
        X509_set_issuer_name(certificate, X509_get_subject_name(certificate)) != 1) {
        qCritical("CreateRootCertificate: cannot fill the certificate: %s", lastErrorText().c_str());
        return nullptr;
    }
    CreateCertificate(certificate, NID_basic_constraints, "critical,CA:TRUE");
    if (X509_sign(certificate, key.get(), EVP_sha256()) <= 0) {
        qCritical("CreateRootCertificate: cannot sign: %s", lastErrorText().c_str());
        return nullptr;
    }

    if (!writeFile(pemPath, certificatePem(certificate)))
        return nullptr;
    // The DER copy is made from the PEM file as written, so both always hold the same root.
    QFile pemFile(pemPath);
    if (!pemFile.open(QIODevice::ReadOnly))
        return nullptr;
    const QByteArray pem = pemFile.readAll();
    const std::vector<X509Ptr> reread = Platform::OpenSsl::certificatesFromPem(pem.constData(), size_t(pem.size()));
    const std::vector<unsigned char> der =
        reread.empty() ? std::vector<unsigned char>() : Platform::OpenSsl::toDer(reread.front().get(), i2d_X509);
    if (der.empty() || !writeFile(derPath, QByteArray(reinterpret_cast<const char*>(der.data()), int(der.size()))))
        return nullptr;
    return key;
}

bool CreateServerCertificate(EVP_PKEY* rootKey, X509* rootCertificate, const QString& commonName,
                             const QString& organisation, const QString& altName, const QString& certPath,
                             const QString& keyPath, int duration)
{
    // Nothing but the root may sign: without its key no server certificate is made.
    if (rootKey == nullptr || rootCertificate == nullptr) {
        qCritical("CreateServerCertificate: no root key, the server certificate is not made");
        return false;
    }
    EvpPkeyPtr key = newRsaKey(2048);
    X509Ptr certificate(X509_new());
    if (!key || !certificate) {
        qCritical("CreateServerCertificate: cannot generate the key: %s", lastErrorText().c_str());
        return false;
    }
    if (!setRandomSerial(certificate.get())) {
        qCritical("CreateRootCertificate: tError: In X509V3_EXT_conf_nidn %s", lastErrorText().c_str());
        return false;
    }
    if (!fillCommonFields(certificate.get(), key.get(), organisation, commonName, duration) ||
        X509_set_issuer_name(certificate.get(), X509_get_subject_name(rootCertificate)) != 1) {
        qCritical("CreateServerCertificate: cannot fill the certificate: %s", lastErrorText().c_str());
        return false;
    }
    const QByteArray alt = altName.toUtf8();
    CreateCertificate(certificate.get(), NID_key_usage, "digitalSignature, keyEncipherment");
    CreateCertificate(certificate.get(), NID_netscape_ssl_server_name, alt.constData());
    CreateCertificate(certificate.get(), NID_basic_constraints, "critical,CA:FALSE");
    CreateCertificate(certificate.get(), NID_netscape_cert_type, "server");
    CreateCertificate(certificate.get(), NID_ext_key_usage, "critical,serverAuth");
    CreateCertificate(certificate.get(), NID_subject_alt_name, alt.constData());
    if (X509_sign(certificate.get(), rootKey, EVP_sha256()) <= 0) {
        qCritical("CreateServerCertificate: cannot sign: %s", lastErrorText().c_str());
        return false;
    }

    QByteArray keyPem = privateKeyPem(key.get());
    QDir().mkpath(QFileInfo(keyPath).absolutePath());
    QString error;
    const bool keyWritten = !keyPem.isEmpty() && Platform::Tls::writePrivateFile(keyPath, keyPem, &error);
    keyPem.fill('\0');
    if (!keyWritten) {
        qCritical("CreateServerCertificate: cannot write the key: %s", qPrintable(error));
        return false;
    }
    return writeFile(certPath, certificatePem(certificate.get()));
}
