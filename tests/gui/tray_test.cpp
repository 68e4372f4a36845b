// The tray icon and its menu under a real system tray (trayer).
#include <gtest/gtest.h>

#include <QAction>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QSystemTrayIcon>

#include "GuiTestSupport.h"
#include "TestEnv.h"
#include "capture/SignPadGUI.h"
#include "gui/MainDialog.h"

namespace {

using Device = SignPadGUI::Device;

QVector<Device> g_devices;

}  // namespace

TEST(Tray, IconIsEmbeddedAndMenuListsEntriesInOrder)
{
    GuiTest::TrayHost tray;
    ASSERT_TRUE(tray.ready());
    GuiTest::useIniFile("");
    g_devices = {{1, SignPadGUI::MOUSE, "Mouse", false}, {2, SignPadGUI::STU, "STU-540", false}};
    SignPadGUI::instance()->setDeviceLister([] { return g_devices; });
    MainDialog* dialog = MainDialog::createInstance();

    auto* icon = dialog->findChild<QSystemTrayIcon*>();
    ASSERT_TRUE(icon);
    EXPECT_TRUE(icon->isVisible());
    // Embedded in the tray: the icon has a place on the screen.
    EXPECT_TRUE(TestEnv::waitFor([&] { return !icon->geometry().isEmpty(); }, 10000));
    const QString title = QString::fromUtf8("TORVEX Quorvane\u00aeZENTREL 2.6.14.469");
    EXPECT_EQ(icon->toolTip(), title);

    const QStringList expected = {
        "[" + title + "]", "[Desktop]",         "Toolbox",        "-", "1: Mouse [x]", "2: Signature Pad [ ]", "-",
        "Autostart [x]",   "Check for updates", "Autoupdate [ ]", "-", "Quit"};
    EXPECT_EQ(GuiTest::menuEntries(dialog->trayMenu), expected);

    // Rebuilt with another device list: still one separator before "Autostart".
    g_devices.append({3, SignPadGUI::DTU, "DTU-1141", false});
    emit dialog->usbListChanged();
    dialog->updateDevicesTrayMenu_slot();
    QStringList three = expected;
    three.insert(6, "3: DTU-1141 [ ]");
    EXPECT_EQ(GuiTest::menuEntries(dialog->trayMenu), three);

    // A context request shows the "Toolbox" entry again after the synchronized windows hid it.
    QAction* open = dialog->activateAction();
    open->setVisible(false);
    dialog->sysTrayActivated(QSystemTrayIcon::Trigger);
    EXPECT_FALSE(open->isVisible());
    dialog->sysTrayActivated(QSystemTrayIcon::Context);
    EXPECT_TRUE(open->isVisible());

    // Disabled: grey icon, no "Toolbox"; the mode entry keeps its text.
    dialog->setTrayDisabled(true);
    EXPECT_FALSE(open->isEnabled());
    EXPECT_EQ(icon->icon().pixmap(16, 16).toImage(),
              QIcon(":src/resource/zentrel_16x16.png").pixmap(16, 16, QIcon::Disabled).toImage());
    EXPECT_TRUE(GuiTest::menuEntries(dialog->trayMenu).contains("[Desktop]"));
    dialog->setTrayDisabled(false);
    EXPECT_TRUE(open->isEnabled());

    // With a tray, waking the program does not show the dialog.
    dialog->ipcMessage("Wakeup");
    TestEnv::processEventsFor(200);
    EXPECT_FALSE(dialog->isVisible());
    GuiTest::screenshot("tray-icon");

    // The menu as the user sees it, opened by a right click on the icon.
    ASSERT_TRUE(GuiTest::openTrayMenu(icon, dialog->trayMenu));
    TestEnv::processEventsFor(300);
    GuiTest::screenshot("tray-menu");
    dialog->trayMenu->hide();
    delete dialog;
}
