#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>
#include <string>

#include "NssTestPki.h"

class QProcess;

namespace Crypto {
class Certificate;
class CertStore;
}  // namespace Crypto

// Certificates for the XML tests, made with openssl and put where the signing library finds
// them before it starts:
//
//   root       "XML Test Root" (RSA), in the user's ROOT store; its CRL in ROOT and CA
//   rsa        "XML RSA Signer" (RSA 2048, serial 0x1000), key; in MY
//   ec         "XML EC Signer" (P-256), key; in MY
//   dsa        "XML DSA Signer" (DSA 1024, public value ending in a zero byte), key; in MY
//   ec384      "XML EC384 Signer" (P-384), key; in MY
//   dsa2048    "XML DSA 2048 Signer" (DSA 2048 with a 256-bit Q), key; in no store
//   expired    "XML Expired Signer", ran out in 2021, key; in MY
//   revoked    "XML Revoked Signer", revoked in root's CRL, key; in MY
//   stray      "XML Stray Signer", issued by "Stray Root" (not trusted), key; in MY
//   quiet      "XML Quiet Signer", issued by "Quiet Root" (trusted, publishes no CRL), key; in MY
//   tsa        "XML Test TSA" by root, extended key usage timeStamping, valid from 2020
//   roguetsa   "XML Rogue TSA" by "Stray Root" (not trusted), timeStamping
//   server     "localhost" by root, TLS server for localhost and 127.0.0.1
//   client     "XML Client" by root, TLS client, key; in MY
//   nss        "XML NSS Signer": only in the program's NSS database
//   nssec      "XML NSS EC Signer" (P-256): only in the program's NSS database
//   token      "XML Token Signer": only on a softhsm2 token that NSS loads as module "HSM"
//   dsatoken   "XML DSA Token Signer" (DSA 1024): only on that token
namespace XmlSigFixture {

struct Pki : NssTestPki::Pki {
    Pki();
    // SHA-1 thumbprint of name's certificate as lowercase hexadecimal without separators.
    std::string sha1(const QString& name);
};

// Starts the signing library (with the program's message catalogue) as it is.
void startLibrary();

// Builds the set above and starts the library (it must not have started yet). withNss false
// leaves the NSS database and the token out.
void populate(Pki& pki, bool withNss = true);

// The certificate of the user's MY store (platform 1) with that subject CN; the store that
// owns it comes back in store.
Crypto::Certificate* storeCertificate(const std::string& commonName, std::unique_ptr<Crypto::CertStore>& store);

// Lowercase hexadecimal of bytes.
std::string hex(const std::string& bytes);

// python3's http.server serving a folder on 127.0.0.1 (free port) for the test's lifetime.
class HttpFolder {
public:
    explicit HttpFolder(const QString& folder);
    ~HttpFolder();
    HttpFolder(const HttpFolder&) = delete;
    HttpFolder& operator=(const HttpFolder&) = delete;

    bool running() const { return up; }
    QString url(const QString& name) const;
    // The request lines the server logged so far ("GET /x HTTP/1.1", ...).
    QStringList requests();

private:
    std::unique_ptr<QProcess> process;
    QByteArray logged;
    quint16 port = 0;
    bool up = false;
};

// A simulated time-stamping service on 127.0.0.1 (free port) signing with the pki's "tsa"
// (and "roguetsa" for the untrusted mode): tools/xml-tsa-sim.py (XML protocol; with tls,
// https that requires a client certificate issued by root) or tools/rfc3161-tsa.py.
// Requests are logged; requests() reads them back.
class XmlTsaSimulator {
public:
    XmlTsaSimulator(Pki& pki, bool tls = false, const QString& script = "xml-tsa-sim.py");
    ~XmlTsaSimulator();
    XmlTsaSimulator(const XmlTsaSimulator&) = delete;
    XmlTsaSimulator& operator=(const XmlTsaSimulator&) = delete;

    bool running() const { return up; }
    // The service URL of a mode ("granted", "refused", ...).
    QString url(const QString& mode) const;
    QStringList requests() const;

private:
    std::unique_ptr<QProcess> process;
    quint16 port = 0;
    QString scheme;
    QString log;
    bool up = false;
};

}  // namespace XmlSigFixture
