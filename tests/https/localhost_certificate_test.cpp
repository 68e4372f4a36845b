// The localhost root and server certificates: contents, files, the validity rule, and
// renewal with installation into the user's Root store.
#include <sys/stat.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include "HttpsFixture.h"
#include "base/Settings.h"
#include "host/CertificateInstallation.h"
#include "platform/certstore/SystemStore.h"

namespace {

using Platform::Certstore::Location;
using Platform::Certstore::SystemStore;

class LocalhostCertificate : public HttpsTest {};

QByteArray filesKeys(const QString& folder, const QByteArray& more = QByteArray())
{
    const QByteArray f = folder.toUtf8();
    return "sslKeyFile=" + f + "/key.pem\nsslCertFile=" + f + "/server.crt\nsslRootFile=" + f +
           "/root.crt\nsslRootFileCER=" + f + "/root.cer\n" + more;
}

TEST_F(LocalhostCertificate, MadeWithTheirExtensionsPositiveRandomSerialsAndAPrivateKeyFile)
{
    const QString folder = TestEnv::makeDir("certs");
    std::unique_ptr<AppUtils> app = makeAppUtils(filesKeys(folder));
    ASSERT_TRUE(app->createCertificates());

    // Exactly the four files: the root's private key is written nowhere.
    QStringList files = QDir(folder).entryList(QDir::Files, QDir::Name);
    EXPECT_EQ(files, (QStringList{"key.pem", "root.cer", "root.crt", "server.crt"}));

    const QString root = certificateText(folder + "/root.crt");
    EXPECT_TRUE(root.contains("Issuer: C = SI, O = TORVEX d.o.o., CN = TORVEX Zentrel")) << qPrintable(root);
    EXPECT_TRUE(root.contains("Subject: C = SI, O = TORVEX d.o.o., CN = TORVEX Zentrel"));
    EXPECT_TRUE(root.contains(QRegularExpression("X509v3 Basic Constraints: critical\\s+CA:TRUE")));
    EXPECT_TRUE(root.contains("Version: 3"));
    EXPECT_TRUE(root.contains("sha256WithRSAEncryption"));
    EXPECT_TRUE(root.contains("Public-Key: (2048 bit)"));
    EXPECT_TRUE(root.contains("Exponent: 65537"));
    // The DER file holds the same root.
    EXPECT_EQ(certificateText(folder + "/root.cer", "DER"), root);

    const QString server = certificateText(folder + "/server.crt");
    EXPECT_TRUE(server.contains("Issuer: C = SI, O = TORVEX d.o.o., CN = TORVEX Zentrel")) << qPrintable(server);
    EXPECT_TRUE(server.contains("Subject: C = SI, O = TORVEX d.o.o., CN = zentrel localhost"));
    const QStringList expected = {
        "X509v3 Key Usage: \\s+Digital Signature, Key Encipherment",
        "Netscape SSL Server Name: \\s+DNS:localhost",
        "X509v3 Basic Constraints: critical\\s+CA:FALSE",
        "Netscape Cert Type: \\s+SSL Server",
        "X509v3 Extended Key Usage: critical\\s+TLS Web Server Authentication",
        "X509v3 Subject Alternative Name: \\s+DNS:localhost",
    };
    int previous = -1;
    for (const QString& pattern : expected) {
        const int at = server.indexOf(QRegularExpression(pattern));
        EXPECT_GT(at, previous) << qPrintable(pattern);  // present, in this order
        previous = at;
    }
    EXPECT_EQ(TestEnv::run("openssl", {"verify", "-CAfile", folder + "/root.crt", "-purpose", "sslserver",
                                       folder + "/server.crt"}),
              0);

    // Serials: positive (no leading bit set in DER), at least 64 bits, different each time.
    for (const QString& file : {folder + "/root.crt", folder + "/server.crt"}) {
        const QString serial = serialOf(file);
        EXPECT_GE(serial.size(), 16) << qPrintable(serial);
        bool ok = false;
        EXPECT_LT(serial.left(1).toInt(&ok, 16), 8) << qPrintable(serial);
    }
    EXPECT_NE(serialOf(folder + "/root.crt"), serialOf(folder + "/server.crt"));

    // The key: unencrypted PKCS #8 PEM readable by its owner only; it matches the certificate.
    const QByteArray key = TestEnv::readFile(folder + "/key.pem");
    EXPECT_TRUE(key.startsWith("-----BEGIN PRIVATE KEY-----"));
    struct stat info {};
    ASSERT_EQ(stat(QFile::encodeName(folder + "/key.pem").constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    QByteArray certModulus, keyModulus;
    TestEnv::run("openssl", {"x509", "-in", folder + "/server.crt", "-noout", "-modulus"}, &certModulus);
    TestEnv::run("openssl", {"rsa", "-in", folder + "/key.pem", "-noout", "-modulus"}, &keyModulus);
    EXPECT_EQ(certModulus, keyModulus);

    // A renewal replaces all of them; a key file that was readable by others becomes private.
    QFile::setPermissions(folder + "/key.pem", QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
    const QString oldRoot = serialOf(folder + "/root.crt");
    ASSERT_TRUE(app->createCertificates());
    EXPECT_NE(serialOf(folder + "/root.crt"), oldRoot);
    ASSERT_EQ(stat(QFile::encodeName(folder + "/key.pem").constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// Certificate files that cannot be stored fail the renewal with their reason. The earlier
// server certificate and key stay as they were, together: neither is replaced without the
// other. Nothing is installed from a renewal that failed.
TEST_F(LocalhostCertificate, FilesThatCannotBeStoredFailTheRenewal)
{
    const QString folder = TestEnv::makeDir("unstorable");
    ASSERT_TRUE(makeAppUtils(filesKeys(folder))->createCertificates());
    const QByteArray key = TestEnv::readFile(folder + "/key.pem");
    const QByteArray server = TestEnv::readFile(folder + "/server.crt");
    const QString elsewhere = TestEnv::writeFile(folder + "/elsewhere.pem", "not a key");
    ASSERT_TRUE(QFile::link(elsewhere, folder + "/link.pem"));
    const QString file = TestEnv::writeFile(folder + "/file", "a file, not a folder");
    ASSERT_TRUE(QDir().mkpath(folder + "/folder.crt"));
    const QByteArray f = folder.toUtf8();

    const struct {
        const char* name;
        QByteArray keys;     // group "listener"
        const char* reason;  // part of certificateFailure()
    } cases[] = {
        {"key name is a symbolic link",
         "sslKeyFile=" + f + "/link.pem\nsslCertFile=" + f + "/server.crt\nsslRootFile=" + f +
             "/root.crt\nsslRootFileCER=" + f + "/root.cer\n",
         "symbolic link"},
        {"key folder is a file",
         "sslKeyFile=" + f + "/file/key.pem\nsslCertFile=" + f + "/server.crt\nsslRootFile=" + f +
             "/root.crt\nsslRootFileCER=" + f + "/root.cer\n",
         "/file/key.pem: Not a directory"},
        {"certificate folder is a file",
         "sslKeyFile=" + f + "/key.pem\nsslCertFile=" + f + "/file/server.crt\nsslRootFile=" + f +
             "/root.crt\nsslRootFileCER=" + f + "/root.cer\n",
         "/file/server.crt: Not a directory"},
        // Written in full beside its name, the certificate cannot take it: the key written with
        // it goes back to the earlier one.
        {"certificate name is a folder",
         "sslKeyFile=" + f + "/key.pem\nsslCertFile=" + f + "/folder.crt\nsslRootFile=" + f +
             "/root.crt\nsslRootFileCER=" + f + "/root.cer\n",
         "/folder.crt: Is a directory"},
        {"root folder is a file",
         "sslKeyFile=" + f + "/key.pem\nsslCertFile=" + f + "/server.crt\nsslRootFile=" + f +
             "/file/root.crt\nsslRootFileCER=" + f + "/root.cer\n",
         "/file/root.crt: Not a directory"},
    };
    for (const auto& c : cases) {
        std::unique_ptr<AppUtils> app = makeAppUtils(c.keys);
        EXPECT_FALSE(app->createCertificates()) << c.name;
        EXPECT_TRUE(app->certificateFailure().contains(c.reason))
            << c.name << ": " << qPrintable(app->certificateFailure());
        EXPECT_EQ(TestEnv::readFile(folder + "/key.pem"), key) << c.name;
        EXPECT_EQ(TestEnv::readFile(folder + "/server.crt"), server) << c.name;
        EXPECT_EQ(TestEnv::readFile(elsewhere), "not a key") << c.name;
        EXPECT_EQ(TestEnv::readFile(file), "a file, not a folder") << c.name;
        EXPECT_TRUE(QDir(folder).entryList(QDir::Files | QDir::Hidden).filter(QRegularExpression("^\\.")).isEmpty())
            << c.name;
    }

    // The renewal of an expired certificate stops there: it reports failure and installs no root.
    writeTestCertificate(folder + "/expired.crt", -800 * 86400L, -86400, "zentrel localhost");
    std::unique_ptr<AppUtils> app =
        makeAppUtils("sslKeyFile=" + f + "/link.pem\nsslCertFile=" + f + "/expired.crt\nsslRootFile=" + f +
                     "/root2.crt\nsslRootFileCER=" + f + "/root2.cer\n");
    {
        BoxCloser boxes;
        EXPECT_FALSE(app->installSystemCert());
    }
    EXPECT_TRUE(app->certificateFailure().contains("symbolic link")) << qPrintable(app->certificateFailure());
    auto store = SystemStore::open(Location::CurrentUser, "ROOT", true);
    ASSERT_TRUE(store);
    EXPECT_TRUE(store->certificates().empty());
}

TEST_F(LocalhostCertificate, ValidityRule)
{
    const long day = 86400;
    struct Case {
        const char* name;
        long notBefore, notAfter;
        const char* commonName;
        QByteArray duration;  // certDuration; empty: the default
        bool valid;
    } cases[] = {
        {"fresh 730 days", -60, 730 * day - 60, "zentrel localhost", "", true},
        {"fresh 365 days", -60, 365 * day, "zentrel localhost", "", true},
        {"730 days with a shorter duration", -60, 730 * day - 60, "zentrel localhost", "31536000", false},
        {"365 days with a longer duration", -60, 365 * day, "zentrel localhost", "126144000", true},
        {"12 days left", -700 * day, 12 * day, "zentrel localhost", "", true},
        {"10 days left", -700 * day, 10 * day, "zentrel localhost", "", false},
        {"expired", -800 * day, -day, "zentrel localhost", "", false},
        {"not yet in force", day, 300 * day, "zentrel localhost", "", false},
        {"bare localhost", -60, 300 * day, "localhost", "", false},
        {"duration 0", -60, 300 * day, "zentrel localhost", "0", false},
        {"duration not a number", -60, 300 * day, "zentrel localhost", "abc", false},
    };
    const QString folder = TestEnv::makeDir("validity");
    for (const Case& c : cases) {
        writeTestCertificate(folder + "/server.crt", c.notBefore, c.notAfter, c.commonName);
        const QByteArray duration = c.duration.isEmpty() ? QByteArray() : "certDuration=" + c.duration + "\n";
        EXPECT_EQ(makeAppUtils(filesKeys(folder, duration))->isCertificateValid(), c.valid) << c.name;
    }
    TestEnv::writeFile(folder + "/server.crt", "not a certificate");
    EXPECT_FALSE(makeAppUtils(filesKeys(folder))->isCertificateValid()) << "garbage";
    QFile::remove(folder + "/server.crt");
    EXPECT_FALSE(makeAppUtils(filesKeys(folder))->isCertificateValid()) << "missing";
}

TEST_F(LocalhostCertificate, DefaultsResolveIntoTheApplicationDataFolderOrBesideTheProgram)
{
    std::unique_ptr<AppUtils> user = makeAppUtils();
    EXPECT_EQ(user->certificateFile(), writableDataLocation() + "/Varnook.crt");
    EXPECT_EQ(user->keyFile(), writableDataLocation() + "/Varnook.pem");
    EXPECT_EQ(user->rootFile(), writableDataLocation() + "/VarnookRoot.crt");
    EXPECT_EQ(user->rootFileDer(), writableDataLocation() + "/VarnookRoot.cer");
    EXPECT_EQ(user->duration(), 63072000);
    EXPECT_FALSE(user->systemCertStore());

    std::unique_ptr<AppUtils> machine = makeAppUtils(
        "useSystemCertStore=true\nsslCertFile=sub/x.crt\n"
        "sslKeyFile=/abs/x.pem\n");
    const QString crt = QDir::cleanPath(QCoreApplication::applicationDirPath() + "/../crt");
    EXPECT_EQ(machine->certificateFile(), crt + "/sub/x.crt");
    EXPECT_TRUE(QFileInfo(crt + "/sub").isDir());
    EXPECT_EQ(machine->keyFile(), "/abs/x.pem");
    QDir(crt + "/sub").removeRecursively();
}

TEST_F(LocalhostCertificate, RenewedWhenInvalidAndItsRootReplacesTheOldOneInTheUserRootStore)
{
    const QString folder = TestEnv::makeDir("renew");
    std::unique_ptr<AppUtils> app = makeAppUtils(filesKeys(folder));

    // A root of the program's name left from earlier, and an unrelated root.
    const QString stale = folder + "/stale.crt";
    writeTestCertificate(stale, -60, 1000, "stale");
    writeTestCertificate(folder + "/other.crt", -60, 1000, "other");
    ASSERT_TRUE(importRootFileToUserStore(stale, "TORVEX Zentrel"));
    ASSERT_TRUE(importRootFileToUserStore(folder + "/other.crt", "Someone Else"));

    {
        BoxCloser boxes;
        ASSERT_TRUE(app->installSystemCert());
        ASSERT_EQ(boxes.texts.size(), 1);
        EXPECT_TRUE(
            boxes.texts[0].startsWith(QString::fromUtf8("TORVEX Quorvane\u00aeZENTREL security certificate "
                                                        "will be installed")))
            << qPrintable(boxes.texts[0]);
    }
    ASSERT_TRUE(app->isCertificateValid());
    const QString serial = serialOf(folder + "/server.crt");

    auto store = SystemStore::open(Location::CurrentUser, "ROOT", true);
    ASSERT_TRUE(store);
    QStringList names;
    for (const auto& entry : store->certificates())
        names.append(entry.friendlyName);
    names.sort();
    EXPECT_EQ(names, (QStringList{"Someone Else", "TORVEX Zentrel"}));
    EXPECT_TRUE(installRootCertificate(folder + "/root.crt", "Root", false));
    EXPECT_FALSE(installRootCertificate(stale, "Root", false));

    // Valid: nothing is renewed and no box is shown.
    {
        BoxCloser boxes;
        ASSERT_TRUE(app->installSystemCert());
        EXPECT_TRUE(boxes.texts.isEmpty());
    }
    EXPECT_EQ(serialOf(folder + "/server.crt"), serial);

    // Expired: the box says so, a new root and server certificate are made and installed.
    writeTestCertificate(folder + "/server.crt", -800 * 86400L, -86400, "zentrel localhost");
    ASSERT_FALSE(app->isCertificateValid());
    {
        BoxCloser boxes;
        ASSERT_TRUE(app->installSystemCert());
        ASSERT_EQ(boxes.texts.size(), 1);
        EXPECT_TRUE(boxes.texts[0].contains("is about to expire")) << qPrintable(boxes.texts[0]);
    }
    EXPECT_TRUE(app->isCertificateValid());
    EXPECT_EQ(TestEnv::run("openssl", {"verify", "-CAfile", folder + "/root.crt", folder + "/server.crt"}), 0);
    int programRoots = 0;
    for (const auto& entry : store->certificates()) {
        if (entry.friendlyName == "TORVEX Zentrel") {
            ++programRoots;
            EXPECT_TRUE(isSameCertificate(TestEnv::readFile(folder + "/root.cer"), entry.der));
        }
    }
    EXPECT_EQ(programRoots, 1);
    EXPECT_EQ(app->rootCertificateThumbprint().size(), 40);
}

TEST_F(LocalhostCertificate, MachineWideModeInstallsIntoTheMachineRootStore)
{
    const QString folder = TestEnv::makeDir("machine");
    std::unique_ptr<AppUtils> app = makeAppUtils(filesKeys(folder, "useSystemCertStore=true\n"));
    BoxCloser boxes;
    // Tests run as root, who may change the machine store: no box, straight installation.
    ASSERT_TRUE(app->installSystemCert());
    EXPECT_TRUE(boxes.texts.isEmpty());
    EXPECT_TRUE(installRootCertificate(folder + "/root.crt", "Root", true));
    EXPECT_FALSE(installRootCertificate(folder + "/root.crt", "Root", false));
}

}  // namespace
