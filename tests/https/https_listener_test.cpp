// The listener serves HTTPS with the certificate the certificate manager makes, real
// clients verify it against the root, and a listener restart renews an invalid one.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include "HttpsFixture.h"
#include "host/CertificateInstallation.h"
#include "httpserver/HttpConnectionHandlerPool.h"
#include "httpserver/HttpListener.h"
#include "httpserver/ListenerCertificate.h"

namespace {

class HttpsListener : public HttpsTest {
protected:
    void SetUp() override
    {
        HttpsTest::SetUp();
        folder = TestEnv::makeDir("listener");
        const QByteArray f = folder.toUtf8();
        app = makeAppUtils("sslKeyFile=" + f + "/k.pem\nsslCertFile=" + f + "/s.crt\nsslRootFile=" + f +
                           "/root.crt\nsslRootFileCER=" + f + "/root.cer\n");
        ListenerCertificate::setManager(app.get());
        port = TestEnv::freePort();
        const QString ini = TestEnv::writeFile(TestEnv::root() + "/listener.ini",
                                               "[listener]\nports=" + QByteArray::number(port) + "\n");
        settings = std::make_unique<QSettings>(ini, QSettings::IniFormat);
        settings->beginGroup("listener");
    }
    void TearDown() override
    {
        stop();
        ListenerCertificate::setManager(nullptr);
    }
    void start()
    {
        BoxCloser boxes;
        listener = new HttpListener(settings.get(), &handler);
        boxTexts = boxes.texts;
    }
    void stop()
    {
        delete listener;
        listener = nullptr;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    int sClient(const QString& caFile, const QStringList& extra = {}, QByteArray* out = nullptr)
    {
        return runWithEvents("openssl",
                             QStringList{"s_client", "-verify_return_error", "-CAfile", caFile, "-connect",
                                         "127.0.0.1:" + QString::number(port), "-servername", "localhost"} +
                                 extra,
                             out, nullptr, 30000);
    }

    QString folder;
    std::unique_ptr<AppUtils> app;
    std::unique_ptr<QSettings> settings;
    PathEchoHandler handler;
    HttpListener* listener = nullptr;
    quint16 port = 0;
    QStringList boxTexts;
};

TEST_F(HttpsListener, ServesHttpsThatVerifiesAgainstTheRootAndRenewsOnRestart)
{
    start();
    ASSERT_TRUE(listener->isListening());
    ASSERT_TRUE(listener->connectionPool()->tlsEnabled());
    EXPECT_EQ(boxTexts.size(), 1);  // first creation is announced
    const QString root = folder + "/root.crt";
    EXPECT_TRUE(installRootCertificate(root, "Root", false));

    QByteArray out;
    EXPECT_EQ(sClient(root, {}, &out), 0) << out.constData();
    EXPECT_TRUE(out.contains("Verify return code: 0 (ok)"));

    const QString port = QString::number(this->port);
    EXPECT_EQ(runWithEvents("curl",
                            {"-sS", "--cacert", root, "--resolve", "localhost:" + port + ":127.0.0.1",
                             "https://localhost:" + port + "/version"},
                            &out, nullptr, 30000),
              0);
    EXPECT_EQ(out, "zentrel /version");

    // Protocols older than TLS 1.2 are refused (the client is allowed to offer them).
    EXPECT_NE(sClient(root, {"-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0"}), 0);
    // The check needs the host name: a certificate for localhost does not do for another name.
    EXPECT_NE(runWithEvents("curl", {"-sS", "--cacert", root, "https://127.0.0.1:" + port + "/version"}, &out, nullptr,
                            30000),
              0);

    // The hourly check finds an expired certificate; the restarted listener renews it.
    EXPECT_TRUE(listenerCertificateValid(settings.get()));
    writeTestCertificate(folder + "/s.crt", -800 * 86400L, -86400, "zentrel localhost");
    EXPECT_FALSE(listenerCertificateValid(settings.get()));
    QFile::copy(root, folder + "/old-root.crt");
    stop();
    start();
    EXPECT_TRUE(listenerCertificateValid(settings.get()));
    ASSERT_EQ(boxTexts.size(), 1);
    EXPECT_TRUE(boxTexts[0].contains("is about to expire"));
    EXPECT_EQ(sClient(root), 0);
    EXPECT_NE(sClient(folder + "/old-root.crt"), 0);

    // A restart with a valid certificate keeps it.
    const QString serial = serialOf(folder + "/s.crt");
    stop();
    start();
    EXPECT_TRUE(boxTexts.isEmpty());
    EXPECT_EQ(serialOf(folder + "/s.crt"), serial);
}

TEST_F(HttpsListener, HeadlessChromiumTrustsTheRootFromItsDatabase)
{
    if (QStandardPaths::findExecutable("chromium").isEmpty())
        GTEST_SKIP() << "chromium is not installed";
    makeNssDatabase(QDir::homePath() + "/.pki/nssdb");
    start();
    ASSERT_TRUE(listener->connectionPool()->tlsEnabled());
    const QString url = "https://localhost:" + QString::number(port) + "/version";
    const QStringList args = {"--headless",
                              "--no-sandbox",
                              "--disable-gpu",
                              "--no-first-run",
                              "--user-data-dir=" + TestEnv::makeDir("chromium-profile"),
                              "--dump-dom",
                              url};
    QByteArray out, err;
    runWithEvents("chromium", args, &out, &err, 120000);
    EXPECT_TRUE(out.contains("zentrel /version")) << out.constData() << err.right(2000).constData();

    // Without the root in its database the same page does not load.
    removeFromNssDatabases({QDir::homePath() + "/.pki/nssdb"}, "zentrel", "sql:%1");
    runWithEvents("chromium", args, &out, &err, 120000);
    EXPECT_FALSE(out.contains("zentrel /version"));
}

}  // namespace
