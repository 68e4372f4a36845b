#include "host/LocalhostCertificate.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "base/Settings.h"
#include "platform/tls/PrivateFile.h"

EvpKeyPtr newRsaKey(int bits)
{
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr);
    EVP_PKEY* key = nullptr;
    if (ctx && EVP_PKEY_keygen_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, bits) == 1)
        EVP_PKEY_keygen(ctx, &key);  // the public exponent defaults to 65537
    EVP_PKEY_CTX_free(ctx);
    return EvpKeyPtr(key);
}

bool setRandomSerial(X509* certificate)
{
    BIGNUM* bn = BN_new();
    bool ok = bn && BN_rand(bn, 127, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY) == 1;
    if (ok) {
        ASN1_INTEGER* serial = BN_to_ASN1_INTEGER(bn, nullptr);
        ok = serial && X509_set_serialNumber(certificate, serial) == 1;
        ASN1_INTEGER_free(serial);
    }
    BN_free(bn);
    return ok;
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

}  // namespace

QByteArray certificatePem(X509* certificate)
{
    BIO* bio = BIO_new(BIO_s_mem());
    QByteArray pem;
    if (bio && PEM_write_bio_X509(bio, certificate) == 1) {
        char* data = nullptr;
        const long length = BIO_get_mem_data(bio, &data);
        pem = QByteArray(data, int(length));
    }
    BIO_free(bio);
    return pem;
}

QByteArray privateKeyPem(EVP_PKEY* key)
{
    // Secure memory: the buffer is wiped when the BIO goes.
    BIO* bio = BIO_new(BIO_s_secmem());
    QByteArray pem;
    if (bio && PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr) == 1) {
        char* data = nullptr;
        const long length = BIO_get_mem_data(bio, &data);
        pem = QByteArray(data, int(length));
    }
    BIO_free(bio);
    return pem;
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
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (extension == nullptr) {
        qCritical("CreateCertificate: tError: In X509V3_EXT_conf_nidn %s", lastErrorText().c_str());
        return false;
    }
    const bool added = X509_add_ext(certificate, extension, -1) == 1;
    if (!added)
        qCritical("CreateCertificate: tError: In X509_add_ext %s", lastErrorText().c_str());
    X509_EXTENSION_free(extension);
    return added;
}

EvpKeyPtr CreateRootCertificate(const QString& commonName, const QString& organisation, const QString& pemPath,
                                const QString& derPath, X509Ptr& rootCertificate, int duration)
{
    EvpKeyPtr key = newRsaKey(2048);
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
    BIO* bio = BIO_new_mem_buf(pem.constData(), pem.size());
    X509* reread = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (reread == nullptr)
        return nullptr;
    unsigned char* der = nullptr;
    const int length = i2d_X509(reread, &der);
    X509_free(reread);
    const bool written = length > 0 && writeFile(derPath, QByteArray(reinterpret_cast<const char*>(der), length));
    OPENSSL_free(der);
    if (!written)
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
    EvpKeyPtr key = newRsaKey(2048);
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
