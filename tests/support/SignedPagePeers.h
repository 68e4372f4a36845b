#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>

#include "TestEnv.h"

// What signed pages are checked against in tests: a TLS file server on loopback, a test CA the
// process trusts with a server certificate it issued, a self-signed server certificate nobody
// trusts, and signing keys whose ".sig" files openssl makes as page makers do.
namespace SignedPagePeers {

inline void openssl(const QStringList& args)
{
    QByteArray err;
    ASSERT_EQ(TestEnv::run("openssl", args, nullptr, 60000, &err), 0)
        << args.join(' ').toStdString() << ": " << err.toStdString();
}

// A TLS server on 127.0.0.1 serving folder with cert and key (tests/support/tls_file_server.py).
class TlsServer {
public:
    TlsServer(const QString& folder, const QString& cert, const QString& key)
    {
        process.start("python3", {ZENTREL_SOURCE_DIR "/tests/support/tls_file_server.py", folder, cert, key});
        EXPECT_TRUE(process.waitForStarted(10000));
        port = TestEnv::announcedPort(process, "listening on port (\\d+) ");
        EXPECT_NE(port, 0) << process.readAllStandardError().toStdString();
    }
    ~TlsServer()
    {
        process.kill();
        process.waitForFinished();
    }
    TlsServer(const TlsServer&) = delete;
    TlsServer& operator=(const TlsServer&) = delete;
    QString url(const QString& path) const { return QString("https://127.0.0.1:%1/%2").arg(port).arg(path); }

private:
    QProcess process;
    quint16 port = 0;
};

// Makes in dir: ca.pem/ca.key (trusted by this process from now on), server.pem/server.key
// (issued by the CA for 127.0.0.1 and localhost), self.pem/self.key (self-signed, untrusted) and
// a self-signed key pair <name>.pem/<name>.key for each signer. The first signer is the
// deployment's data-signature certificate, in a zentrel.ini of the current folder.
inline void makePki(const QString& dir, const QStringList& signers)
{
    openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=Test CA", "-days", "30", "-keyout",
             dir + "/ca.key", "-out", dir + "/ca.pem", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
             "keyUsage=critical,keyCertSign,cRLSign"});
    openssl({"req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout", dir + "/server.key", "-out",
             dir + "/server.csr"});
    TestEnv::writeFile(dir + "/server.ext", "subjectAltName=IP:127.0.0.1,DNS:localhost\nextendedKeyUsage=serverAuth\n");
    openssl({"x509", "-req", "-in", dir + "/server.csr", "-CA", dir + "/ca.pem", "-CAkey", dir + "/ca.key",
             "-CAcreateserial", "-days", "30", "-extfile", dir + "/server.ext", "-out", dir + "/server.pem"});
    openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-days", "30", "-addext",
             "subjectAltName=IP:127.0.0.1", "-keyout", dir + "/self.key", "-out", dir + "/self.pem"});
    for (const QString& name : signers)
        openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=" + name, "-days", "30", "-keyout",
                 dir + "/" + name + ".key", "-out", dir + "/" + name + ".pem"});

    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(QSslCertificate::fromPath(dir + "/ca.pem"));
    QSslConfiguration::setDefaultConfiguration(tls);

    const QString ini = TestEnv::makeDir(QDir(dir).dirName() + "-ini");
    TestEnv::writeFile(ini + "/zentrel.ini",
                       QString("[signing]\ndataSignatureCertificate=%1/%2.pem\n").arg(dir, signers.value(0)).toUtf8());
    QDir::setCurrent(ini);
}

// Writes file's ".sig" as openssl makes it: the binary signature by signer's key in dir, Base64
// encoded (with line breaks).
inline void sign(const QString& file, const QString& digest, const QString& dir, const QString& signer)
{
    openssl({"dgst", "-" + digest, "-sign", dir + "/" + signer + ".key", "-out", dir + "/signature.bin", file});
    openssl({"base64", "-in", dir + "/signature.bin", "-out", file + ".sig"});
}

}  // namespace SignedPagePeers
