// The tray program's main dialog: construction from the INI file and the user's settings,
// the mode entry's table, the status line and the single-instance messages.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QStatusTipEvent>
#include <QToolButton>
#include <QToolTip>

#include "GuiTestSupport.h"
#include "LogCapture.h"
#include "TestEnv.h"
#include "base/Settings.h"
#include "capture/SignPadGUI.h"
#include "channels/serverapi.h"
#include "gui/FoldablePanel.h"
#include "gui/MainDialog.h"
#include "syncview/DisplayManger.h"
#include "syncview/WebApi.h"

namespace {

using Device = SignPadGUI::Device;

// Tests install the list before createInstance(), because the new dialog is expected to have its
// devices and its selection ready at once. The lister holds its own copy of the vector, so it
// stays usable after the caller's argument is gone.
void attachDevices(const QVector<Device>& devices)
{
    SignPadGUI::instance()->setDeviceLister([devices] { return devices; });
}

// The first number in each entry counts from 1, but selections count from 0: the DTU-1141 carries
// 3 and is selected by index 2.
const QVector<Device> kThreeDevices = {{1, SignPadGUI::MOUSE, "Mouse", false},
                                       {2, SignPadGUI::STU, "STU-540", false},
                                       {3, SignPadGUI::DTU, "DTU-1141", false}};

// Finds the action by its Qt object name, which has to match exactly. findChild() gives null for
// an unknown name, and the callers use the result without checking it.
QAction* action(MainDialog* dialog, const char* name)
{
    return dialog->findChild<QAction*>(QLatin1String(name));
}

QString statusLine(MainDialog* dialog)
{
    return dialog->findChild<QLabel*>("statusLabel")->text();
}

// Every test here that creates a dialog ends with this call, since createInstance() hands back a
// living dialog instead of building one from the new settings. WebApi goes too, so that its flags
// start afresh. DisplayManger is not reset here.
void destroyDialog()
{
    delete MainDialog::instance();
    WebApi::destroyInstance();
    // Lets events still queued by the deleted objects run now and not in the middle of the next
    // test.
    TestEnv::processEventsFor(20);
}

}  // namespace

TEST(MainDialog, OneInstanceBuiltFromEmptySettings)
{
    // A section without keys, so the values checked below are the program's own defaults.
    GuiTest::useIniFile("[common]\n");
    attachDevices(kThreeDevices);
    // Holds only while no dialog is left over from an earlier test in the same process.
    EXPECT_EQ(MainDialog::instance(), nullptr);
    MainDialog* dialog = MainDialog::createInstance();
    EXPECT_EQ(MainDialog::createInstance(), dialog);
    EXPECT_EQ(MainDialog::instance(), dialog);

    // No INI keys: mirroring on, DTU full screen on, no DTU override, DPI 100.
    EXPECT_TRUE(WebApi::webapi()->useMirror);
    EXPECT_TRUE(WebApi::webapi()->displayDTUFullscreen);
    EXPECT_EQ(WebApi::webapi()->normalDPI, 100);
    EXPECT_FALSE(DisplayManger::slaveWindowDisplayManger()->displayDTUOverride);

    // No user settings: autostart on, auto-update off, the first device.
    EXPECT_TRUE(action(dialog, "actionAutoStart")->isChecked());
    EXPECT_FALSE(action(dialog, "actionAutoUpdate")->isChecked());
    EXPECT_EQ(SignPadGUI::instance()->selectedDeviceIndex(), 0);

    // The literal holds the registered sign as UTF-8 bytes, hence fromUtf8() to turn it back into
    // one character.
    EXPECT_EQ(dialog->windowTitle(), QString::fromUtf8("TORVEX Quorvane\u00aeZENTREL"));
    EXPECT_EQ(statusLine(dialog), "Version: 2.6.14.469");
    EXPECT_FALSE(dialog->isVisible());
    QAction* open = action(dialog, "actionActivate");
    EXPECT_EQ(open->text(), "Toolbox");
    EXPECT_EQ(open->toolTip(), QString::fromUtf8("Open TORVEX Quorvane\u00aeZENTREL"));
    EXPECT_EQ(action(dialog, "actionQuit")->text(), "Quit");
    EXPECT_EQ(action(dialog, "actionQuit")->statusTip(), QString::fromUtf8("Quit TORVEX Quorvane\u00aeZENTREL"));
    EXPECT_EQ(action(dialog, "actionAutoStart")->toolTip(),
              QString::fromUtf8("Start TORVEX Quorvane\u00aeZENTREL automatically"));

    // "Tablets" open with the device list, "Settings" folded with its buttons in order.
    auto* tablets = dialog->findChild<FoldablePanel*>("tabletsPanel");
    auto* settings = dialog->findChild<FoldablePanel*>("settingsPanel");
    ASSERT_TRUE(tablets && settings);
    EXPECT_FALSE(tablets->isFolded());
    EXPECT_TRUE(settings->isFolded());
    QStringList buttons;
    // findChildren() lists the buttons in child order, so the comparison below checks their order
    // as well as their texts.
    for (QToolButton* b : settings->findChildren<QToolButton*>())
        buttons << b->text();
    EXPECT_EQ(buttons, (QStringList{"Autostart", "Browser", "Autoupdate", "Check for updates"}));
    auto* devices = tablets->findChild<QComboBox*>("devicesComboBox");
    ASSERT_TRUE(devices);
    EXPECT_EQ(devices->count(), 3);
    EXPECT_EQ(devices->itemText(1), "2: Signature Pad");
    // The same pad is worded differently in two places: the STU is "2: Signature Pad" in the combo
    // box but "STU-540" here, and the DTU-1141 is shortened to "DTU".
    EXPECT_EQ(SignPadGUI::instance()->deviceTexts(), (QStringList{"MOUSE", "STU-540", "DTU"}));
    destroyDialog();
    EXPECT_EQ(MainDialog::instance(), nullptr);
}

TEST(MainDialog, IniDisplaySettingsCountOnlyWhenExact)
{
    // Each row sets a single key and leaves the others at their defaults of false, true, true and
    // 100. The flags react differently to odd values: "True" does not turn the override on and "0"
    // does not turn full screen off, but "yes" does turn mirroring off. A DPI that is no number
    // falls back to 100.
    const struct {
        const char* ini;
        bool override, fullscreen, mirror;
        int dpi;
    } cases[] = {
        {"displayDTUOverride=true\n", true, true, true, 100},
        {"displayDTUOverride=True\n", false, true, true, 100},
        {"displayDTUFullscreen=false\n", false, false, true, 100},
        {"displayDTUFullscreen=0\n", false, true, true, 100},
        {"useMirror=false\n", false, true, false, 100},
        {"useMirror=yes\n", false, true, false, 100},
        {"normalDPI=150\n", false, true, true, 150},
        {"normalDPI=large\n", false, true, true, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ini);
        GuiTest::useIniFile(QByteArray("[common]\n") + c.ini);
        // The display manager outlives destroyDialog(), so the true from the first row could
        // otherwise still be there when the second row expects false.
        DisplayManger::slaveWindowDisplayManger()->displayDTUOverride = false;
        MainDialog::createInstance();
        EXPECT_EQ(DisplayManger::slaveWindowDisplayManger()->displayDTUOverride, c.override);
        EXPECT_EQ(WebApi::webapi()->displayDTUFullscreen, c.fullscreen);
        EXPECT_EQ(WebApi::webapi()->useMirror, c.mirror);
        EXPECT_EQ(WebApi::webapi()->normalDPI, c.dpi);
        // Without this the next row would get the same dialog back and its INI text would have no
        // effect.
        destroyDialog();
    }
}

TEST(MainDialog, StoredSettingsAreAppliedAndWrittenBackAtQuit)
{
    GuiTest::useIniFile("");
    // The values are stored before the dialog exists because it takes them over while it is built.
    // Each of the three flags is the opposite of its default, so a setting that was ignored would
    // show.
    QSettings& user = userSettings();
    // A device index counted from 0: 1 stands for the STU-540, the second entry.
    user.setValue("tab_id", 1);
    user.setValue("auto_update", true);
    user.setValue("auto_start", false);
    user.setValue("show_duplicate", false);
    user.sync();
    attachDevices(kThreeDevices);
    MainDialog* dialog = MainDialog::createInstance();
    EXPECT_FALSE(action(dialog, "actionAutoStart")->isChecked());
    EXPECT_TRUE(action(dialog, "actionAutoUpdate")->isChecked());
    EXPECT_EQ(SignPadGUI::instance()->devicesComboBox()->currentIndex(), 1);

    // The tray's device entries follow the selection; choosing one selects that device.
    dialog->updateDevicesTrayMenu_slot();
    EXPECT_TRUE(GuiTest::menuEntries(dialog->trayMenu).contains("2: Signature Pad [x]"));
    for (QAction* a : dialog->trayMenu->actions()) {
        if (a->text() == "3: DTU-1141")
            a->trigger();
    }
    // The tray label counts from 1 and the index from 0, so "3: DTU-1141" is index 2.
    EXPECT_EQ(SignPadGUI::instance()->selectedDeviceIndex(), 2);

    // Capturing starts just before the message, and the log is read right after it: "Quit" has to
    // reach appQuit() within the call, and only once.
    LogCapture log;
    dialog->ipcMessage("Quit");
    const auto lines = log.lines("MainDialog::appQuit()");
    EXPECT_EQ(lines.size(), 1u);
    // sync() also reloads what was written to the same storage through another QSettings object,
    // so the checks below see the stored state.
    user.sync();
    // Stored as 1 at the start; the 2 comes from the device chosen in the tray menu.
    EXPECT_EQ(user.value("tab_id").toInt(), 2);
    EXPECT_TRUE(user.value("auto_update").toBool());
    EXPECT_FALSE(user.value("auto_start").toBool());
    // The certificate list's flags go back as they were: what was stored, else true.
    EXPECT_FALSE(user.value("show_duplicate").toBool());
    // This test never stored show_expired, so the default is what gets written.
    EXPECT_TRUE(user.value("show_expired").toBool());
    EXPECT_FALSE(user.value("geometry").toByteArray().isEmpty());
    destroyDialog();
}

TEST(MainDialog, SingleInstanceMessagesAreExactWords)
{
    GuiTest::useIniFile("");
    attachDevices({});
    MainDialog* dialog = MainDialog::createInstance();
    // No tray on this display: "Wakeup" shows the dialog itself, once asked in the right case.
    for (const char* word : {"wakeup", "WAKEUP", "Quit ", "quit"})
        dialog->ipcMessage(word);
    // Gives a show that was merely queued the time to happen; without the wait the next check
    // could pass too early.
    TestEnv::processEventsFor(100);
    EXPECT_FALSE(dialog->isVisible());
    // Two wakeups follow, yet the missing tray is expected to be logged once for both.
    LogCapture log;
    dialog->ipcMessage("Wakeup");
    dialog->ipcMessage("Wakeup");
    EXPECT_TRUE(TestEnv::waitFor([&] { return dialog->isVisible(); }));
    EXPECT_EQ(log.lines("MainDialog: no system tray").size(), 1u);
    GuiTest::screenshot("main-dialog-without-tray");
    destroyDialog();
}

TEST(MainDialog, ModeTextFollowsConfiguredAndSessionModes)
{
    GuiTest::useIniFile("");
    MainDialog* dialog = MainDialog::createInstance();
    serverapi& session = serverapi::instance();
    // With AUTO configured the session mode decides the text, and for ServerMode the peer's mode
    // has a say too: AUTO gives "Server", FETCHER gives "invalid mode". Any other configured mode
    // is shown by its own name when the session is in DesktopMode, and the contradicting session
    // modes listed here give "invalid mode" with a critical line. Numbers outside the known modes,
    // 7 and 9, give "unknown".
    const struct {
        int configured, sessionMode, peer;
        const char* shown;
        const char* logged;  // the critical line, "" for none
    } cases[] = {
        {serverapi::AUTO, serverapi::DesktopMode, 0, "Desktop", ""},
        {serverapi::AUTO, serverapi::ClientMode, 0, "Client", ""},
        {serverapi::AUTO, serverapi::ServerMode, serverapi::AUTO, "Server", ""},
        {serverapi::AUTO, serverapi::ServerMode, serverapi::FETCHER, "invalid mode",
         "If Zentrel is in ZENTRELMODE::SERVER, it should also be in SplitMode::None, instead SplitMode is 1"},
        {serverapi::AUTO, 7, 0, "unknown", "modeName(): Unknown SessionMode: 7"},
        {serverapi::SERVER, serverapi::DesktopMode, 0, "Server", ""},
        {serverapi::SERVER, serverapi::ClientMode, 0, "invalid mode",
         "Zentrel is both in ZENTRELMODE::SERVER and SessionMode::ClientMode. This is invalid!!"},
        {serverapi::CLIENT, serverapi::DesktopMode, 0, "Client", ""},
        {serverapi::CLIENT, serverapi::ServerMode, 0, "invalid mode",
         "Zentrel is both in ZENTRELMODE::CLIENT and SessionMode::ServerMode. This is invalid!"},
        {serverapi::DESKTOP, serverapi::DesktopMode, 0, "Desktop", ""},
        {serverapi::DESKTOP, serverapi::ClientMode, 0, "invalid mode",
         "Zentrel is both in ZENTRELMODE::DESKTOP and SessionMode::ClientMode. This is invalid!!"},
        {serverapi::FETCHER, serverapi::DesktopMode, 0, "Fetcher", ""},
        {serverapi::FETCHER, serverapi::ServerMode, 0, "invalid mode",
         "Zentrel is both in ZENTRELMODE::FETCHER and SessionMode::ServerMode. This is invalid!!"},
        {9, serverapi::DesktopMode, 0, "unknown", "modeName(): Unknown __varnookMode: 9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.configured << "/" << c.sessionMode << "/" << c.peer);
        // The session object is shared by the whole process, so each row sets the configured mode,
        // the session mode and the peer query anew and inherits nothing from the row before.
        session.ZENTRELMODE = c.configured;
        session.sessionMode = c.sessionMode;
        // The query stays in the session object after the loop, so it captures its own copy of the
        // number and no reference to the row.
        const int peer = c.peer;
        session.peerModeQuery = [peer] { return peer; };
        LogCapture log;
        EXPECT_EQ(dialog->modeName(), c.shown);
        std::vector<std::string> critical;
        for (const std::string& line : log.lines()) {
            // find() == 0 means that the line starts with the text. Other log lines are left out,
            // so they cannot upset the exact comparison below.
            if (line.find("modeName()") == 0 || line.find("Zentrel is") == 0 || line.find("If Zentrel") == 0)
                critical.push_back(line);
        }
        // An empty string begins with its terminating zero, so the test is false for rows that
        // expect no critical line. In the else branch front() is evaluated only when the check
        // fails, which means the list has an element.
        if (*c.logged)
            EXPECT_EQ(critical, std::vector<std::string>{c.logged});
        else
            EXPECT_TRUE(critical.empty()) << critical.front();
    }

    // The mode entry of the tray menu, with the connected flag.
    session.ZENTRELMODE = serverapi::CLIENT;
    session.sessionMode = serverapi::DesktopMode;
    dialog->setConnected(true);
    emit dialog->set_mode_text_in_tray_menu_signal();
    // The menu is read straight after the signal, so the connected slot must have run before emit
    // returned. The second round calls the slot directly.
    EXPECT_TRUE(GuiTest::menuEntries(dialog->trayMenu).contains("[Client (Connected)]"));
    dialog->setConnected(false);
    dialog->set_mode_text_in_tray_menu_slot();
    EXPECT_TRUE(GuiTest::menuEntries(dialog->trayMenu).contains("[Client]"));
    destroyDialog();
}

TEST(MainDialog, StatusTipsShowInTheStatusLineAndOnlyTheTrayHasTooltips)
{
    GuiTest::useIniFile("");
    MainDialog* dialog = MainDialog::createInstance();
    auto* button = dialog->findChild<QToolButton*>("quitButton");
    ASSERT_TRUE(button);

    // The tip is sent to the button although the status line belongs to the dialog: Qt passes a
    // status tip that a widget does not accept on to its parents.
    QStatusTipEvent tip("Quit now");
    EXPECT_TRUE(QApplication::sendEvent(button, &tip));
    EXPECT_EQ(statusLine(dialog), "Quit now");
    // An empty tip, as Qt sends when the pointer leaves a widget, brings the version text back.
    QStatusTipEvent empty("");
    QApplication::sendEvent(button, &empty);
    EXPECT_EQ(statusLine(dialog), "Version: 2.6.14.469");

    // The button has a tooltip (its action's), yet the event goes no further.
    ASSERT_FALSE(button->toolTip().isEmpty());
    // Carries the same point twice, in the button's own coordinates and in screen coordinates, as
    // a real tooltip request does.
    QHelpEvent tooltip(QEvent::ToolTip, QPoint(1, 1), button->mapToGlobal(QPoint(1, 1)));
    QApplication::sendEvent(button, &tooltip);
    EXPECT_FALSE(tooltip.isAccepted());
    TestEnv::processEventsFor(50);
    EXPECT_FALSE(QToolTip::isVisible());
    destroyDialog();
}
