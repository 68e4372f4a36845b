#pragma once

#include <openssl/types.h>

#include <QByteArray>
#include <QList>
#include <QString>
#include <memory>

// Certificate stores on Linux, in place of the system's certificate stores.
//
// A store is a folder <root>/<Location>/<NAME>/ (Location "CurrentUser" or "LocalMachine",
// NAME upper-cased: MY, ROOT, CA, ADDRESSBOOK, ...):
//   *.cer         one certificate each, DER or PEM;
//   <base>.properties  optional properties of certificate <base>.cer (INI format):
//                  friendlyName, and key = "file:<path>" (PKCS#8/PEM private key; a relative
//                  path is relative to the store folder) or an RFC 7512 "pkcs11:" URI;
//   <base>.key    a private key file that belongs to <base>.cer when no key is named;
//   *.crl         CRLs (DER or PEM).
// Two locations: the current user's stores below $XDG_DATA_HOME/TORVEX/Zentrel/certstore,
// and the machine's stores below $ZENTREL_MACHINE_CERTSTORE (default
// /var/lib/zentrel/certstore). The machine "ROOT" store also lists the system trust bundle
// ($ZENTREL_SYSTEM_TRUST_BUNDLE, default /etc/ssl/certs/ca-certificates.crt; empty: none),
// read-only.
namespace Platform {
namespace Certstore {

enum class Location { CurrentUser, LocalMachine };

// Root folder of a location's stores.
QString locationRoot(Location location);

struct StoreEntry {
    QByteArray der;
    // der decoded: the store decodes each certificate once (OpenSSL's decoding of a
    // certificate's public key is slow), and its readers share the object.
    std::shared_ptr<X509> certificate;
    QByteArray sha1;
    QString path;  // the certificate file; empty for trust-bundle entries
    QString friendlyName;
    QString keyReference;  // "file:<absolute path>", "pkcs11:..." or empty
    bool fromTrustBundle = false;
};

// How addCertificate treats a certificate already in the store (same SHA-1 hash).
enum class AddDisposition {
    New,              // fails when present
    UseExisting,      // keeps the present one, succeeds
    ReplaceExisting,  // replaces it (its properties stay)
};

class SystemStore {
public:
    // Opens the store `name` of a location. A writable open creates the folder; a
    // read-only open of a missing store gives an empty store. Fails (null, error text)
    // when the folder cannot be created or read, or, for a writable open, written.
    static std::unique_ptr<SystemStore> open(Location location, const QString& name, bool readOnly,
                                             QString* error = nullptr);

    Location location() const { return loc; }
    QString name() const { return storeName; }
    QString folder() const { return dir; }
    bool isReadOnly() const { return readOnly; }

    // Every certificate, in file-name order (trust-bundle entries last); one entry per
    // SHA-1 hash. Read anew on each call.
    QList<StoreEntry> certificates() const;
    // The entry of a SHA-1 hash; false when absent.
    bool find(const QByteArray& sha1, StoreEntry* entry) const;

    // Adds a DER certificate as <sha1 hex>.cer. False with an error text on failure
    // (read-only store, undecodable bytes, present with AddDisposition::New).
    bool addCertificate(const QByteArray& der, AddDisposition disposition, QString* error = nullptr);
    // Deletes a certificate with its properties and key file.
    bool removeCertificate(const QByteArray& sha1, QString* error = nullptr);
    bool setFriendlyName(const QByteArray& sha1, const QString& friendlyName, QString* error = nullptr);
    // "file:<path>" or "pkcs11:..."; empty removes the reference.
    bool setKeyReference(const QByteArray& sha1, const QString& reference, QString* error = nullptr);

    // Every CRL (DER).
    QList<QByteArray> crls() const;

    // Names every file certificates() and crls() read, each with what tells one version of it
    // from another (device, inode, size, modification and change times): the same text as long
    // as none of them was added, removed, replaced or rewritten. Opens no file, so a reader that
    // keeps what it read can tell cheaply whether to read again.
    QByteArray filesState() const;
    // Adds a CRL unless one of the same issuer that is as new or newer is present
    // (*alreadyPresent then true and the result false); an older one is replaced.
    bool addCrl(const QByteArray& der, bool* alreadyPresent = nullptr, QString* error = nullptr);
    // The same for a CRL of the issuer certificate issuerDer: refused unless that key signed it,
    // and compared with (or replacing) only the stored CRLs that key signed, so that one another
    // key made in the issuer's name neither holds the issuer's own out nor is pushed out by it.
    bool addCrl(const QByteArray& der, const QByteArray& issuerDer, bool* alreadyPresent = nullptr,
                QString* error = nullptr);

private:
    SystemStore(Location location, const QString& name, const QString& folder, bool readOnly);
    QString propertiesPath(const QString& certificatePath) const;

    Location loc;
    QString storeName;
    QString dir;
    bool readOnly;
};

// Certificates read from a file of one or more PEM certificates or one DER certificate.
QList<QByteArray> readCertificateFile(const QString& path);

}  // namespace Certstore
}  // namespace Platform
