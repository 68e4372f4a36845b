// Update check and download against a loopback HTTP server, and the signature gate in
// front of every installer.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpSocket>
#include <memory>

#include "TestEnv.h"
#include "shared/FileDownloader.h"
#include "shared/InstallerSignature.h"
#include "shared/UpdateManager.h"

namespace {

// ASSERT_EQ needs a void function and leaves only this helper. After a failed command the caller
// runs on, with the failure and openssl's error text already recorded.
void openssl(const QStringList& args)
{
    QByteArray err;
    ASSERT_EQ(TestEnv::run("openssl", args, nullptr, 60000, &err), 0) << err.constData();
}

// A key pair made by openssl: private key file and PEM public key file.
struct KeyPair {
    // The public key is derived from the private key file, so genpkey has to run first. genArgs
    // choose the algorithm and its options, which lets one constructor make RSA, EC and Ed25519
    // pairs.
    KeyPair(const QString& dir, const QString& name, const QStringList& genArgs)
    {
        privateKey = dir + "/" + name + ".key";
        publicKey = dir + "/" + name + ".pub.pem";
        openssl(QStringList{"genpkey"} + genArgs + QStringList{"-out", privateKey});
        openssl({"pkey", "-in", privateKey, "-pubout", "-out", publicKey});
    }
    // Writes the detached signature of file to signature, as a release would be signed.
    void sign(const QString& file, const QString& signature, bool edwards = false) const
    {
        // Ed25519 signs the message itself and takes no digest made beforehand, so the file goes
        // in whole through pkeyutl -rawin. RSA and EC sign the SHA-256 digest of the file.
        if (edwards)
            openssl({"pkeyutl", "-sign", "-rawin", "-inkey", privateKey, "-in", file, "-out", signature});
        else
            openssl({"dgst", "-sha256", "-sign", privateKey, "-out", signature, file});
    }
    QString privateKey, publicKey;
};

// python3 -m http.server on a free loopback port, serving one folder.
struct HttpServer {
    explicit HttpServer(const QString& root) : port(TestEnv::freePort())
    {
        process.start("python3",
                      {"-m", "http.server", QString::number(port), "--bind", "127.0.0.1", "--directory", root});
        EXPECT_TRUE(process.waitForStarted(10000));
        // A started process does not yet listen: Python first has to load and bind the port.
        // Connections are tried, each for up to 200 ms, until one is accepted, so the first
        // request of a test is not refused. These are EXPECT checks because the ASSERT forms
        // return a value-less result and cannot be used in a constructor.
        EXPECT_TRUE(TestEnv::waitFor(
            [this] {
                QTcpSocket s;
                s.connectToHost("127.0.0.1", port);
                return s.waitForConnected(200);
            },
            10000));
    }
    ~HttpServer()
    {
        // Waiting after the kill lets the process end before its QProcess member is destroyed, and
        // frees the port.
        process.kill();
        process.waitForFinished();
    }
    QString url(const QString& path) const { return QString("http://127.0.0.1:%1/%2").arg(port).arg(path); }
    quint16 port;
    QProcess process;
};

// Served files, keys and an INI file in the current folder (where the settings are found).
class UpdateTest : public ::testing::Test {
protected:
    // The order matters: the work folder holds the key files, the signature is made over the
    // finished installer, and writeIni can build its addresses only once the server exists. Tests
    // then call writeIni themselves before they create an UpdateManager, because the key and the
    // version path differ between them.
    void SetUp() override
    {
        work = TestEnv::makeDir("update");
        served = TestEnv::makeDir("update/served");
        marker = work + "/installer-ran";
        keys = std::make_unique<KeyPair>(work, "release",
                                         QStringList{"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"});
        TestEnv::writeFile(served + "/version", "2.6.15\n");
        // Stand-in installer: records its arguments. The record appears whole, by a rename, so
        // that the test, which waits for it to appear, never reads it half written.
        const QByteArray record = marker.toUtf8();
        installer = TestEnv::writeFile(served + "/setup.bin", "#!/bin/sh\necho \"$@\" > '" + record + ".part' && mv '" +
                                                                  record + ".part' '" + record + "'\n");
        // The signature lies beside the installer, so the server offers it as setup.bin.sig next
        // to setup.bin.
        keys->sign(installer, installer + ".sig");
        server = std::make_unique<HttpServer>(served);
        QDir::setCurrent(work);
    }

    // The three texts go into one arg() call, which replaces all markers in a single pass. A
    // percent sequence inside an address is therefore not mistaken for a marker.
    void writeIni(const QString& publicKey, const QString& versionPath = "version")
    {
        TestEnv::writeFile(work + "/zentrel.ini",
                           QString("[common]\nversion_url=%1\nupdate_url=%2\n"
                                   "update_public_key=%3\n")
                               .arg(server->url(versionPath), server->url("setup.bin"), publicKey)
                               .toUtf8());
    }

    QString work, served, marker, installer;
    std::unique_ptr<KeyPair> keys;
    std::unique_ptr<HttpServer> server;
};

}  // namespace

TEST(UpdateVersions, ComparesDottedVersionsPartByPart)
{
    const struct {
        const char* local;
        const char* remote;
        bool newer;
    } cases[] = {
        {"2.6.14.469", "2.6.14.470", true},
        {"2.6.14.469", "2.6.15", true},
        {"2.6.14.469", "2.6.14", false},
        {"2.6.14.469", "2.6.13.999", false},
        {"2.6.14.469", "2.6.14.469", false},
        {"2.6.14", "2.6.14.0", false},
        {"2.6.14", "2.6.14.1", true},
        {"2.6.9", "2.6.10", true},  // numbers, not texts
        {"2.6.014", "2.6.14", false},
        {"2.6.014.1", "2.6.14.2", true},  // equal numbers do not end the comparison
        {"2.6.014.3", "2.6.14.2", false},
        {"2.6.beta", "2.6.rc", true},
        {"2.6.rc", "2.6.beta", false},
        {"2.6.14.469", "", false},
        {"1.99999999999999999999", "1.100000000000000000000", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UpdateManager::isNewerVersion(c.local, c.remote), c.newer) << c.local << " vs " << c.remote;
}

TEST(InstallerSignatures, VerifyOnlyWithTheMatchingKeyAndContent)
{
    const QString dir = TestEnv::makeDir("signatures");
    const QString file = TestEnv::writeFile(dir + "/installer", QByteArray(100000, 'i'));
    // Both files have the same length and differ only in their bytes, so a refusal of this one
    // comes from its content and not from its size.
    const QString other = TestEnv::writeFile(dir + "/other", QByteArray(100000, 'j'));
    const struct {
        const char* name;
        QStringList gen;
        bool edwards;
    } kinds[] = {
        {"rsa", {"-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048"}, false},
        {"ec", {"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"}, false},
        {"ed25519", {"-algorithm", "ED25519"}, true},
    };
    // This is a well-formed key from another pair. In the ec round it even has the same type and
    // curve, so only the key itself can make the verification fail there.
    const KeyPair stranger(dir, "stranger", {"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"});
    for (const auto& k : kinds) {
        const KeyPair key(dir, k.name, k.gen);
        const QString sig = dir + "/" + k.name + ".sig";
        key.sign(file, sig, k.edwards);
        QString error;
        EXPECT_TRUE(InstallerSignature::verify(file, sig, key.publicKey, &error)) << k.name << error.toStdString();
        EXPECT_FALSE(InstallerSignature::verify(other, sig, key.publicKey, &error)) << k.name;
        EXPECT_FALSE(InstallerSignature::verify(file, sig, stranger.publicKey, &error)) << k.name;
        // An empty key path and a path to no file are both refusals, though the file and its
        // signature match.
        EXPECT_FALSE(InstallerSignature::verify(file, sig, QString(), &error)) << "no built-in key";
        EXPECT_FALSE(InstallerSignature::verify(file, sig, key.privateKey + ".missing", &error));
        EXPECT_FALSE(error.isEmpty());
    }
    const QString empty = TestEnv::writeFile(dir + "/empty.sig", "");
    const KeyPair ec(dir, "ec2", {"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"});
    // An empty signature file is refused as well, and the caller may pass no error string.
    EXPECT_FALSE(InstallerSignature::verify(file, empty, ec.publicKey, nullptr));
}

TEST_F(UpdateTest, ReportsNewerVersionFromTheVersionFile)
{
    writeIni(keys->publicKey);
    UpdateManager manager(true);
    // The versions served below are chosen around this value: 2.6.15 is newer, and the same number
    // again is not.
    EXPECT_EQ(manager.currentVersion(), "2.6.14.469");
    QSignalSpy done(&manager, &UpdateManager::checkUpdatesCompleted);
    manager.checkUpdates();
    // wait() sees only signals emitted while it runs, so the result has to arrive through the
    // event loop and not from within checkUpdates.
    ASSERT_TRUE(done.wait(10000));
    EXPECT_TRUE(done.at(0).at(0).toBool());
    EXPECT_EQ(manager.newVersion(), "2.6.15");

    // The blanks and the newline around the number must not count: trimmed, it equals the current
    // version. The spy keeps the earlier result, so this one is at index 1.
    TestEnv::writeFile(served + "/version", "  2.6.14.469 \n");
    manager.checkUpdates();
    ASSERT_TRUE(done.wait(10000));
    EXPECT_FALSE(done.at(1).at(0).toBool());

    // The server answers this path with 404. The failure comes as updateError, which is why this
    // part waits for that signal and not for checkUpdatesCompleted.
    writeIni(keys->publicKey, "no-such-file");
    UpdateManager missing(true);
    QSignalSpy missingErrors(&missing, &UpdateManager::updateError);
    missing.checkUpdates();
    ASSERT_TRUE(missingErrors.wait(10000));
    EXPECT_TRUE(missingErrors.at(0).at(0).toString().contains("not found", Qt::CaseInsensitive))
        << missingErrors.at(0).at(0).toString().toStdString();
}

TEST_F(UpdateTest, DownloadsAndStartsAnInstallerWhoseSignatureVerifies)
{
    writeIni(keys->publicKey);
    UpdateManager manager(true);
    EXPECT_TRUE(manager.installerPath().endsWith("/TORVEX_Nubro_update.exe"));
    QSignalSpy loaded(&manager, &UpdateManager::updateLoaded);
    QSignalSpy started(&manager, &UpdateManager::installerStarted);
    // The manager leaves the start to its caller.
    QObject::connect(&manager, &UpdateManager::updateLoaded, &manager, &UpdateManager::startInstaller);
    manager.downloadUpdates();
    ASSERT_TRUE(started.wait(15000));
    EXPECT_EQ(loaded.count(), 1);
    EXPECT_TRUE(started.at(0).at(0).toBool());
    EXPECT_EQ(TestEnv::readFile(manager.installerPath()), TestEnv::readFile(installer));
    // installerStarted tells only that the process was launched. The script may still be running,
    // so its record is awaited before it is read.
    ASSERT_TRUE(TestEnv::waitFor([&] { return QFileInfo::exists(marker); }, 5000));
    EXPECT_EQ(TestEnv::readFile(marker), "/SILENT /SP\n");
}

TEST_F(UpdateTest, RefusesAnInstallerWhoseSignatureDoesNotVerify)
{
    // The installer on the server was changed after it was signed.
    TestEnv::writeFile(installer, "#!/bin/sh\necho \"$@\" > '" + marker.toUtf8() + "'\n# tampered\n");
    // The .sig file from SetUp still belongs to the former bytes, so the download itself succeeds
    // and only the verification can fail.
    writeIni(keys->publicKey);
    UpdateManager manager(true);
    QSignalSpy started(&manager, &UpdateManager::installerStarted);
    QSignalSpy errors(&manager, &UpdateManager::updateError);
    QObject::connect(&manager, &UpdateManager::updateLoaded, &manager, &UpdateManager::startInstaller);
    manager.downloadUpdates();
    // installerStarted is emitted for a refusal too, with false as its argument, so the test can
    // wait for it in both outcomes.
    ASSERT_TRUE(started.wait(15000));
    EXPECT_FALSE(started.at(0).at(0).toBool());
    ASSERT_GE(errors.count(), 1);
    EXPECT_TRUE(errors.last().at(0).toString().startsWith("Installer signature does not verify"));
    EXPECT_FALSE(QFileInfo::exists(manager.installerPath())) << "an unverified installer is not left behind";
    // An installer started in spite of the refusal would need a moment to write its marker.
    // Without this pause its absence would prove little.
    TestEnv::processEventsFor(300);
    EXPECT_FALSE(QFileInfo::exists(marker));
}

TEST_F(UpdateTest, RefusesEveryInstallerWithoutAConfiguredKey)
{
    // The installer and its signature are intact here, so the missing key alone has to cause the
    // refusal.
    writeIni(QString());
    UpdateManager manager(true);
    QSignalSpy started(&manager, &UpdateManager::installerStarted);
    QObject::connect(&manager, &UpdateManager::updateLoaded, &manager, &UpdateManager::startInstaller);
    manager.downloadUpdates();
    ASSERT_TRUE(started.wait(15000));
    EXPECT_FALSE(started.at(0).at(0).toBool());
    TestEnv::processEventsFor(300);
    EXPECT_FALSE(QFileInfo::exists(marker));
}

TEST_F(UpdateTest, FileDownloaderReturnsTheBodyOrNothing)
{
    FileDownloader ok(QUrl(server->url("version")));
    // The test runs no event loop of its own, so the transfer has to be complete when
    // downloadedData returns.
    EXPECT_EQ(ok.downloadedData(), "2.6.15\n");
    // Python's server sends an HTML error page with its 404. That body must not be handed out as
    // if it were the file.
    FileDownloader missing(QUrl(server->url("missing")));
    EXPECT_TRUE(missing.downloadedData().isEmpty());
}
