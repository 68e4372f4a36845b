// Pages from outside the program are taken only with a valid detached signature beside them:
// HTTPS servers on loopback (python3 ssl) with certificates of an openssl-made test CA, pages
// signed by openssl dgst with the maker's key.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <memory>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "TestEnv.h"
#include "crypto/DownloadSettings.h"
#include "signing/SignedPage.h"

namespace {

void openssl(const QStringList& args)
{
    QByteArray err;
    ASSERT_EQ(TestEnv::run("openssl", args, nullptr, 60000, &err), 0)
        << args.join(' ').toStdString() << ": " << err.toStdString();
}

// A TLS server on 127.0.0.1 serving folder with cert and key.
class TlsServer {
public:
    TlsServer(const QString& folder, const QString& cert, const QString& key)
    {
        process.start("python3", {TEST_SOURCE_DIR "/tls_file_server.py", folder, cert, key});
        EXPECT_TRUE(process.waitForStarted(10000));
        port = TestEnv::announcedPort(process, "listening on port (\\d+) ");
        EXPECT_NE(port, 0) << process.readAllStandardError().toStdString();
    }
    ~TlsServer()
    {
        process.kill();
        process.waitForFinished();
    }
    QString url(const QString& path) const { return QString("https://127.0.0.1:%1/%2").arg(port).arg(path); }

private:
    QProcess process;
    quint16 port = 0;
};

// The test CA (trusted by the process), a server certificate it issued, a self-signed server
// certificate nobody trusts, the maker's signing certificate (configured as the data-signature
// certificate) and a stranger's key; the served folder holds the pages.
class SignedPageTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir = TestEnv::makeDir("pki");
        served = TestEnv::makeDir("served");
        openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=Test CA", "-days", "30", "-keyout",
                 dir + "/ca.key", "-out", dir + "/ca.pem", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                 "keyUsage=critical,keyCertSign,cRLSign"});
        openssl({"req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout", dir + "/server.key",
                 "-out", dir + "/server.csr"});
        TestEnv::writeFile(dir + "/server.ext",
                           "subjectAltName=IP:127.0.0.1,DNS:localhost\nextendedKeyUsage=serverAuth\n");
        openssl({"x509", "-req", "-in", dir + "/server.csr", "-CA", dir + "/ca.pem", "-CAkey", dir + "/ca.key",
                 "-CAcreateserial", "-days", "30", "-extfile", dir + "/server.ext", "-out", dir + "/server.pem"});
        openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-days", "30", "-addext",
                 "subjectAltName=IP:127.0.0.1", "-keyout", dir + "/self.key", "-out", dir + "/self.pem"});
        for (const char* name : {"maker", "stranger"})
            openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", QString("/CN=") + name, "-days", "30",
                     "-keyout", dir + "/" + name + ".key", "-out", dir + "/" + name + ".pem"});

        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(QSslCertificate::fromPath(dir + "/ca.pem"));
        QSslConfiguration::setDefaultConfiguration(tls);

        const QString ini = TestEnv::makeDir("inidir");
        TestEnv::writeFile(ini + "/zentrel.ini",
                           QString("[signing]\ndataSignatureCertificate=%1/maker.pem\n").arg(dir).toUtf8());
        QDir::setCurrent(ini);
    }

    // Writes a page and, unless digest is empty, its ".sig" as openssl makes it: the binary
    // signature by signer's key, Base64 encoded (with line breaks).
    static QByteArray page(const QString& name, const QString& digest, const QString& signer = "maker", int padding = 0)
    {
        const QByteArray content = "<html><head><title>" + name.toUtf8() + "</title></head><body>\x01\xff" +
                                   QByteArray(padding, ' ') + "</body></html>";
        const QString file = TestEnv::writeFile(served + "/" + name, content);
        if (!digest.isEmpty()) {
            openssl({"dgst", "-" + digest, "-sign", dir + "/" + signer + ".key", "-out", dir + "/signature.bin", file});
            openssl({"base64", "-in", dir + "/signature.bin", "-out", file + ".sig"});
        }
        return content;
    }

    static QString dir, served;
};

QString SignedPageTest::dir;
QString SignedPageTest::served;

}  // namespace

TEST_F(SignedPageTest, OnlyPagesWhoseSignatureVerifiesAreTaken)
{
    const QByteArray sha1 = page("sha1.html", "sha1");
    const QByteArray sha256 = page("sha256.html", "sha256");
    page("tampered.html", "sha256");
    TestEnv::writeFile(served + "/tampered.html", "<html>changed</html>");
    page("unsigned.html", "");
    page("stranger.html", "sha256", "stranger");
    TestEnv::writeFile(served + "/empty.html", "");
    TestEnv::writeFile(served + "/empty.html.sig", TestEnv::readFile(served + "/sha1.html.sig"));
    const TlsServer server(served, dir + "/server.pem", dir + "/server.key");

    const struct {
        const char* path;
        QByteArray content;  // empty: refused
    } cases[] = {
        {"sha1.html", sha1},
        {"sha256.html", sha256},
        {"sha256.html?x=1&y=%20", sha256},  // the signature lies beside the page, without the query
        {"sha1.html#top", sha1},
        {"tampered.html", {}},
        {"tampered.html?x=1", {}},
        {"unsigned.html", {}},
        {"stranger.html", {}},
        {"empty.html", {}},
        {"missing.html", {}},
    };
    for (const auto& c : cases) {
        const QUrl url(server.url(c.path));
        LogCapture log;
        const SignedPage result = SignedPage::fetch(url);
        EXPECT_EQ(result.verified, !c.content.isEmpty()) << c.path;
        EXPECT_EQ(result.content, c.content) << c.path;
        const QString text = url.toString(QUrl::FullyEncoded);
        const std::string refusal = (text + ".sig does not match " + text).toStdString();
        EXPECT_EQ(result.error.toStdString(), c.content.isEmpty() ? "Signature check failed - " + refusal : "")
            << c.path;
        EXPECT_EQ(log.lines("Varnook: Signature check failed"),
                  c.content.isEmpty() ? std::vector<std::string>{"Varnook: Signature check failed - " + refusal}
                                      : std::vector<std::string>{})
            << c.path;
    }
}

TEST_F(SignedPageTest, AServerNotTrustedIsRefusedWhateverItServes)
{
    const QByteArray content = page("sha256.html", "sha256");
    {
        const TlsServer trusted(served, dir + "/server.pem", dir + "/server.key");
        ASSERT_EQ(SignedPage::fetch(QUrl(trusted.url("sha256.html"))).content, content);
    }
    const TlsServer untrusted(served, dir + "/self.pem", dir + "/self.key");
    const SignedPage result = SignedPage::fetch(QUrl(untrusted.url("sha256.html")));
    EXPECT_FALSE(result.verified);
    EXPECT_TRUE(result.content.isEmpty());
    EXPECT_TRUE(result.error.startsWith("Signature check failed - ")) << result.error.toStdString();
}

// The download settings bound both downloads: a page larger than allowed, or a server that
// never answers, is refused instead of filling memory or blocking the caller.
TEST_F(SignedPageTest, DownloadsStayWithinTheDownloadLimits)
{
    // Larger than its signature, so that the limit tells the page.
    const QByteArray content = page("big.html", "sha256", "maker", 4000);
    TestEnv::writeFile(served + "/stall.html.sig", TestEnv::readFile(served + "/big.html.sig"));
    const TlsServer server(served, dir + "/server.pem", dir + "/server.key");
    const DownloadSettings defaults = downloadSettings();
    const struct {
        const char* path;
        long timeoutMs;
        long long maxBytes;
        bool taken;
    } cases[] = {
        {"big.html", 2000, content.size(), true},
        {"big.html", 2000, content.size() - 1, false},
        {"stall.html", 1000, defaults.maxBytes, false},
    };
    for (const auto& c : cases) {
        DownloadSettings limits = defaults;
        limits.timeoutMs = c.timeoutMs;
        limits.maxBytes = c.maxBytes;
        setDownloadSettings(limits);
        QElapsedTimer clock;
        clock.start();
        const SignedPage result = SignedPage::fetch(QUrl(server.url(c.path)));
        EXPECT_EQ(result.verified, c.taken) << c.path << " within " << c.maxBytes << " bytes";
        EXPECT_EQ(result.content, c.taken ? content : QByteArray()) << c.path;
        EXPECT_LT(clock.elapsed(), c.timeoutMs + 5000) << c.path;
    }
    setDownloadSettings(defaults);
}
