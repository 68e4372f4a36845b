#include "platform/eventloop/TlsServerContext.h"

#include <openssl/err.h>
#include <openssl/pem.h>

namespace Platform {

namespace {

const char* const kTls12Ciphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

}  // namespace

TlsServerContext::TlsServerContext(const QByteArray& certificatesPem, const QByteArray& keyPem)
    : context(SSL_CTX_new(TLS_server_method()))
{
    if (!context) {
        trouble = QString::fromStdString("no TLS context: " + OpenSsl::takeErrors());
        return;
    }
    SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);
    // TLS 1.2 offers forward secrecy and authenticated encryption only: ECDHE key exchange
    // with AES-GCM or ChaCha20-Poly1305 (no RSA key exchange, no CBC suites). The TLS 1.3
    // suites are set apart and stay as OpenSSL has them.
    if (SSL_CTX_set_cipher_list(context.get(), kTls12Ciphers) != 1)
        trouble = QString::fromStdString("cipher list refused: " + OpenSsl::takeErrors());
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_NONE, nullptr);
    // A client that goes away without saying so ends its connection like any other.
    SSL_CTX_set_options(context.get(), SSL_OP_IGNORE_UNEXPECTED_EOF);
    // Sends may be cut short when the client is slow, and resumed from another buffer.
    SSL_CTX_set_mode(context.get(), SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);

    std::vector<OpenSsl::X509Ptr> chain =
        OpenSsl::certificatesFromPem(certificatesPem.constData(), size_t(certificatesPem.size()));
    if (chain.empty()) {
        trouble = QStringLiteral("no certificate");
    } else if (SSL_CTX_use_certificate(context.get(), chain.front().get()) != 1) {
        trouble = QString::fromStdString("certificate not usable: " + OpenSsl::takeErrors());
    } else {
        for (size_t i = 1; i < chain.size(); ++i) {
            // The context takes this reference.
            if (SSL_CTX_add_extra_chain_cert(context.get(), chain[i].get()) == 1)
                chain[i].release();
        }
    }
    OpenSsl::BioPtr keyBio(BIO_new_mem_buf(keyPem.constData(), keyPem.size()));
    OpenSsl::EvpPkeyPtr key(keyBio ? PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!key) {
        if (trouble.isEmpty())
            trouble = QStringLiteral("no private key");
    } else if (SSL_CTX_use_PrivateKey(context.get(), key.get()) != 1 && trouble.isEmpty()) {
        trouble = QString::fromStdString("private key not usable: " + OpenSsl::takeErrors());
    }
    ERR_clear_error();
}

}  // namespace Platform
