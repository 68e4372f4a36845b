#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <string>

// Certificates made with openssl for one test process, put where the library finds them:
// the current user's folder stores ("MY", "ROOT"), the program's own NSS database and a
// Firefox profile database (a second NSS token), made with certutil and pk12util.
//
//   root   "Zentrel Test Root" CA, in ROOT
//   other  "Other CA" (O=Other Org), in ROOT
//   alice  Alice Signer: digitalSignature + nonRepudiation, serial 9a0b1c2d3e, key; in MY
//          and in the NSS database (the same certificate on two platforms)
//   bob    Bob Crypt: keyEncipherment + dataEncipherment, no key; in MY
//   old    Old Signer: expired in 2021, key; in MY
//   dave   Dave Other, issued by "Other CA", valid until 2035-01-02 03:04 UTC, key; in MY
//   carol  Carol Nss: digitalSignature; in both NSS databases
namespace LibFixture {

// Runs a tool; a failure fails the current test (with the tool's output). Returns stdout.
QByteArray tool(const QString& program, const QStringList& args);

class Pki {
public:
    Pki();

    QString folder;
    QString cert(const QString& name) const { return folder + "/" + name + ".pem"; }
    QString key(const QString& name) const { return folder + "/" + name + ".key"; }
    QByteArray der(const QString& name) const;

    // The SHA-1 thumbprint as `openssl x509 -fingerprint` prints it, rewritten to the
    // library's form (lowercase pairs separated by blanks).
    std::string sha1(const QString& name) const;

    // "<name>.p12" with an empty password.
    QString pkcs12(const QString& name) const;

    // Makes a self-signed CA or issues a certificate by issuer through `openssl ca`.
    void makeRoot(const QString& name, const QString& subject);
    void issue(const QString& issuer, const QString& name, const QString& subject, const QString& keyUsage,
               const QString& serialHex, const QString& startDate, const QString& endDate);
};

// Builds the whole set above (the library must not have been constructed yet).
// withNss false leaves the NSS databases out.
void populate(Pki& pki, bool withNss = true);

// Adds name's certificate to the user's store (and its key file when withKey).
void addToUserStore(const Pki& pki, const QString& store, const QString& name, bool withKey);

// An empty-password SQL NSS database in folder with the given PKCS#12 files imported.
void makeNssDatabase(const QString& folder, const Pki& pki, const QStringList& names);

// A Firefox profile root with profiles.ini naming one profile folder; returns the folder.
QString makeFirefoxProfile();

// Writes zentrel.ini into a fresh folder and makes that the current folder, so that the
// library reads it.
void useIni(const QByteArray& text);

}  // namespace LibFixture
