// The preview and display windows on an Xorg server with two outputs (tools/xdummy-run):
// DUMMY0 1920 x 1080 on the left, DUMMY1 1920 x 1080 on the right carrying the RandR monitor
// "WAC-Pen", so the right-most monitor is the pen display. The windows are those the web API
// builds for a desktop session; the page comes from python3's http.server.
#include <gtest/gtest.h>

#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QSettings>
#include <QWindow>
#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>
#include <set>

#include "LogCapture.h"
#include "RecordingWindow.h"
#include "WindowTestSupport.h"
#include "base/PadWindowSettings.h"
#include "channels/DataPacket.h"
#include "channels/PayloadStreamer.h"
#include "httpserver/HttpListener.h"
#include "httpserver/HttpRequestHandler.h"
#include "signpad/MonitorEnumerator.h"
#include "syncview/DisplayManger.h"
#include "syncview/FakeMasterWindow.h"
#include "syncview/LocalWindowFactory.h"
#include "syncview/MasterWindow.h"
#include "syncview/SlaveWindow.h"
#include "syncview/SyncViewEventHandler.h"
#include "syncview/SyncViewPacket.h"
#include "syncview/WebApi.h"

using namespace WindowTest;

namespace {

const QRect kPenDisplay(1920, 0, 1920, 1080);
constexpr double kDisplayZoom = 1080 / 5.1 / 100;  // the display's base zoom on a 1080-pixel screen
constexpr int kPreviewLimit = 700;                 // "preview_window_res_x" of these tests

int count(const std::vector<std::string>& lines, const std::string& part)
{
    return int(std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& l) { return l.find(part) != std::string::npos; }));
}

// The windows and their pages go before the application: the web engine cannot tear down a
// page after it.
class WindowsGoFirst : public ::testing::Environment {
public:
    void TearDown() override
    {
        WebApi::destroyInstance();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};
const auto* const windowsGoFirst = ::testing::AddGlobalTestEnvironment(new WindowsGoFirst);

// The desktop session's windows, built once for the whole suite.
class SyncWindows : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        PadWindowSettings& pad = PadWindowSettings::instance();
        pad.previewWidthLimit = kPreviewLimit;
        pad.mouseBan = true;
        TORVEX::SignPad::MonitorEnumerator::instance().refresh();
        DisplayManger::slaveWindowDisplayManger()->dtuDetected = true;

        server = new PageServer;
        ASSERT_NE(server->port, 0);
        WebApi* api = WebApi::webapi();
        api->setWindowFactory(std::make_unique<LocalWindowFactory>());
        api->changeMode(serverapi::DesktopMode);
        ASSERT_TRUE(TestEnv::waitFor([api] { return api->findWindow("display") && api->findWindow("preview"); }));
        api->openUrl(server->url("sync.html"), true, "preview");
        api->setWindowState(WebApi::Visible | WebApi::Normal, WebApi::Visible | WebApi::Normal, "preview");
        ASSERT_TRUE(TestEnv::waitFor([] { return pageReady(preview()->view()) && pageReady(display()->view()); }, 400));
        // The display's size reaches the preview, whose page zoom follows 100 ms after loading.
        ASSERT_TRUE(TestEnv::waitFor([] { return preview()->pixelScale() < 1.0 && display()->isFullScreen(); }));
        TestEnv::processEventsFor(500);
    }
    static void TearDownTestSuite()
    {
        WindowsGoFirst().TearDown();
        delete server;
        server = nullptr;
    }

    static MasterWindow* preview() { return dynamic_cast<MasterWindow*>(WebApi::webapi()->findWindow("preview")); }
    static SlaveWindow* display() { return dynamic_cast<SlaveWindow*>(WebApi::webapi()->findWindow("display")); }

    // A point of the preview's page (window pixels) on the screen.
    static QPoint previewPoint(int x, int y) { return preview()->view()->mapToGlobal(QPoint(x, y)); }

    static void clearEvents()
    {
        evalJs(preview()->view(), "window.events = []");
        evalJs(display()->view(), "window.events = []");
    }

    static PageServer* server;
};
PageServer* SyncWindows::server = nullptr;

TEST_F(SyncWindows, TheDisplayFillsThePenDisplayAndThePreviewScalesToIt)
{
    ASSERT_EQ(QGuiApplication::screens().size(), 2);
    EXPECT_TRUE(TestEnv::waitFor([] { return xGeometry(nativeId(display())) == kPenDisplay; }, 300));
    const QRect g = xGeometry(nativeId(display()));
    EXPECT_EQ(g, kPenDisplay) << g.x() << "," << g.y() << " " << g.width() << "x" << g.height();
    EXPECT_TRUE(display()->isFullScreen());
    EXPECT_TRUE(display()->api_isVisible());
    EXPECT_NEAR(display()->api_getZoomFactor(), 2.1176, 1e-4);
    EXPECT_NEAR(display()->view()->zoomFactor(), kDisplayZoom, 1e-4);

    // 1920 x 1080 on a preview 700 pixels wide.
    EXPECT_NEAR(preview()->pixelScale(), 0.3646, 1e-4);
    EXPECT_EQ(preview()->view()->size(), QSize(700, 393));
    EXPECT_NEAR(preview()->api_getZoomFactor(), 2.0 * 700 / 1920, 1e-9);
    EXPECT_NEAR(preview()->view()->zoomFactor(), 2.0 * 700 / 1920, 1e-6);
    screenshot("syncview-preview-and-display.png");
}

TEST_F(SyncWindows, PenInputBecomesClicksAndScrolling)
{
    SlaveWindow* d = display();
    const double dz = d->view()->zoomFactor();
    const QPoint origin = d->pos();
    const struct {
        const char* name;
        std::vector<std::array<int, 4>> pen;  // type, x, y (window pixels), down
        int clicks;
        int mouseups;
        int scrolledBy;  // CSS pixels, up is negative
    } cases[] = {
        {"a tap", {{0, 400, 300, 1}, {1, 410, 300, 0}}, 1, 1, 0},
        {"a tap that wanders 10 pixels",
         {{0, 400, 300, 1}, {2, 405, 305, 1}, {2, 410, 300, 1}, {1, 410, 300, 0}},
         1,
         1,
         0},
        {"a stroke 30 pixels down",
         {{0, 400, 300, 1}, {2, 400, 330, 1}, {1, 400, 330, 0}},
         0,
         0,
         -int(30 / (2.1176 * 1.0))},
        {"a hovering pen", {{2, 400, 300, 0}, {2, 500, 400, 0}}, 0, 0, 0},
    };
    for (const auto& c : cases) {
        evalJs(d->view(), "window.scrollTo(0, 1000); window.events = []");

        for (const auto& p : c.pen)
            d->api_simulatedMouseEvent(p[0], float(origin.x() + p[1]), float(origin.y() + p[2]), p[3] != 0);
        TestEnv::processEventsFor(400);

        EXPECT_EQ(pageEventsOf(d->view(), "click").size(), c.clicks) << c.name;
        const QVariantList ups = pageEventsOf(d->view(), "mouseup");
        EXPECT_EQ(ups.size(), c.mouseups) << c.name;
        if (!ups.isEmpty()) {
            // The release comes at the press point.
            EXPECT_NEAR(ups.first().toMap()["x"].toDouble(), 400 / dz, 1.5) << c.name;
            EXPECT_NEAR(ups.first().toMap()["y"].toDouble(), 300 / dz, 1.5) << c.name;
        }
        EXPECT_EQ(evalJs(d->view(), "window.scrollY").toInt() - 1000, c.scrolledBy) << c.name;
    }

    LogCapture log;
    d->api_simulatedMouseEvent(7, 0, 0, false);
    EXPECT_EQ(count(log.lines(), "Unknown SIMULATEDMOUSEEVENTTYPE type: 7"), 1);
}

TEST_F(SyncWindows, AClickAWheelTurnAndAKeyOnThePreviewReachTheDisplayPageOnce)
{
    clearEvents();
    const QPoint at = previewPoint(350, 150);
    xdotool({"mousemove", QString::number(at.x()), QString::number(at.y())});
    xdotool({"click", "1"});
    ASSERT_TRUE(TestEnv::waitFor([this] { return pageEventsOf(display()->view(), "click").size() == 1; }));

    // The display replays at display pixels: the preview's pixels divided by its scale.
    const QVariantMap click = pageEventsOf(display()->view(), "click").first().toMap();
    const double dz = display()->view()->zoomFactor();
    EXPECT_NEAR(click["x"].toDouble(), 350 / preview()->pixelScale() / dz, 1.5);
    EXPECT_NEAR(click["y"].toDouble(), 150 / preview()->pixelScale() / dz, 1.5);
    // Neither page sees the click twice: the replayed click is not mirrored back.
    TestEnv::processEventsFor(300);
    EXPECT_EQ(pageEventsOf(preview()->view(), "click").size(), 1);
    EXPECT_EQ(pageEventsOf(display()->view(), "click").size(), 1);

    xdotool({"click", "5"});  // wheel down
    ASSERT_TRUE(TestEnv::waitFor([this] { return !pageEventsOf(display()->view(), "wheel").isEmpty(); }));
    EXPECT_GT(pageEventsOf(display()->view(), "wheel").first().toMap()["dy"].toDouble(), 0);
    EXPECT_TRUE(TestEnv::waitFor([this] { return evalJs(display()->view(), "window.scrollY").toInt() > 0; }, 300));

    preview()->activateWindow();
    TestEnv::waitFor([this] { return preview()->isActiveWindow(); }, 2000);
    xdotool({"key", "a"});
    ASSERT_TRUE(TestEnv::waitFor([this] { return !pageEventsOf(display()->view(), "keydown").isEmpty(); }));
    EXPECT_EQ(pageEventsOf(display()->view(), "keydown").first().toMap()["key"].toString(), "a");
    // A replayed key brings the display forward.
    EXPECT_TRUE(TestEnv::waitFor([this] { return display()->isActiveWindow(); }, 2000));
}

// Notes the replayed mouse and key events that reach a widget, told from the others by the
// point and the key they carry: (class, event type).
class ReplayRecorder : public QObject {
public:
    static constexpr int key = Qt::Key_F35;
    static QPointF point() { return QPointF(601.5, 401.25); }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (const auto* mouse = dynamic_cast<QMouseEvent*>(event); mouse && mouse->localPos() == point())
            seen.insert({"mouse", int(event->type())});
        else if (const auto* k = dynamic_cast<QKeyEvent*>(event); k && k->key() == key) {
            seen.insert({"key", int(event->type())});
            texts.append(k->text());
        }
        return QObject::eventFilter(watched, event);
    }

    std::set<std::pair<std::string, int>> seen;
    QStringList texts;
};

// A peer's mouse and key packets are replayed only with the event types the windows send, and
// key events only with the text one key types; a packet naming any other type (a paint event,
// an event of no class at all) or a longer text is dropped with a log line, and the display
// lives on.
TEST_F(SyncWindows, OnlyTheEventTypesWindowsSendAreReplayed)
{
    SlaveWindow* d = display();
    ASSERT_DOUBLE_EQ(d->pixelScale(), 1.0);
    QWidget* render = d->view()->focusProxy();
    ASSERT_TRUE(render);
    const auto packet = [](std::uint16_t type, const std::function<void(QDataStream&)>& write) {
        PayloadStreamer out;
        write(out.stream());
        DataPacket p(type, out.payload());
        p.uId = SYNCVIEW_SLAVE;
        return p;
    };
    // Every type Qt names, and numbers beyond them.
    std::vector<int> types;
    for (int t = QEvent::None; t <= QEvent::User; ++t)
        types.push_back(t);
    for (int t : {int(QEvent::MaxUser), -1, INT_MIN, INT_MAX})
        types.push_back(t);
    const std::set<std::pair<std::string, int>> replayed = {{"mouse", QEvent::MouseButtonPress},
                                                            {"mouse", QEvent::MouseButtonRelease},
                                                            {"mouse", QEvent::MouseButtonDblClick},
                                                            {"mouse", QEvent::MouseMove},
                                                            {"key", QEvent::KeyPress},
                                                            {"key", QEvent::KeyRelease},
                                                            {"key", QEvent::ShortcutOverride}};

    ReplayRecorder recorder;
    render->installEventFilter(&recorder);
    LogCapture log;
    SyncViewDispatcher& dispatcher = WebApi::webapi()->syncDispatcher();
    for (const int type : types) {
        handleSyncViewEvent(*d,
                            packet(SYNCVIEW_WND_MOUSE_EVENT,
                                   [type](QDataStream& s) {
                                       s << qint32(type) << ReplayRecorder::point() << qint32(Qt::LeftButton)
                                         << qint32(Qt::LeftButton) << qint32(0);
                                   }),
                            dispatcher);
        handleSyncViewEvent(*d,
                            packet(SYNCVIEW_WND_KEY_EVENT,
                                   [type](QDataStream& s) {
                                       s << qint32(type) << qint32(ReplayRecorder::key) << qint32(0) << QString();
                                   }),
                            dispatcher);
    }
    TestEnv::processEventsFor(300);
    const std::set<std::pair<std::string, int>> seen = recorder.seen;

    const QString pair = QString::fromUtf8("\xF0\x9F\x98\x80");  // one character, two UTF-16 units
    const QString lone(QChar(0xD800));
    const QStringList typed = {"", "a", pair, lone};
    const QStringList longer = {"ab", "abcd", "abcdefghij", pair + "a"};
    recorder.texts.clear();
    for (const QString& text : typed + longer) {
        handleSyncViewEvent(*d,
                            packet(SYNCVIEW_WND_KEY_EVENT,
                                   [&text](QDataStream& s) {
                                       s << qint32(QEvent::KeyPress) << qint32(ReplayRecorder::key) << qint32(0)
                                         << text;
                                   }),
                            dispatcher);
    }
    TestEnv::processEventsFor(300);
    render->removeEventFilter(&recorder);
    // The log capture takes what the process writes: the findings are told after it.
    const std::vector<std::string> lines = log.lines();
    EXPECT_EQ(seen, replayed);
    // The web engine hands a key the page did not take back to the widget: a text may come twice.
    recorder.texts.removeDuplicates();
    EXPECT_EQ(recorder.texts, typed);
    EXPECT_EQ(count(lines, "SlaveWindow::api_mouseEvent: dropped an event of type "), int(types.size()) - 4);
    EXPECT_EQ(count(lines, "SlaveWindow::api_keyEvent: dropped an event of type "), int(types.size()) - 3);
    EXPECT_EQ(count(lines, "SlaveWindow::api_keyEvent: dropped an event of type 12,"), 1);
    EXPECT_EQ(count(lines, "SlaveWindow::api_keyEvent: dropped a key event whose text is "), longer.size());
    EXPECT_TRUE(d->api_isVisible());
    EXPECT_TRUE(pageReady(d->view()));
}

TEST_F(SyncWindows, TheMouseIsKeptOffThePenDisplay)
{
    ASSERT_TRUE(display()->mouseBanned());
    xdotool({"mousemove", "300", "300"});
    TestEnv::processEventsFor(100);
    xdotool({"mousemove", "2500", "500"});
    EXPECT_TRUE(TestEnv::waitFor([] { return QCursor::pos() == QPoint(300, 300); }, 1000))
        << "cursor at " << QCursor::pos().x();
    // Off the pen display it may go anywhere.
    xdotool({"mousemove", "1000", "700"});
    TestEnv::processEventsFor(100);
    EXPECT_EQ(QCursor::pos(), QPoint(1000, 700));
}

TEST_F(SyncWindows, TheHiddenFormAndMovesFollowTheDisplayManager)
{
    SlaveWindow* d = display();
    LogCapture log;
    d->api_setWindowState(WebApi::Visible, 0);
    ASSERT_TRUE(TestEnv::waitFor([d] { return xGeometry(nativeId(d)) == QRect(1, 1, 1, 1); }));
    EXPECT_TRUE(TestEnv::waitFor([d] { return !d->api_isVisible(); }));
    EXPECT_TRUE(d->isVisible());  // a live window of one pixel, not a hidden one

    // A move request places it on the right-most monitor, wherever it asks for.
    d->api_move(10, 10);
    EXPECT_TRUE(TestEnv::waitFor([d] { return xGeometry(nativeId(d)) == kPenDisplay; }));
    EXPECT_TRUE(d->api_isVisible());

    // Without a pen display the window takes its hidden form and refuses moves.
    DisplayManger* manager = DisplayManger::slaveWindowDisplayManger();
    manager->dtuDetected = false;
    d->displayManager_slot(manager);
    EXPECT_FALSE(d->placementAllowed());
    EXPECT_FALSE(d->mouseBanned());
    d->api_move(10, 10);
    TestEnv::processEventsFor(300);
    EXPECT_EQ(xGeometry(nativeId(d)), QRect(1, 1, 1, 1));
    manager->dtuDetected = true;
    d->displayManager_slot(manager);
    EXPECT_TRUE(TestEnv::waitFor([d] { return xGeometry(nativeId(d)) == kPenDisplay; }));
    EXPECT_TRUE(d->mouseBanned());

    const auto lines = log.lines();
    EXPECT_EQ(count(lines, "SlaveWindow::api_move: x,y=10,10"), 1);
    EXPECT_EQ(count(lines, "SlaveWindow::api_move: Can't move window to x,y=10,10 because SlaveWindow can't be shown"),
              1);
    EXPECT_EQ(count(lines, "SlaveWindow::displayManager_slot:SlaveWindow is set hidden"), 1);
}

TEST_F(SyncWindows, UnexpectedStatesAreCorrectedFourTimesAPeriod)
{
    // A display of its own, so that the corrections of the other tests do not count.
    auto* w = new SlaveWindow(&WebApi::webapi()->syncDispatcher());
    ASSERT_TRUE(TestEnv::waitFor([w] { return w->isFullScreen() && w->pos() == kPenDisplay.topLeft(); }));
    TestEnv::processEventsFor(200);
    ASSERT_EQ(w->corrections(), 0);

    LogCapture log;
    const Qt::WindowState away[] = {Qt::WindowMinimized, Qt::WindowNoState, Qt::WindowMaximized, Qt::WindowMinimized,
                                    Qt::WindowNoState};
    for (Qt::WindowState s : away) {
        w->setWindowState(s);
        TestEnv::processEventsFor(20);
    }
    EXPECT_TRUE(w->safetyPeriodRunning());
    TestEnv::processEventsFor(1500);
    const auto lines = log.lines();
    EXPECT_EQ(count(lines, "SlaveWindow::eventFilter: Calling displayManager_slot again! Current state:"), 4);
    EXPECT_EQ(count(lines, "SlaveWindow::startSafetyCounterTimer: Starting! Number of tries: 5"), 1);
    EXPECT_EQ(count(lines, "SlaveWindow::eventFilter: WindowStateChange: from: WindowFullScreen to WindowMinimized"),
              1);
    // The safety period over, the count starts again.
    w->clearSafetyCounterTimer_slot();
    EXPECT_EQ(w->corrections(), 0);
    w->api_destroy();
}

TEST_F(SyncWindows, ThePreviewHandsItsNavigationToTheDisplayOnce)
{
    HttpRequestHandler handler;
    QSettings listenerSettings(TestEnv::root() + "/listener.ini", QSettings::IniFormat);
    listenerSettings.setValue("ports", QString::number(TestEnv::freePort()));
    HttpListener listener(&listenerSettings, &handler);
    const int port = WebApi::port();
    ASSERT_GT(port, 0);

    LogCapture log;
    const QUrl local(QStringLiteral("http://localhost:%1/a/b?x=1").arg(port));
    preview()->openOnSlave(local);
    preview()->openOnSlave(local);
    const QString expected = QStringLiteral("https://localhost:%1//a/b?x=1").arg(port);
    EXPECT_TRUE(TestEnv::waitFor([&] { return display()->view()->url().toString() == expected; }))
        << display()->view()->url().toString().toStdString();

    // Other addresses go as they are; with synchronization off nothing goes.
    preview()->openOnSlave(QUrl(server->url("sync.html?external")));
    EXPECT_TRUE(TestEnv::waitFor([] { return display()->view()->url().toString().endsWith("?external"); }));
    preview()->api_setSizeSync(false);
    preview()->openOnSlave(QUrl(server->url("sync.html?unsynchronized")));
    preview()->api_setSizeSync(true);
    const auto lines = log.lines();
    EXPECT_EQ(count(lines, "SlaveWindow::api_loadUrl: url: /a/b?x=1"), 1);
    EXPECT_EQ(count(lines, "SlaveWindow::api_loadUrl: url: "), 2);
    EXPECT_EQ(count(lines, "unsynchronized"), 0);
}

TEST_F(SyncWindows, WithoutSynchronizationNothingIsMirrored)
{
    clearEvents();
    preview()->api_setSizeSync(false);
    display()->api_setSizeSync(false);
    const QPoint at = previewPoint(200, 100);
    xdotool({"mousemove", QString::number(at.x()), QString::number(at.y())});
    xdotool({"click", "1"});
    ASSERT_TRUE(TestEnv::waitFor([] { return pageEventsOf(preview()->view(), "click").size() == 1; }));
    TestEnv::processEventsFor(300);
    EXPECT_TRUE(pageEventsOf(display()->view(), "click").isEmpty());

    // The display's size reaches the preview only while synchronized.
    const double scale = preview()->pixelScale();
    display()->sendSize();
    EXPECT_EQ(preview()->pixelScale(), scale);
    preview()->api_setSizeSync(true);
    display()->api_setSizeSync(true);
    EXPECT_EQ(preview()->view()->size(), QSize(700, 393));
}

TEST_F(SyncWindows, ThePreviewTakesTheToolboxAlong)
{
    BrowserWindowApi*& toolboxSlot = WebApi::webapi()->findWindow("toolbox");
    // The toolbox the web API built stands aside for a recording one.
    BrowserWindowApi* const builtToolbox = toolboxSlot;
    auto toolbox = std::make_unique<RecordingWindow>();
    toolboxSlot = toolbox.get();
    const auto has = [&](const std::string& call) {
        const auto calls = toolbox->calls();
        return std::find(calls.begin(), calls.end(), call) != calls.end();
    };

    preview()->hide();
    preview()->show();
    EXPECT_TRUE(TestEnv::waitFor([&] { return has("setWindowState(64, 64)") && has("adaptSize(0x0)"); }));
    // Moved by someone else (not by the program): the toolbox follows.
    xdotool({"windowmove", QString::number(nativeId(preview())), "100", "50"});
    EXPECT_TRUE(TestEnv::waitFor([&] { return has("move(100, 50)"); }));
    toolboxSlot = builtToolbox;
    preview()->move(0, 0);
    TestEnv::processEventsFor(200);
}

TEST_F(SyncWindows, TheMouseSimulatorNeedsAPenDisplayDevice)
{
    LogCapture log;
    EXPECT_TRUE(display()->api_connectMouseSimulator(true));
    EXPECT_FALSE(display()->mouseSimulatorConnected());
    EXPECT_EQ(count(log.lines(), "Could not set MouseSimulator! No DTU tablet is present!"), 1);
}

// In a Citrix session a refresh takes the display off the top, draws it, covers the pen display
// for a moment with a plain window of the display's geometry, which goes again, and puts the
// display back full screen where it was, in the state it had.
TEST_F(SyncWindows, ACitrixRefreshPutsTheDisplayBackFullScreen)
{
    struct CoverWatch : QObject {
        bool eventFilter(QObject* object, QEvent* event) override
        {
            if (object->isWidgetType() && event->type() == QEvent::Show) {
                auto* widget = static_cast<QWidget*>(object);
                if (widget->isWindow() && widget != display() && !dynamic_cast<BrowserWindowApi*>(widget)) {
                    shown.push_back(widget->geometry());
                    connect(widget, &QObject::destroyed, this, [this] { ++gone; });
                }
            }
            return false;
        }
        std::vector<QRect> shown;
        int gone = 0;
    } watch;
    const int before = display()->api_getWindowState();
    qApp->installEventFilter(&watch);
    serverapi::instance().sessionProtocol = serverapi::ICA;
    WebApi::webapi()->refreshTablet();
    serverapi::instance().sessionProtocol = serverapi::Console;
    qApp->removeEventFilter(&watch);

    ASSERT_EQ(watch.shown.size(), 1u);
    EXPECT_EQ(watch.shown.front(), display()->geometry());
    EXPECT_EQ(watch.gone, 1);
    const int state = display()->api_getWindowState();
    EXPECT_EQ(state & (WebApi::Visible | WebApi::Fullscreen), WebApi::Visible | WebApi::Fullscreen);
    EXPECT_EQ(state, before);
    EXPECT_TRUE(TestEnv::waitFor([] { return xGeometry(nativeId(display())) == kPenDisplay; }, 1000));
    TestEnv::processEventsFor(300);
    screenshot("syncview-display-after-citrix-refresh.png");
}

TEST(PreviewSize, AdaptsToTheDisplaysContentSize)
{
    PadWindowSettings::instance().previewWidthLimit = kPreviewLimit;
    MasterWindow preview(&WebApi::webapi()->syncDispatcher());
    ASSERT_EQ(preview.targetWidth(), 700);
    EXPECT_EQ(preview.targetHeight(), 394);  // 700 / (1344 / 756), screen 0 being 1920 x 1080

    const struct {
        QSize display;
        QSize content;
        double scale;
        bool wrong;
    } cases[] = {
        {{1920, 1080}, {700, 393}, 700.0 / 1920, false},
        {{150, 150}, {400, 400}, 1.0, true},
        {{150, 300}, {700, 1400}, 700.0 / 150, false},  // one side above 199 is enough
        {{0, 300}, {400, 400}, 1.0, true},              // no width, no scale
    };
    for (const auto& c : cases) {
        preview.api_adaptSize(QSize(1, 1));  // back to scale 1
        LogCapture log;
        preview.api_adaptSize(c.display);
        EXPECT_EQ(preview.view()->minimumSize(), c.content) << c.display.width() << "x" << c.display.height();
        EXPECT_EQ(preview.view()->maximumSize(), c.content);
        if (!c.wrong) {
            EXPECT_NEAR(preview.pixelScale(), c.scale, 1e-9);
        }
        EXPECT_EQ(
            count(log.lines(),
                  "MasterWindow::api_adaptSize: size probably wrong, setting to default: "
                  "size/mySize: " +
                      std::to_string(c.display.width()) + "," + std::to_string(c.display.height()) + " / 400,400"),
            c.wrong ? 1 : 0);
    }
}

TEST(PreviewSize, IsAtLeast200PixelsWide)
{
    PadWindowSettings::instance().previewWidthLimit = 100;
    MasterWindow preview(&WebApi::webapi()->syncDispatcher());
    EXPECT_EQ(preview.targetWidth(), 200);
    EXPECT_EQ(preview.targetHeight(), 113);
    PadWindowSettings::instance().previewWidthLimit = kPreviewLimit;
}

TEST(FakeMasterWindow, TakesThePreviewSizeOfTheOtherSide)
{
    PadWindowSettings::instance().previewWidthLimit = 900;
    FakeMasterWindow placeholder;
    ASSERT_EQ(placeholder.targetWidth(), 875);
    LogCapture log;
    placeholder.api_adaptSize(QSize(1400, 800));
    EXPECT_EQ(placeholder.minimumSize(), QSize(875, 500));
    EXPECT_EQ(placeholder.maximumSize(), QSize(875, 500));
    placeholder.api_adaptSize(QSize(100, 100));
    EXPECT_EQ(placeholder.minimumSize(), QSize(400, 400));
    const auto lines = log.lines();
    EXPECT_EQ(count(lines, "FakeMasterWindow::api_adaptSize: size/mySize: 1400,800 / 875,500"), 1);
    EXPECT_EQ(count(lines,
                    "FakeMasterWindow::api_adaptSize: size probably wrong, setting to default: size/mySize: "
                    "100,100 / 400,400"),
              1);
    PadWindowSettings::instance().previewWidthLimit = kPreviewLimit;
}

TEST(FakeMasterWindow, AsksThePreviewToTheFrontWhenShownOrClicked)
{
    BrowserWindowApi*& previewSlot = WebApi::webapi()->findWindow("preview");
    if (!previewSlot) {
        auto* preview = new MasterWindow(&WebApi::webapi()->syncDispatcher());
        previewSlot = preview;
        // The web engine's helper processes start now, not while the log below captures the
        // standard streams (they would keep its pipe open).
        preview->show();
        preview->view()->setHtml("<title>up</title>");
        ASSERT_TRUE(TestEnv::waitFor([preview] { return preview->view()->title() == "up"; }, 1000));
    }
    FakeMasterWindow placeholder;
    placeholder.move(1000, 600);
    PadWindowSettings::instance().topmostOff = true;
    LogCapture log;
    placeholder.api_setWindowState(WebApi::Visible, WebApi::Visible);
    EXPECT_FALSE(placeholder.isVisible());  // kept hidden by the setting, the preview still asked
    PadWindowSettings::instance().topmostOff = false;
    placeholder.api_setWindowState(WebApi::Visible, WebApi::Visible);
    ASSERT_TRUE(TestEnv::waitFor([&] { return placeholder.isVisible() && placeholder.windowHandle()->isExposed(); }));
    placeholder.raise();
    TestEnv::processEventsFor(100);
    const QPoint middle = placeholder.mapToGlobal(placeholder.rect().center());
    xdotool({"mousemove", QString::number(middle.x()), QString::number(middle.y())});
    xdotool({"click", "1"});
    TestEnv::processEventsFor(300);
    const auto lines = log.lines();
    // Each request asks twice: OnTop and ForceForeground off, then on (mask 0x82).
    EXPECT_EQ(count(lines, "MasterWindow::api_setWindowState(): flags_set: OnTop=false, ForceForeground=false, "), 3);
    EXPECT_EQ(count(lines, "MasterWindow::api_setWindowState(): flags_set: OnTop=true, ForceForeground=true, "), 3);
}

}  // namespace
