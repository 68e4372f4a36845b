#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// A small PKI made with the openssl command line for one test process: CAs kept as
// `openssl ca` folders, certificates and keys as PEM files, CRLs as DER.
class TestPki {
public:
    explicit TestPki(const QString& folder);

    // A self-signed CA ("rsa" or "ec" key); extensions from the section named.
    QString makeRoot(const QString& name, const QString& subject, const QString& keyType = "rsa",
                     const QString& extensions = "v3_ca");
    // A certificate issued by ca; start and end in openssl's YYMMDDHHMMSSZ form (empty:
    // now and now + 1 year).
    QString issue(const QString& ca, const QString& name, const QString& subject, const QString& keyType = "ec",
                  const QString& extensions = "v3_leaf", const QString& start = QString(),
                  const QString& end = QString());
    void revoke(const QString& ca, const QString& name);
    // Adds an extensions section to the configuration ca issues with (lines in openssl's form).
    void addExtensions(const QString& ca, const QString& section, const QString& lines);
    // The CA's current CRL (DER).
    QByteArray crl(const QString& ca);

    QString certPath(const QString& name) const { return dir + "/" + name + ".pem"; }
    QString keyPath(const QString& name) const { return dir + "/" + name + ".key"; }
    QByteArray der(const QString& name) const;
    QString folder() const { return dir; }

    // Runs openssl; fails the current test on a non-zero exit.
    QByteArray openssl(const QStringList& args, int* exitCode = nullptr, QByteArray* err = nullptr) const;

private:
    void makeKey(const QString& name, const QString& keyType);
    void makeCaFolder(const QString& name);
    QString dir;
};
