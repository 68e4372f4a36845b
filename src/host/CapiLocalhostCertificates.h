#pragma once

#include <QByteArray>
#include <QString>

// Localhost certificates kept in the certificate stores (beside the file-based ones of
// AppUtils): a root placed in the current user's "Root" store with a server certificate
// written to files, and one self-signed localhost certificate kept in the user's "Root"
// store together with its key.
//
// Root keys never outlive the issuing: the root made by createCapiCertificates signs one
// server certificate and its key is then discarded. The self-signed certificate of
// getOrCreateUserRootCertificate, whose key is kept and handed out, is no CA
// (basicConstraints CA:FALSE), so that key cannot issue certificates the store would trust.

// createCapiCertificates with the fixed names: key container/friendly name as given,
// root "CN=TorvexVarnookRandom, T=Dynamic", server "CN=localhost, T=Dynamic".
int createCapiCertificateFiles(const QString& certificatePath, const QString& keyPath, int unused,
                               const QString& friendlyName);

// Makes a root (self-signed, 5 years, basicConstraints cA) and a server certificate it
// issues (1 year, critical extendedKeyUsage clientAuth, serverAuth); writes the server
// certificate as DER and its key as PEM, as a pair (storeCertificateAndKey: mode 0600 for the
// key, a symbolic link at its name refused); adds the root to the user's "Root" store with
// the friendly name. 1 on success; 0 on failure, also when the server certificate or its key
// cannot be stored (the root is then not added).
int createCapiCertificates(const QString& friendlyName, const QString& rootSubject, const QString& serverSubject,
                           const QString& certificatePath, const QString& keyPath);

// The first certificate with the friendly name in the user's "Root" store with its key,
// made (self-signed "CN=localhost, T=Dynamic", 5 years) when there is none.
bool getOrCreateUserRootCertificate(QByteArray& der, QByteArray& keyPem, const QString& friendlyName);

// True when the certificate's key usage allows certificate signing and a key is known.
bool canSignCertificates(const QByteArray& der, const QString& keyReference);

// Subject text "CN=...,T=..." (components separated by "," with optional blanks) to
// an X509 name; null for an unknown attribute or empty text.
struct X509_name_st;
X509_name_st* subjectFromText(const QString& text);
