// The toolbox window with Qt WebEngine on an X server: pages from outside the program shown only
// with a valid detached signature (HTTPS servers on loopback with certificates of an
// openssl-made test CA, pages signed by openssl dgst), the first-start geometry and the preview
// kept beside the toolbox.
#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QMenu>
#include <QSettings>
#include <algorithm>

#include "LogCapture.h"
#include "RecordingWindow.h"
#include "SignedPagePeers.h"
#include "TestEnv.h"
#include "WebTestSupport.h"
#include "base/Settings.h"
#include "syncview/ContentView.h"
#include "syncview/MainWindow.h"
#include "syncview/WebApi.h"

namespace {

using namespace SignedPagePeers;

// The toolbox's title once its page has loaded.
QString shownTitle(MainWindow& toolbox)
{
    QString title;
    TestEnv::waitFor(
        [&] {
            title = evalJs(toolbox.view()->page(), "document.readyState === 'complete' ? document.title : ''", 2000)
                        .toString();
            return !title.isEmpty();
        },
        15000);
    return title;
}

// A test CA trusted by the process, a server certificate it issued, a self-signed server
// certificate nobody trusts, and the page maker's signing certificate (the data-signature
// certificate of the deployment).
class ToolboxTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir = TestEnv::makeDir("toolbox-pki");
        served = TestEnv::makeDir("toolbox-served");
        makePki(dir, {"maker"});
    }

    // Writes a page titled name and, unless digest is empty, its ".sig" made by openssl.
    static void page(const QString& name, const QString& digest)
    {
        const QString file =
            TestEnv::writeFile(served + "/" + name, "<html><head><title>" + name.toUtf8() + "</title></head></html>");
        if (!digest.isEmpty())
            sign(file, digest, dir, "maker");
    }

    static QString dir, served;
};

QString ToolboxTest::dir;
QString ToolboxTest::served;

}  // namespace

TEST_F(ToolboxTest, OnlyPagesWithAValidSignatureAreShown)
{
    page("sha1.html", "sha1");
    page("sha256.html", "sha256");
    page("tampered.html", "sha256");
    TestEnv::writeFile(served + "/tampered.html", "<html><head><title>changed</title></head></html>");
    page("unsigned.html", "");
    const TlsServer server(served, dir + "/server.pem", dir + "/server.key");
    const TlsServer untrusted(served, dir + "/self.pem", dir + "/self.key");

    MainWindow toolbox(nullptr);
    toolbox.show();
    toolbox.view()->load(QUrl("about:blank"));
    TestEnv::processEventsFor(500);
    const struct {
        QString url;
        QString title;    // the built-in page's when refused
        QString refused;  // the address named by the log line; empty when shown
    } cases[] = {
        {server.url("sha1.html"), "sha1.html", ""},
        {server.url("sha256.html?x=1"), "sha256.html", ""},
        {"qrc:///web/Toolbox.html", "Toolbox", ""},
        {server.url("tampered.html"), "Toolbox", server.url("tampered.html")},
        {server.url("unsigned.html?x=1"), "Toolbox", server.url("unsigned.html?x=1")},
        {untrusted.url("sha256.html"), "Toolbox", untrusted.url("sha256.html")},
        // A relative address is a page of the program's own HTTPS service (none listens here).
        {"index.html", "Toolbox", "https://localhost:0/index.html"},
    };
    for (const auto& c : cases) {
        LogCapture log;
        evalJs(toolbox.view()->page(), "document.title = ''");
        toolbox.api_loadUrl(c.url);
        EXPECT_EQ(shownTitle(toolbox).toStdString(), c.title.toStdString()) << c.url.toStdString();
        const std::vector<std::string> expected =
            c.refused.isEmpty() ? std::vector<std::string>{}
                                : std::vector<std::string>{("Varnook: Signature check failed - " + c.refused +
                                                            ".sig does not match " + c.refused)
                                                               .toStdString()};
        EXPECT_EQ(log.lines("Varnook: Signature check failed"), expected) << c.url.toStdString();
        // A verified page gets the page API like the program's own pages.
        if (c.title != "Toolbox") {
            EXPECT_TRUE(waitForPage(toolbox.view()->page())) << c.url.toStdString();
        }
    }
    TestEnv::processEventsFor(200);
    toolbox.grab().save(QStringLiteral(ZENTREL_BINARY_DIR "/test-artifacts/toolbox-refused-page.png"));
}

TEST_F(ToolboxTest, TheDefaultPageIsTheBuiltInOneWithoutADownload)
{
    userSettings().remove("startpage");
    MainWindow toolbox(nullptr);
    // The web engine's processes start with the first page, before the log is captured: they
    // would inherit the capture's pipes.
    toolbox.view()->load(QUrl("about:blank"));
    TestEnv::processEventsFor(500);
    LogCapture log;
    toolbox.api_loadDefaultPage();
    EXPECT_EQ(shownTitle(toolbox), "Toolbox");
    EXPECT_TRUE(log.lines("Varnook: Signature check failed").empty());
}

TEST_F(ToolboxTest, FirstStartGeometryAndThePreviewBesideTheToolbox)
{
    userSettings().remove("zentrel_geometry");
    RecordingWindow preview;
    BrowserWindowApi*& slot = WebApi::webapi()->findWindow("preview");
    slot = &preview;
    {
        MainWindow toolbox(nullptr);
        EXPECT_EQ(toolbox.pos(), QPoint(10, 10));
        EXPECT_EQ(toolbox.size(), QSize(300, 900));
        toolbox.show();
        TestEnv::processEventsFor(200);
        // The calls since the previous look.
        std::size_t seen = preview.calls().size();
        const auto fresh = [&] {
            const std::vector<std::string> all = preview.calls();
            const std::vector<std::string> out(all.begin() + std::min(seen, all.size()), all.end());
            seen = all.size();
            return out;
        };

        // The preview meets the toolbox's frame with the overlap; api_move is the inverse.
        const int offset = MainWindow::horizontalOffset();
        toolbox.api_move(500, 100);
        TestEnv::processEventsFor(200);
        const QRect frame = toolbox.frameGeometry();
        EXPECT_EQ(frame.topLeft(), QPoint(500 - offset - frame.width(), 100));
        const std::vector<std::string> moved = fresh();
        ASSERT_FALSE(moved.empty());
        EXPECT_EQ(moved.back(), "move(500, 100)");

        toolbox.api_adaptSize(QSize(1, 1));
        EXPECT_EQ(fresh(), (std::vector<std::string>{"move(500, 100)"}));

        // The tray menu is the context menu, without its entry that opens the toolbox.
        QMenu tray;
        QAction* open = tray.addAction("Toolbox");
        tray.addAction("Quit");
        MainWindow::setTrayMenu(&tray, open);
        toolbox.showContextMenu(QPoint(20, 30));
        EXPECT_TRUE(TestEnv::waitFor([&] { return tray.isVisible(); }, 2000));
        EXPECT_FALSE(open->isVisible());
        EXPECT_EQ(tray.pos(), toolbox.view()->mapToGlobal(QPoint(20, 30)));
        tray.hide();
        MainWindow::setTrayMenu(nullptr, nullptr);

        // Minimizing hides the preview.
        toolbox.api_setWindowState(WebApi::Minimized, WebApi::Minimized);
        TestEnv::processEventsFor(300);
        EXPECT_TRUE(toolbox.previewRestorePending());
        const std::vector<std::string> minimized = fresh();
        EXPECT_NE(std::find(minimized.begin(), minimized.end(), "setWindowState(1, 0)"), minimized.end());
    }
    slot = nullptr;
}
