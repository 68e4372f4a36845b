#pragma once

#include <QString>
#include <QStringList>

// Test material made with the real tools: certificates by openssl (its "ca" command, so
// that validity dates and serials can be chosen), NSS databases by certutil, pk12util and
// crlutil, PKCS#11 tokens by softhsm2-util and pkcs11-tool.
namespace NssTestPki {

// Runs a tool; a failure fails the current test with the tool's output. Returns stdout.
QByteArray tool(const QString& program, const QStringList& args);

// A folder of keys and certificates. Every certificate is issued by a named CA of the same
// folder (or is self-signed).
class Pki {
public:
    explicit Pki(const QString& folder);

    // A self-signed CA certificate "<name>.pem" with key "<name>.key".
    void makeRoot(const QString& name, const QString& commonName, const QString& keyType = "rsa");

    // Issues "<name>.pem" ("<name>.key") by CA issuer. keyType "rsa", "ec" (P-256), "ec384"
    // (P-384), "dsa" (1024 bits, 160-bit Q), "dsa-low-zero" (the same, with a public value whose
    // lowest byte is zero) or "dsa2048" (2048 bits, 256-bit Q); extensions one of "leaf", "ca", "plain" (no key
    // usage), "tsa" (time stamping), "server" (TLS server for localhost and 127.0.0.1), "client"
    // (TLS client); dates as openssl wants them ("YYYYMMDDHHMMSSZ", empty: from yesterday for
    // ten years); serial in hex.
    void issue(const QString& issuer, const QString& name, const QString& subject, const QString& keyType = "rsa",
               const QString& extensions = "leaf", const QString& startDate = QString(),
               const QString& endDate = QString(), const QString& serialHex = QString());

    // Revokes name's certificate (openssl "ca -revoke") and writes issuer's CRL in DER to
    // "<issuer>.crl"; returns its path.
    void revoke(const QString& issuer, const QString& name);
    QString makeCrl(const QString& issuer, const QString& nextUpdateHours = "24");

    // "<name>.p12" with password "p12pass" and friendly name name; returns its path.
    QString pkcs12(const QString& name);

    QString cert(const QString& name) const { return folder + "/" + name + ".pem"; }
    QString certDer(const QString& name);
    QString key(const QString& name) const { return folder + "/" + name + ".key"; }
    QByteArray der(const QString& name);

    QString folder;

private:
    QString caFolder(const QString& issuer);
    QString config(const QString& issuer);
};

// Copies name's certificate ("<name>.cer") and, withKey, its key ("<name>.key") into the
// user's folder store of that name (e.g. "MY", "ROOT", "ADDRESSBOOK").
void addToUserStore(const Pki& pki, const QString& store, const QString& name, bool withKey);

// An SQL NSS database in folder: empty password when password is empty.
void makeDatabase(const QString& folder, const QString& password = QString());
// pk12util import of a PKCS#12 file made by Pki::pkcs12.
void importPkcs12(const QString& folder, const QString& p12, const QString& password = QString());
// certutil -A of a PEM certificate with trust flags (e.g. "C,C,C", ",,").
void addCertificate(const QString& folder, const QString& nickname, const QString& pem, const QString& trust,
                    const QString& password = QString());
// crlutil import of a DER CRL.
void importCrl(const QString& folder, const QString& crlDer, const QString& password = QString());

// Writes $ZENTREL_TEST_ROOT/softhsm2.conf with a private token folder and creates a token
// with the given PIN holding name's key and certificate (object id 01). Returns the module.
QString makeSoftHsmToken(const Pki& pki, const QString& name, const QString& pin);

QString softHsmModule();

// openssl pkeyutl -verify of signature over digest with name's public key.
bool opensslVerifies(const Pki& pki, const QString& name, const QByteArray& digest, const QByteArray& signature,
                     const QString& digestName);

}  // namespace NssTestPki
