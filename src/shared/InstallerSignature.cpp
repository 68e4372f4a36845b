/*
 * Verifies a file against a detached signature and a PEM public key with OpenSSL. All three files
 * are read into memory with a size limit, then the key is parsed and the whole message is checked
 * in one call. Each failing step returns false with a reason in *error.
 */
#include "shared/InstallerSignature.h"

#include <openssl/pem.h>

#include <QFile>

#include "platform/openssl/OpenSsl.h"

namespace {

// Files larger than this are no installer of ours; they are refused unread.
constexpr qint64 kMaxSignedFileSize = 1024LL * 1024 * 1024;
constexpr qint64 kMaxSignatureSize = 16 * 1024;
constexpr qint64 kMaxKeyFileSize = 64 * 1024;

// The size is compared before anything is read; a file of exactly limit bytes still passes. error
// must not be null here, which verify ensures by pointing it at a local string.
bool readBounded(const QString& path, qint64 limit, QByteArray* out, QString* error)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, f.errorString());
        return false;
    }
    if (f.size() > limit) {
        *error = QStringLiteral("%1 is larger than %2 bytes").arg(path).arg(limit);
        return false;
    }
    *out = f.readAll();
    return true;
}

QString openSslError()
{
    const std::string text = Platform::OpenSsl::takeErrors();
    return text.empty() ? QStringLiteral("signature does not match") : QString::fromStdString(text);
}

}  // namespace

bool InstallerSignature::verify(const QString& file, const QString& signatureFile, const QString& publicKeyFile,
                                QString* error)
{
    QString ignored;
    if (!error)
        error = &ignored;
    if (publicKeyFile.isEmpty()) {
        *error = QStringLiteral("no public key is configured for update signatures");
        return false;
    }
    QByteArray keyPem, signature, data;
    // The || chain stops at the first failure, so *error names that file, and the largest one is
    // read only after the key and signature were readable.
    if (!readBounded(publicKeyFile, kMaxKeyFileSize, &keyPem, error) ||
        !readBounded(signatureFile, kMaxSignatureSize, &signature, error) ||
        !readBounded(file, kMaxSignedFileSize, &data, error))
        return false;
    if (signature.isEmpty()) {
        *error = QStringLiteral("the signature is empty");
        return false;
    }

    Platform::OpenSsl::clearErrors();
    // The BIO reads keyPem's memory without copying it, so keyPem must outlive it.
    const Platform::OpenSsl::BioPtr bio(BIO_new_mem_buf(keyPem.constData(), keyPem.size()));
    const Platform::OpenSsl::EvpPkeyPtr key(bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!key) {
        *error = QStringLiteral("%1 holds no PEM public key (%2)").arg(publicKeyFile, openSslError());
        return false;
    }
    const Platform::OpenSsl::EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    const int type = EVP_PKEY_base_id(key.get());
    // Edwards-curve keys sign the message itself; all others sign its SHA-256 digest.
    const EVP_MD* md = (type == EVP_PKEY_ED25519 || type == EVP_PKEY_ED448) ? nullptr : EVP_sha256();
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, md, nullptr, key.get()) != 1) {
        *error = QStringLiteral("cannot verify with this key (%1)").arg(openSslError());
        return false;
    }
    // Ed25519 and Ed448 work only with this one-shot call, hence the whole file in memory. A
    // mismatch gives 0 and other errors may be negative, so only 1 counts as success.
    const int rc = EVP_DigestVerify(
        ctx.get(), reinterpret_cast<const unsigned char*>(signature.constData()), static_cast<size_t>(signature.size()),
        reinterpret_cast<const unsigned char*>(data.constData()), static_cast<size_t>(data.size()));
    if (rc != 1) {
        *error = openSslError();
        return false;
    }
    return true;
}
