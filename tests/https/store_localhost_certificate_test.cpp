// Localhost certificates kept in the certificate stores: a root in the user's Root store
// that signed one server certificate and lost its key, and a self-signed certificate
// kept with its key that cannot act as a CA.
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include "HttpsFixture.h"
#include "host/CapiLocalhostCertificates.h"
#include "platform/certstore/SystemStore.h"

namespace {

using Platform::Certstore::Location;
using Platform::Certstore::SystemStore;

class StoreLocalhostCertificate : public HttpsTest {};

QString derText(const QString& path)
{
    return certificateText(path, "DER");
}

TEST_F(StoreLocalhostCertificate, RootSignsTheServerCertificateAndKeepsNoKey)
{
    const QString folder = TestEnv::makeDir("capi");
    ASSERT_EQ(createCapiCertificateFiles(folder + "/server.cer", folder + "/server.key", 0, "torvex varnook"), 1);

    auto store = SystemStore::open(Location::CurrentUser, "ROOT", true);
    ASSERT_TRUE(store);
    const auto entries = store->certificates();
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].friendlyName, "torvex varnook");
    EXPECT_TRUE(entries[0].keyReference.isEmpty());
    // No key file of the root anywhere in the store.
    EXPECT_TRUE(QDir(store->folder()).entryList({"*.key"}, QDir::Files).isEmpty());
    EXPECT_FALSE(canSignCertificates(entries[0].der, entries[0].keyReference));

    const QString root = TestEnv::writeFile(folder + "/root.cer", entries[0].der);
    const QString rootText = derText(root);
    EXPECT_TRUE(rootText.contains("Subject: CN = TorvexVarnookRandom, title = Dynamic")) << qPrintable(rootText);
    EXPECT_TRUE(rootText.contains(QRegularExpression("Basic Constraints: \\s+CA:TRUE")));

    const QString server = derText(folder + "/server.cer");
    EXPECT_TRUE(server.contains("Subject: CN = localhost, title = Dynamic")) << qPrintable(server);
    EXPECT_TRUE(server.contains("Issuer: CN = TorvexVarnookRandom, title = Dynamic"));
    EXPECT_TRUE(server.contains(QRegularExpression(
        "Extended Key Usage: critical\\s+TLS Web Client Authentication, TLS Web Server Authentication")));
    EXPECT_TRUE(server.contains("sha256WithRSAEncryption"));
    // The serial is random and wide, not the constant 1.
    const QString serial = server.section("Serial Number:", 1).section('\n', 1, 1).trimmed();
    EXPECT_GE(serial.size(), 16 * 3 - 1) << qPrintable(serial);

    QByteArray pem;
    TestEnv::run("openssl", {"x509", "-inform", "DER", "-in", root}, &pem);
    TestEnv::writeFile(folder + "/root.pem", pem);
    TestEnv::run("openssl", {"x509", "-inform", "DER", "-in", folder + "/server.cer"}, &pem);
    TestEnv::writeFile(folder + "/server.pem", pem);
    EXPECT_EQ(TestEnv::run("openssl", {"verify", "-CAfile", folder + "/root.pem", folder + "/server.pem"}), 0);
    struct stat info {};
    ASSERT_EQ(stat(QFile::encodeName(folder + "/server.key").constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// A server certificate or key that cannot be stored fails the making: 0, its root is not made
// trusted, and what was at the key's name stays.
TEST_F(StoreLocalhostCertificate, FilesThatCannotBeStoredFail)
{
    const QString folder = TestEnv::makeDir("capi-unstorable");
    const QString elsewhere = TestEnv::writeFile(folder + "/elsewhere.key", "not a key");
    ASSERT_TRUE(QFile::link(elsewhere, folder + "/link.key"));
    TestEnv::writeFile(folder + "/file", "a file, not a folder");
    const struct {
        const char* name;
        QString certificate, key;
    } cases[] = {
        {"key name is a symbolic link", folder + "/server.cer", folder + "/link.key"},
        {"key folder is a file", folder + "/server.cer", folder + "/file/server.key"},
        {"certificate folder is a file", folder + "/file/server.cer", folder + "/server.key"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(createCapiCertificateFiles(c.certificate, c.key, 0, "torvex varnook"), 0) << c.name;
        auto store = SystemStore::open(Location::CurrentUser, "ROOT", true);
        ASSERT_TRUE(store);
        EXPECT_TRUE(store->certificates().empty()) << c.name;
        EXPECT_EQ(TestEnv::readFile(elsewhere), "not a key") << c.name;
        EXPECT_FALSE(QFile::exists(folder + "/server.key")) << c.name;
    }
}

TEST_F(StoreLocalhostCertificate, SelfSignedCertificateIsMadeOnceAndHandedOutWithItsKey)
{
    QByteArray der, key;
    ASSERT_TRUE(getOrCreateUserRootCertificate(der, key, "torvex varnook"));
    EXPECT_TRUE(key.startsWith("-----BEGIN PRIVATE KEY-----"));
    QByteArray der2, key2;
    ASSERT_TRUE(getOrCreateUserRootCertificate(der2, key2, "torvex varnook"));
    EXPECT_EQ(der2, der);
    EXPECT_EQ(key2, key);

    auto store = SystemStore::open(Location::CurrentUser, "ROOT", true);
    ASSERT_EQ(store->certificates().size(), 1);
    const QString folder = TestEnv::makeDir("selfsigned");
    const QString text = derText(TestEnv::writeFile(folder + "/c.cer", der));
    EXPECT_TRUE(text.contains("Subject: CN = localhost, title = Dynamic"));
    // Its key is handed out, so it must not be able to issue certificates.
    EXPECT_TRUE(text.contains(QRegularExpression("Basic Constraints: \\s+CA:FALSE"))) << qPrintable(text);
    EXPECT_FALSE(canSignCertificates(der, store->certificates()[0].keyReference));
    struct stat info {};
    ASSERT_EQ(stat(QFile::encodeName(store->certificates()[0].keyReference.mid(5)).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

}  // namespace
