#pragma once

#include <QByteArray>
#include <QString>

#include "platform/openssl/OpenSsl.h"

// Making the localhost certificates with OpenSSL: a self-signed root and a server
// certificate for "localhost" issued by it. Both get RSA 2048 keys, SHA-256 signatures and
// positive random serial numbers of 127 bits.

// Every file is written beside its name and takes it only once complete and on disk (see
// AtomicFile), so a failed write leaves the earlier file whole. A failure is logged and, when
// failure is given and still empty, its reason is put there for the user.

// Makes the root certificate (basicConstraints critical CA:TRUE) valid for `duration`
// seconds from now and writes it as PEM to pemPath and as DER to derPath. Returns the
// root's private key, which the caller discards once the server certificate is signed;
// null on failure. rootCertificate receives the certificate (also on a failed write).
Platform::OpenSsl::EvpPkeyPtr CreateRootCertificate(const QString& commonName, const QString& organisation,
                                                    const QString& pemPath, const QString& derPath,
                                                    Platform::OpenSsl::X509Ptr& rootCertificate, int duration,
                                                    QString* failure = nullptr);

// Makes the server certificate for commonName with its own key, issued and signed by the
// root, and writes the key (unencrypted PKCS #8 PEM, mode 0600; a symbolic link at keyPath
// is refused) and the certificate (PEM). Both are written in full before either replaces
// its earlier file. altName is the subjectAltName and Netscape server-name text (e.g.
// "DNS:localhost").
bool CreateServerCertificate(EVP_PKEY* rootKey, X509* rootCertificate, const QString& commonName,
                             const QString& organisation, const QString& altName, const QString& certPath,
                             const QString& keyPath, int duration, QString* failure = nullptr);

// Stores a certificate (any encoding) and its private key (mode 0600; a symbolic link at
// keyPath is refused) as a pair: both are written in full and synced beside their names before
// either replaces its earlier file, and a certificate that cannot take its name gives the key
// its earlier file back, so a failure leaves the earlier pair together. False, with the reason,
// when either cannot be stored.
bool storeCertificateAndKey(const QString& certPath, const QByteArray& certificate, const QString& keyPath,
                            const QByteArray& key, QString* failure = nullptr);

// Appends the extension `nid` built from OpenSSL configuration text (e.g. "critical,CA:TRUE").
bool CreateCertificate(X509* certificate, int nid, const char* value);

// Shared pieces of certificate making.
Platform::OpenSsl::EvpPkeyPtr newRsaKey(int bits);
// A positive serial number of 127 random bits (the top bit set, so always 16 bytes).
bool setRandomSerial(X509* certificate);
QByteArray certificatePem(X509* certificate);
// Unencrypted PKCS #8 PEM.
QByteArray privateKeyPem(EVP_PKEY* key);
