// What the desktop tells the tray program: signature pads plugged in and out (udev events
// from umockdev's test bed), display changes (xrandr on this test's X server) and the login
// session switched away and back (a mocked logind on a private bus).
// umockdev's GLib headers use the word Qt defines as "signals": before any Qt header.
#include <gtest/gtest.h>
#include <umockdev.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QSignalSpy>

#include "GuiTestSupport.h"
#include "LogCapture.h"
#include "MockLogind.h"
#include "TestEnv.h"
#include "capture/SignPadGUI.h"
#include "channels/serverapi.h"
#include "gui/MainDialog.h"
#include "platform/devices/HidDeviceMonitor.h"
#include "syncview/DisplayManger.h"

namespace {

// A fake HID device in umockdev's test bed.
struct FakeHid {
    UMockdevTestbed* bed;
    QString path;

    FakeHid(UMockdevTestbed* bed, const char* name, const char* hidId) : bed(bed)
    {
        gchar* sys = umockdev_testbed_add_device(bed, "hid", name, nullptr, nullptr, "HID_ID", hidId, nullptr);
        path = QString::fromUtf8(sys);
        g_free(sys);
    }
    void send(const char* action) { umockdev_testbed_uevent(bed, path.toUtf8().constData(), action); }
};

struct TestBed {
    UMockdevTestbed* bed = umockdev_testbed_new();
    ~TestBed() { g_object_unref(bed); }
};

}  // namespace

TEST(DesktopEvents, PadEventsAreDebouncedIntoOneRescan)
{
    TestBed testbed;  // before the monitor, so that it listens to the test bed
    FakeHid pad(testbed.bed, "0003:056A:00A2.0001", "0003:0000056a:000000A2");
    FakeHid keyboard(testbed.bed, "0003:046D:C31C.0002", "0003:0000046D:0000C31C");

    // The monitor on its own: add and remove events with the vendor and product numbers.
    {
        Platform::Devices::HidDeviceMonitor monitor;
        ASSERT_TRUE(monitor.start());
        QSignalSpy events(&monitor, &Platform::Devices::HidDeviceMonitor::hidDeviceChanged);
        pad.send("add");
        keyboard.send("remove");
        ASSERT_TRUE(TestEnv::waitFor([&] { return events.size() == 2; }));
        EXPECT_EQ(events.at(0).at(0).toBool(), true);
        EXPECT_EQ(events.at(0).at(1).value<quint16>(), 0x056a);
        EXPECT_EQ(events.at(0).at(2).value<quint16>(), 0x00a2);
        EXPECT_EQ(events.at(1).at(0).toBool(), false);
        EXPECT_EQ(events.at(1).at(1).value<quint16>(), 0x046d);
    }

    GuiTest::useIniFile("");
    int scans = 0;
    SignPadGUI::instance()->setDeviceLister([&scans] {
        ++scans;
        return QVector<SignPadGUI::Device>{{1, SignPadGUI::MOUSE, "Mouse", false}};
    });
    MainDialog* dialog = MainDialog::createInstance();
    QSignalSpy rescans(dialog, &MainDialog::usbListChanged);
    const int scansBefore = scans;

    // Another vendor's device: nothing.
    keyboard.send("add");
    TestEnv::processEventsFor(400);
    EXPECT_EQ(rescans.size(), 0);

    // Three pad events 30 ms apart: one rescan, about 100 ms after the last.
    QElapsedTimer sinceLast;
    for (const char* action : {"add", "remove", "add"}) {
        pad.send(action);
        sinceLast.start();
        TestEnv::processEventsFor(30);
    }
    ASSERT_TRUE(TestEnv::waitFor([&] { return !rescans.isEmpty(); }, 2000));
    EXPECT_GE(sinceLast.elapsed(), 90);
    TestEnv::processEventsFor(400);
    EXPECT_EQ(rescans.size(), 1);
    EXPECT_EQ(scans, scansBefore + 1) << "the capture GUI rescanned once";
    delete dialog;
}

TEST(DesktopEvents, DisplayChangeReachesTheDisplayManager)
{
    GuiTest::useIniFile("");
    MainDialog* dialog = MainDialog::createInstance();
    DisplayManger* displays = DisplayManger::slaveWindowDisplayManger();
    displays->aggregationInterval = 300;
    QSignalSpy settled(displays, &DisplayManger::displayManager_signal);
    LogCapture log;
    // This X server keeps no monitors that xrandr sets and cannot change its size, so the
    // screen reports a new geometry the way the xcb platform does after a RandR change.
    QScreen* screen = QGuiApplication::primaryScreen();
    emit screen->geometryChanged(QRect(0, 0, 1024, 768));
    emit screen->geometryChanged(QRect(0, 0, 1280, 800));
    ASSERT_TRUE(settled.wait(5000));
    TestEnv::processEventsFor(500);
    EXPECT_EQ(settled.size(), 1) << "two changes, one notification";
    const auto lines = log.lines("DisplayManger::numbOfDetectedDisplaysHasChanged_slot: Monitor number changed");
    EXPECT_EQ(lines.size(), 2u);
    delete dialog;
}

namespace {

bool logHas(const QString& path, const QString& text)
{
    return QString::fromUtf8(TestEnv::readFile(path)).contains(text);
}

}  // namespace

TEST(DesktopEvents, SessionSwitchesReconnectAndDisconnect)
{
    MockLogind logind;
    ASSERT_TRUE(logind.ready());
    ASSERT_TRUE(logind.addSession("c7"));
    qputenv("XDG_SESSION_ID", "c7");
    serverapi::instance().sessionProtocol = serverapi::ICA;  // so that the channel calls log

    // A log file read as it grows.
    const QString dir = TestEnv::makeDir("session-log");
    QSettings logSettings(dir + "/logging.ini", QSettings::IniFormat);
    logSettings.setValue("fileName", dir + "/zentrel.log");
    logSettings.setValue("msgFormat", "{msg}");
    logSettings.setValue("bufferSize", 0);
    FileLogger logger(&logSettings);
    fileLogger = &logger;
    const QString logPath = dir + "/zentrel.log";

    GuiTest::useIniFile("");
    MainDialog* dialog = MainDialog::createInstance();
    EXPECT_FALSE(logHas(logPath, "no session notifications")) << TestEnv::readFile(logPath).toStdString();

    // Switched away: disconnected at once.
    ASSERT_TRUE(logind.setSession("c7", "Active", false));
    EXPECT_TRUE(TestEnv::waitFor([&] { return logHas(logPath, "Session disconnected: Disconnect CITRIX protocol"); }));
    EXPECT_TRUE(logHas(logPath, "WM_WTSSESSION_CHANGE 2d"));
    EXPECT_TRUE(logHas(logPath, "Remote session disconnected."));

    // Back at the console: the channel is reopened three seconds later.
    QElapsedTimer back;
    back.start();
    ASSERT_TRUE(logind.setSession("c7", "Active", true));
    EXPECT_TRUE(TestEnv::waitFor([&] { return logHas(logPath, "WM_WTSSESSION_CHANGE 1d"); }));
    EXPECT_TRUE(TestEnv::waitFor([&] { return logHas(logPath, "Remote session reconnected."); }, 6000));
    EXPECT_GE(back.elapsed(), 2900);
    EXPECT_TRUE(logHas(logPath, "Session connected: Connect CITRIX protocol"));

    // A remote session: disconnect code 4, reconnect code 3 without delay.
    ASSERT_TRUE(logind.setSession("c7", "Remote", true));
    ASSERT_TRUE(logind.setSession("c7", "Active", false));
    EXPECT_TRUE(TestEnv::waitFor([&] { return logHas(logPath, "WM_WTSSESSION_CHANGE 4d"); }));
    back.start();
    ASSERT_TRUE(logind.setSession("c7", "Active", true));
    EXPECT_TRUE(TestEnv::waitFor([&] { return logHas(logPath, "WM_WTSSESSION_CHANGE 3d"); }));
    EXPECT_EQ(QString::fromUtf8(TestEnv::readFile(logPath)).count("Remote session reconnected."), 2);
    EXPECT_LT(back.elapsed(), 2500);

    delete dialog;
    fileLogger = nullptr;
}

TEST(DesktopEvents, WithoutLogindTheDialogGoesOn)
{
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    LogCapture log;
    GuiTest::useIniFile("");
    MainDialog* dialog = MainDialog::createInstance();
    EXPECT_NE(dialog, nullptr);
    EXPECT_EQ(log.lines("MainDialog: no session notifications").size(), 1u);
    delete dialog;
}
