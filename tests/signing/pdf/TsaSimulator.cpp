/*
 * Sets up a time-stamping authority that tests can query over loopback. The constructor does all
 * the work in a fixed order: it makes the certificates, puts the root where the user's trust store
 * looks, allows the loopback host, and then starts the Python script as a peer process on a free
 * port. The script gets its keys, certificates and log path as arguments, so these files must
 * exist before it starts. url() builds addresses from the peer's port, and queries() reads the log
 * that the script writes.
 */
#include "TsaSimulator.h"

#include <QDir>
#include <QFile>

#include "TestEnv.h"
#include "platform/certstore/SystemStore.h"
#include "signing/TrustLists.h"

TsaSimulator::TsaSimulator(const QString& keyType, int extraCertificates) : pki(TestEnv::makeDir("tsa"))
{
    pki.makeRoot("tsaroot", "/CN=TSA Root/O=Zentrel Test", "rsa");
    // The larger key is generated first, then requested and signed in separate openssl calls, with
    // the same v3_tsa extensions that the other branch passes to issue.
    if (keyType == "rsa4096") {
        pki.openssl({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:4096", "-out", pki.keyPath("tsa")});
        const QString csr = pki.folder() + "/tsa.csr";
        pki.openssl({"req", "-new", "-key", pki.keyPath("tsa"), "-subj", "/CN=Test TSA/O=Zentrel Test", "-config",
                     pki.folder() + "/ca-tsaroot/ca.cnf", "-out", csr});
        pki.openssl({"ca", "-batch", "-config", pki.folder() + "/ca-tsaroot/ca.cnf", "-cert", pki.certPath("tsaroot"),
                     "-keyfile", pki.keyPath("tsaroot"), "-extensions", "v3_tsa", "-notext", "-in", csr, "-out",
                     pki.certPath("tsa")});
    } else {
        pki.issue("tsaroot", "tsa", "/CN=Test TSA/O=Zentrel Test", "rsa", "v3_tsa");
    }
    // Self-signed with the v3_tsa extensions too, so it differs from the authority's certificate
    // in trust and not in its extensions.
    pki.makeRoot("untrusted", "/CN=Rogue TSA", "rsa", "v3_tsa");
    rootPath = pki.certPath("tsaroot");
    // Distinct certificates (a token carries each once), made large by a long comment.
    QByteArray extra;
    for (int i = 0; i < extraCertificates; ++i) {
        const QString name = pki.folder() + "/extra" + QString::number(i);
        pki.openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                     name + ".key", "-out", name + ".pem", "-subj", "/CN=Extra " + QString::number(i), "-days", "30",
                     "-addext", "nsComment=" + QString(3000, 'x')});
        extra += TestEnv::readFile(name + ".pem");
    }
    if (!extra.isEmpty())
        TestEnv::writeFile(pki.folder() + "/extra.pem", extra);

    using namespace Platform::Certstore;
    const QString store = locationRoot(Location::CurrentUser) + "/CurrentUser/ROOT";
    QDir().mkpath(store);
    // QFile::copy does not overwrite. A tsaroot.cer left by an earlier simulator would stay in
    // place, and the store would then hold a root that did not issue this authority's certificate.
    QFile::remove(store + "/tsaroot.cer");
    QFile::copy(rootPath, store + "/tsaroot.cer");
    addAllowedTsaHost("127.0.0.1");

    NetPeers::clearProxyEnvironment();
    log = pki.folder() + "/queries.log";
    const quint16 port = TestEnv::freePort();
    QStringList args = {QStringLiteral(ZENTREL_SOURCE_DIR "/tools/rfc3161-tsa.py"),
                        "--port",
                        QString::number(port),
                        "--key",
                        pki.keyPath("tsa"),
                        "--cert",
                        pki.certPath("tsa"),
                        "--untrusted-key",
                        pki.keyPath("untrusted"),
                        "--untrusted-cert",
                        pki.certPath("untrusted"),
                        "--log",
                        log};
    if (!extra.isEmpty())
        args << "--extra-certs" << pki.folder() + "/extra.pem";
    started = peer.start("python3", args, port);
}

QString TsaSimulator::url(const QString& answer) const
{
    return "http://127.0.0.1:" + QString::number(peer.port()) + "/" + answer;
}

int TsaSimulator::queries() const
{
    return QString::fromUtf8(TestEnv::readFile(log)).count('\n');
}
