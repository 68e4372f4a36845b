// Pages from outside the program are taken only with a valid detached signature beside them:
// HTTPS servers on loopback (python3 ssl) with certificates of an openssl-made test CA, pages
// signed by openssl dgst with the maker's key.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <memory>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "SignedPagePeers.h"
#include "TestEnv.h"
#include "crypto/DownloadSettings.h"
#include "signing/SignedPage.h"

namespace {

using namespace SignedPagePeers;

// The test CA (trusted by the process), a server certificate it issued, a self-signed server
// certificate nobody trusts, the maker's signing certificate (configured as the data-signature
// certificate) and a stranger's key; the served folder holds the pages.
class SignedPageTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir = TestEnv::makeDir("pki");
        served = TestEnv::makeDir("served");
        makePki(dir, {"maker", "stranger"});
    }

    // Writes a page and, unless digest is empty, its ".sig" as openssl makes it: the binary
    // signature by signer's key, Base64 encoded (with line breaks).
    static QByteArray page(const QString& name, const QString& digest, const QString& signer = "maker", int padding = 0)
    {
        const QByteArray content = "<html><head><title>" + name.toUtf8() + "</title></head><body>\x01\xff" +
                                   QByteArray(padding, ' ') + "</body></html>";
        const QString file = TestEnv::writeFile(served + "/" + name, content);
        if (!digest.isEmpty())
            sign(file, digest, dir, signer);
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
