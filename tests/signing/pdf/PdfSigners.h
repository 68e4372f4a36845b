#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>
#include <string>

#include "TestPki.h"

struct SigningResult;

// The signers of the PDF tests: a PKI made with openssl ("Zentrel PDF Root" in the user's ROOT
// store, its CRL in the user's CA store) and its signers, each made when first used: "alice"
// (RSA), "old" (expired in 2021), "revoked" (on the CRL). pdfsig signs with alice's key from an
// NSS database of its own.
class PdfSigners {
public:
    PdfSigners();

    // pdfsig signs field (an existing empty field, or a new one with -add-signature when
    // field is empty) of in into out with alice's key.
    void pdfsig(const QString& in, const QString& out, const QString& field, const QString& reason = QString());
    // podofosign signs with the named signer's key; extra arguments follow.
    void podofosign(const QString& in, const QString& out, const QString& signer, const QString& field,
                    const QStringList& extra = {});
    // pdfsig's report on a document without certificate checks.
    static QString pdfsigReport(const QString& path);

    // Makes the named signer unless it exists.
    void ensure(const QString& signer);
    // Puts the signer's certificate with its key file into the user's MY store.
    void installInMy(const QString& signer);
    // A signer issued by a CA that no store trusts ("Stray CA"), in MY with its key.
    void installUntrusted(const QString& signer);

    TestPki pki;
    QString nssDatabase;  // made with alice's key on the first pdfsig signature
    QString folder;
};

// The SHA-1 thumbprint of a DER certificate as certificate filters write it (hexadecimal pairs
// separated by blanks).
std::string thumbprint(const QByteArray& der);

// Runs the library's PDF verification on a file (bytes false) or on its Base64 text.
SigningResult verifyPdf(const QString& path, const QList<int>& options = {}, bool bytes = false,
                        const QString& sigId = QString());
