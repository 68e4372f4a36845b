/*
 * Prepares what the XML signature tests run against: a set of test certificates, the user's
 * certificate stores, optionally an NSS database and a PKCS#11 token, and local HTTP and TSA
 * servers. The certificate set is built once into a shared folder, then copied into the folder of
 * a test, where populate fills the stores from it. populate starts the library last, after the
 * environment variables, stores and settings are in place. Those variables and the current
 * directory belong to the whole process and stay changed afterwards. The server classes run Python
 * child processes and end them in their destructors.
 */
#include "XmlSigFixture.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QRegularExpression>

#include "TestEnv.h"
#include "base/Translator.h"
#include "crypto/CertStore.h"
#include "crypto/Certificate.h"
#include "crypto/NSSManager.h"
#include "crypto/Platform.h"
#include "platform/certstore/SystemStore.h"
#include "signing/BrevantaLib.h"

namespace XmlSigFixture {

namespace {

// Bump when the set below changes: a build tree keeps the set it made first.
constexpr const char* pkiVersion = "xmlsig-pki-5";

// Issuers come before the certificates that name them, and a certificate must exist before it is
// revoked. The three roots differ in what populate does with them: root goes into the ROOT store
// with a CRL, quietroot goes there without one, and strayroot is not added to any store, so chains
// from stray and roguetsa end at an unknown root.
void buildPki(NssTestPki::Pki& pki)
{
    pki.makeRoot("root", "XML Test Root", "rsa");
    pki.makeRoot("strayroot", "Stray Root", "ec");
    pki.makeRoot("quietroot", "Quiet Root", "ec");
    pki.issue("root", "rsa", "/CN=XML RSA Signer/O=Zentrel Test/C=SI", "rsa", "leaf", {}, {}, "1000");
    pki.issue("root", "ec", "/CN=XML EC Signer/O=Zentrel Test/C=SI", "ec");
    // Its public value ends in a zero byte, which key values written from byte-reversed numbers lose.
    pki.issue("root", "dsa", "/CN=XML DSA Signer/O=Zentrel Test/C=SI", "dsa-low-zero");
    pki.issue("root", "ec384", "/CN=XML EC384 Signer/O=Zentrel Test/C=SI", "ec384");
    pki.issue("root", "dsa2048", "/CN=XML DSA 2048 Signer/O=Zentrel Test/C=SI", "dsa2048");
    pki.issue("root", "dsatoken", "/CN=XML DSA Token Signer/O=Zentrel Test/C=SI", "dsa");
    // Valid from the start of 2020 to the start of 2021, so its validity has ended.
    pki.issue("root", "expired", "/CN=XML Expired Signer/O=Zentrel Test/C=SI", "ec", "leaf", "20200101000000Z",
              "20210101000000Z");
    pki.issue("root", "revoked", "/CN=XML Revoked Signer/O=Zentrel Test/C=SI", "ec");
    pki.issue("strayroot", "stray", "/CN=XML Stray Signer/O=Zentrel Test/C=SI", "ec");
    pki.issue("quietroot", "quiet", "/CN=XML Quiet Signer/O=Zentrel Test/C=SI", "ec");
    pki.issue("root", "tsa", "/CN=XML Test TSA/O=Zentrel Test/C=SI", "rsa", "tsa", "20200101000000Z");
    pki.issue("strayroot", "roguetsa", "/CN=XML Rogue TSA/O=Zentrel Test/C=SI", "rsa", "tsa", "20200101000000Z");
    pki.issue("root", "server", "/CN=localhost/O=Zentrel Test/C=SI", "ec", "server");
    pki.issue("root", "client", "/CN=XML Client/O=Zentrel Test/C=SI", "ec", "client");
    pki.issue("root", "nss", "/CN=XML NSS Signer/O=Zentrel Test/C=SI", "rsa");
    pki.issue("root", "token", "/CN=XML Token Signer/O=Zentrel Test/C=SI", "rsa");
    pki.issue("root", "nssec", "/CN=XML NSS EC Signer/O=Zentrel Test/C=SI", "ec");
    pki.pkcs12("nss");
    pki.pkcs12("nssec");
    // Recorded in the set itself, so the CRL that populate makes from a copy can list it.
    pki.revoke("root", "revoked");
}

// The set is made once per build tree (under a lock: test programs run in parallel) and
// copied into each test's own folder.
QString cachedPki()
{
    const QString cache = QString(ZENTREL_BINARY_DIR) + "/test-artifacts/" + pkiVersion;
    // The lock file lies in this folder, so the folder must exist before the lock is taken.
    QDir().mkpath(QString(ZENTREL_BINARY_DIR) + "/test-artifacts");
    QLockFile lock(cache + ".lock");
    // Zero turns off the age limit. By default a waiting program could take over a lock older than
    // 30 seconds while its owner is still building the set.
    lock.setStaleLockTime(0);
    lock.lock();
    // The marker is written last, so a folder without it is a build that was cut short; it is
    // removed and built again.
    if (!QFile::exists(cache + "/complete")) {
        QDir(cache).removeRecursively();
        NssTestPki::Pki made(cache);
        buildPki(made);
        TestEnv::writeFile(cache + "/complete", "");
    }
    return cache;
}

// Copies recursively. QFile::copy does not overwrite, so a file already in the target stays as it
// is, and hidden entries are not listed by these filters.
void copyFolder(const QString& from, const QString& to)
{
    QDir().mkpath(to);
    for (const QFileInfo& entry : QDir(from).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString target = to + "/" + entry.fileName();
        if (entry.isDir())
            copyFolder(entry.filePath(), target);
        else
            QFile::copy(entry.filePath(), target);
    }
}

}  // namespace

Pki::Pki() : NssTestPki::Pki(TestEnv::makeDir("pki")) {}

// The SHA-1 of the DER form, the usual certificate thumbprint, as 40 lower-case hex digits.
std::string Pki::sha1(const QString& name)
{
    return QCryptographicHash::hash(der(name), QCryptographicHash::Sha1).toHex().toStdString();
}

void startLibrary()
{
    // Set before instance() is called, so that the path is in place when the library starts.
    catalogPath = QStringLiteral(":/varnook.msg");
    BrevantaLib::instance();
}

void populate(Pki& pki, bool withNss)
{
    // Points the machine store at a test folder, so results do not depend on the certificates of
    // the computer. Child processes inherit the variable.
    qputenv("ZENTREL_MACHINE_CERTSTORE", TestEnv::makeDir("machine-certstore").toLocal8Bit());
    qputenv("ZENTREL_SYSTEM_TRUST_BUNDLE", "");

    // Must come first: the CRL and the store entries below are made from the files in this folder.
    copyFolder(cachedPki(), pki.folder);
    const QString crl = pki.makeCrl("root");

    NssTestPki::addToUserStore(pki, "ROOT", "root", false);
    NssTestPki::addToUserStore(pki, "ROOT", "quietroot", false);
    const QString stores =
        Platform::Certstore::locationRoot(Platform::Certstore::Location::CurrentUser) + "/CurrentUser";
    for (const QString store : {"ROOT", "CA"}) {
        QDir().mkpath(stores + "/" + store);
        // QFile::copy fails when the target exists, so an earlier CRL has to go first or it would
        // stay in use.
        QFile::remove(stores + "/" + store + "/root.crl");
        QFile::copy(crl, stores + "/" + store + "/root.crl");
    }
    // nss, nssec, token and dsatoken are missing here; they are set up only in the withNss part
    // below.
    for (const QString name : {"rsa", "ec", "ec384", "dsa", "expired", "revoked", "stray", "quiet", "client"})
        NssTestPki::addToUserStore(pki, "MY", name, true);

    if (withNss) {
        const QString db = QString::fromStdString(NSSManager::DatabaseFolder());
        NssTestPki::makeDatabase(db);
        NssTestPki::importPkcs12(db, pki.pkcs12("nss"));
        NssTestPki::importPkcs12(db, pki.pkcs12("nssec"));
        // The NSS trust flags cover TLS, e-mail and code signing in that order; C marks a trusted
        // issuer, and T one trusted for client certificates.
        NssTestPki::addCertificate(db, "XML Test Root", pki.cert("root"), "CT,C,C");
        const QString module = NssTestPki::makeSoftHsmToken(pki, "token", "1234");
        // A DSA key beside it (pkcs11-tool writes RSA and EC keys only; softhsm2-util imports DSA).
        NssTestPki::tool("softhsm2-util", {"--import", pki.key("dsatoken"), "--token", "Zentrel Test", "--label",
                                           "dsatoken", "--id", "02", "--pin", "1234"});
        const QString dsaCert = pki.folder + "/dsatoken.hsm.der";
        NssTestPki::tool("openssl", {"x509", "-in", pki.cert("dsatoken"), "-outform", "DER", "-out", dsaCert});
        // The certificate gets the same id, 02, as the key imported above; PKCS#11 programs pair a
        // certificate with its private key by that id.
        NssTestPki::tool("pkcs11-tool", {"--module", module, "--login", "--pin", "1234", "--write-object", dsaCert,
                                         "--type", "cert", "--id", "02", "--label", "dsatoken"});
        const QString ini = TestEnv::makeDir("inidir");
        TestEnv::writeFile(ini + "/zentrel.ini",
                           QString("[pkcs11Modules]\nHSM=%1\n[pkcs11]\nhsmPassword=1234\n").arg(module).toUtf8());
        // The settings are read from the current directory, so this has to happen before the
        // library starts.
        QDir::setCurrent(ini);
    }
    startLibrary();
}

// Returns the first certificate whose display name equals commonName exactly, or null when the
// store does not open or holds none. The store is handed back through the parameter so that it
// outlives the call; keep it as long as the certificate is used.
Crypto::Certificate* storeCertificate(const std::string& commonName, std::unique_ptr<Crypto::CertStore>& store)
{
    store.reset(BrevantaLib::platform(1)->CreateCertStore());
    if (!store->Open(0))
        return nullptr;
    store->checkValidity = false;
    for (Crypto::Certificate* c = store->First(); c; c = store->Next())
        if (c->GetDisplayName() == commonName)
            return c;
    return nullptr;
}

// Two lower-case digits for each byte: the bytes 0A FF give "0aff".
std::string hex(const std::string& bytes)
{
    return QByteArray::fromStdString(bytes).toHex().toStdString();
}

}  // namespace XmlSigFixture

namespace XmlSigFixture {

HttpFolder::HttpFolder(const QString& folder) : process(std::make_unique<QProcess>())
{
    // Python's server logs its requests to stderr, so the channels are merged to get them in the
    // same stream as the announcement.
    process->setProcessChannelMode(QProcess::MergedChannels);
    // Port 0 lets the system pick a free port, which is then read from the announcement. Without
    // -u Python would buffer that line in the pipe.
    process->start("python3", {"-u", "-m", "http.server", "--bind", "127.0.0.1", "--directory", folder, "0"});
    if (!process->waitForStarted(10000))
        return;
    port = TestEnv::announcedPort(*process, TestEnv::httpServerAnnouncement, &logged);
    up = port != 0;
}

// Returns all requests since the start, not only new ones, because logged keeps growing. The wait
// of up to 300 ms lets output still on its way arrive.
QStringList HttpFolder::requests()
{
    process->waitForReadyRead(300);
    logged += process->readAll();
    QStringList lines;
    const QRegularExpression request("\"([A-Z]+ [^\"]*)\"");
    // Takes the quoted part of a log line: "GET /root.crl HTTP/1.1" 200 gives GET /root.crl
    // HTTP/1.1.
    for (auto match = request.globalMatch(QString::fromUtf8(logged)); match.hasNext();)
        lines << match.next().captured(1);
    return lines;
}

HttpFolder::~HttpFolder()
{
    if (process->state() != QProcess::NotRunning) {
        process->kill();
        process->waitForFinished(5000);
    }
}

QString HttpFolder::url(const QString& name) const
{
    return QString("http://127.0.0.1:%1/%2").arg(port).arg(name);
}

}  // namespace XmlSigFixture

namespace XmlSigFixture {

XmlTsaSimulator::XmlTsaSimulator(Pki& pki, bool tls, const QString& script) : process(std::make_unique<QProcess>())
{
    port = TestEnv::freePort();
    // The port in the name keeps the logs of simulators on different ports apart.
    log = TestEnv::root() + QString("/xml-tsa-%1.log").arg(port);
    QStringList args = {QString(ZENTREL_SOURCE_DIR) + "/tools/" + script,
                        "--port",
                        QString::number(port),
                        "--key",
                        pki.key("tsa"),
                        "--cert",
                        pki.cert("tsa"),
                        "--untrusted-key",
                        pki.key("roguetsa"),
                        "--untrusted-cert",
                        pki.cert("roguetsa"),
                        "--log",
                        log};
    if (tls)
        args << "--tls-cert" << pki.cert("server") << "--tls-key" << pki.key("server") << "--client-ca"
             << pki.cert("root");
    scheme = tls ? "https" : "http";
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->start("python3", args);
    // Waits for a whole line or the end of the process, so a script that fails at once does not
    // use up the 15 seconds. Only a first line starting with "ready" counts; an error message,
    // merged into the same stream, leaves up false.
    up = process->waitForStarted(10000) &&
         TestEnv::waitFor([this] { return process->canReadLine() || process->state() != QProcess::Running; }, 15000) &&
         process->readLine().startsWith("ready");
}

XmlTsaSimulator::~XmlTsaSimulator()
{
    if (process->state() != QProcess::NotRunning) {
        process->kill();
        process->waitForFinished(5000);
    }
}

QString XmlTsaSimulator::url(const QString& mode) const
{
    return QString("%1://127.0.0.1:%2/%3").arg(scheme).arg(port).arg(mode);
}

QStringList XmlTsaSimulator::requests() const
{
    // Skipping empty parts drops the one after the final line break, so two logged lines give two
    // entries.
    return QString::fromUtf8(TestEnv::readFile(log)).split('\n', Qt::SkipEmptyParts);
}

}  // namespace XmlSigFixture
