// The web console window: its widgets, the "Back" button with and without history, and how
// the web API opens, re-opens and deletes it.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QGridLayout>
#include <QPushButton>
#include <QWebEnginePage>

#include "WebTestSupport.h"
#include "syncview/ConsoleWindow.h"
#include "syncview/WebApi.h"

namespace {

// Clicks the console's button with the X server's pointer.
void clickBack(ConsoleWindow& console)
{
    const QPoint centre = console.backButton()->mapToGlobal(console.backButton()->rect().center());
    ASSERT_EQ(
        TestEnv::run("xdotool", {"mousemove", QString::number(centre.x()), QString::number(centre.y()), "click", "1"}),
        0);
    TestEnv::processEventsFor(300);
}

// True when page shows the local console server's page (the engine adds the root "/").
bool consolePage(QWebEnginePage* page)
{
    const QUrl url = page->url();
    return url.scheme() == "http" && url.host() == "localhost" && url.port() == 9000 && url.path().size() <= 1;
}

}  // namespace

TEST(ConsoleWindow, WidgetsAsBuilt)
{
    ConsoleWindow console;
    EXPECT_EQ(console.backButton()->geometry(), QRect(100, 100, 200, 50));
    EXPECT_EQ(console.size(), QSize(900, 900));
    EXPECT_EQ(console.windowTitle(), "Console");
    EXPECT_EQ(console.backButton()->text(), "Back");
    ASSERT_NE(console.centralWidget(), nullptr);
    EXPECT_EQ(console.centralWidget()->objectName(), "centralWidget");
    auto* grid = console.centralWidget()->findChild<QGridLayout*>("gridLayout");
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->spacing(), 6);
    EXPECT_EQ(grid->contentsMargins(), QMargins(11, 11, 11, 11));
    EXPECT_EQ(grid->itemAtPosition(0, 0)->widget(), console.backButton());
    EXPECT_EQ(grid->itemAtPosition(1, 0)->widget(), console.contentView());
    EXPECT_EQ(console.contentView()->objectName(), "contentView");
    EXPECT_EQ(console.contentView()->contextMenuPolicy(), Qt::NoContextMenu);
    EXPECT_EQ(console.contentView()->url(), QUrl("http://localhost:13051"));
    EXPECT_EQ(console.contentView()->page()->webChannel(), nullptr);
}

// "Back" without history leaves the page; with history it returns to the page before.
TEST(ConsoleWindow, BackWithAndWithoutHistory)
{
    ConsoleWindow console;
    console.move(0, 0);
    console.show();
    const QUrl first("qrc:///web/page.html");
    console.loadUrl(first);
    QWebEnginePage* page = console.contentView()->page();
    waitForPage(page, false);
    EXPECT_EQ(page->webChannel(), nullptr);
    clickBack(console);
    EXPECT_EQ(page->url(), first);

    // Followed by the user: an entry made by script alone is skipped by the history.
    const QPoint link = console.contentView()->mapToGlobal(QPoint(100, 100));
    ASSERT_EQ(
        TestEnv::run("xdotool", {"mousemove", QString::number(link.x()), QString::number(link.y()), "click", "1"}), 0);
    ASSERT_TRUE(TestEnv::waitFor([&] { return page->url() == QUrl("qrc:///web/viewer.html"); }));
    waitForPage(page, false);
    clickBack(console);
    EXPECT_TRUE(TestEnv::waitFor([&] { return page->url() == first; }));
    QDir().mkpath(ZENTREL_BINARY_DIR "/test-artifacts");
    console.grab().save(ZENTREL_BINARY_DIR "/test-artifacts/console_back.png");
}

// One console at most: a second open shows the same window and loads the console page again;
// closing deletes it and the next open builds a new one.
TEST(ConsoleWindow, OpenedAndClosedByTheWebApi)
{
    WebApi* api = WebApi::webapi();
    api->openConsole(true);
    QPointer<ConsoleWindow> console = api->console();
    ASSERT_TRUE(console);
    EXPECT_TRUE(console->isVisible());
    QWebEnginePage* firstPage = console->contentView()->page();
    EXPECT_TRUE(TestEnv::waitFor([&] { return consolePage(firstPage); }));
    api->openConsole(true);
    EXPECT_EQ(api->console(), console.data());
    EXPECT_NE(console->contentView()->page(), firstPage);
    EXPECT_TRUE(TestEnv::waitFor([&] { return consolePage(console->contentView()->page()); }));
    api->openConsole(false);
    EXPECT_TRUE(console.isNull());
    EXPECT_EQ(api->console(), nullptr);
    api->openConsole(true);
    EXPECT_NE(api->console(), nullptr);
    WebApi::destroyInstance();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
