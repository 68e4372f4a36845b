#pragma once

#include <QString>

// Checks a downloaded program against its detached signature before anything runs it.
// The signature is the raw signature over the file's bytes as "openssl dgst -sha256 -sign"
// (RSA, ECDSA) or "openssl pkeyutl -sign -rawin" (Ed25519, Ed448) writes it; the key is a
// PEM public key. No key is built in: without a configured key nothing verifies.
class InstallerSignature {
public:
    // True when signatureFile holds a valid signature of file under the public key in
    // publicKeyFile. Otherwise false with the reason in *error.
    static bool verify(const QString& file, const QString& signatureFile, const QString& publicKeyFile, QString* error);
};
