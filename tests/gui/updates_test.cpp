// Update checks against a version file on a loopback web server, the offer and the
// information box, the autostart entry in the desktop's autostart folders, and the hourly
// check of the HTTPS listener's certificate.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolButton>
#include <functional>

#include "GuiTestSupport.h"
#include "HttpsFixture.h"
#include "LogCapture.h"
#include "TestEnv.h"
#include "base/Settings.h"
#include "gui/FoldablePanel.h"
#include "gui/MainDialog.h"
#include "host/ServiceHost.h"

namespace {

QAction* action(MainDialog* dialog, const char* name)
{
    return dialog->findChild<QAction*>(QLatin1String(name));
}

QString statusLine(MainDialog* dialog)
{
    return dialog->findChild<QLabel*>("statusLabel")->text();
}

QString userEntry()
{
    return qEnvironmentVariable("XDG_CONFIG_HOME") + "/autostart/zentrel.desktop";
}

QString machineEntry()
{
    return qEnvironmentVariable("XDG_CONFIG_DIRS") + "/autostart/zentrel.desktop";
}

// Answers the next modal box of the given name from inside its own event loop: runs check
// on it, saves a screenshot and clicks its button with the pointer.
class BoxAnswer {
public:
    BoxAnswer(const QString& objectName, QMessageBox::StandardButton button, const QString& screenshot,
              std::function<void(QMessageBox*)> check = {})
    {
        poll.setInterval(50);
        QObject::connect(&poll, &QTimer::timeout, [=] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || box->objectName() != objectName || !box->isVisible())
                return;
            poll.stop();
            ++seen;
            text = box->text();
            if (check)
                check(box);
            TestEnv::processEventsFor(200);
            GuiTest::screenshot(screenshot);
            // In the middle of the screen, wherever the (often hidden) main dialog is.
            const QPoint middle = box->screen()->availableGeometry().center();
            const QPoint centre = box->frameGeometry().center();
            EXPECT_LE((centre - middle).manhattanLength(), 4)
                << objectName.toStdString() << " at " << centre.x() << "," << centre.y();
            if (!GuiTest::click(box->button(button)))
                box->done(button);
        });
        poll.start();
    }
    int seen = 0;
    QString text;

private:
    QTimer poll;
};

// Closes every modal box as it appears (the notices of the localhost certificate).
class ModalCloser {
public:
    ModalCloser()
    {
        poll.setInterval(100);
        QObject::connect(&poll, &QTimer::timeout, [this] {
            if (QWidget* box = QApplication::activeModalWidget()) {
                if (auto* message = qobject_cast<QMessageBox*>(box))
                    texts << message->text();
                box->close();
            }
        });
        poll.start();
    }
    QStringList texts;

private:
    QTimer poll;
};

}  // namespace

TEST(Autostart, EntryFollowsTheCheckAndAnEntryForAllUsers)
{
    GuiTest::TrayHost tray;
    ASSERT_TRUE(tray.ready());
    GuiTest::useIniFile("");
    MainDialog* dialog = MainDialog::createInstance();
    QAction* autostart = action(dialog, "actionAutoStart");

    // No setting yet: autostart is on, and the entry is written at start.
    EXPECT_TRUE(autostart->isChecked());
    const QString entry = QString::fromUtf8(TestEnv::readFile(userEntry()));
    EXPECT_TRUE(entry.startsWith("[Desktop Entry]\n")) << entry.toStdString();
    EXPECT_TRUE(entry.contains("\nExec=\"" + QCoreApplication::applicationFilePath() + "\" -autostart\n"))
        << entry.toStdString();
    EXPECT_FALSE(entry.contains("disable-web-security"));

    // The tray's entry, clicked: off and on again.
    auto* icon = dialog->findChild<QSystemTrayIcon*>();
    ASSERT_TRUE(TestEnv::waitFor([&] { return !icon->geometry().isEmpty(); }, 10000));
    ASSERT_TRUE(GuiTest::openTrayMenu(icon, dialog->trayMenu));
    TestEnv::processEventsFor(300);
    ASSERT_TRUE(GuiTest::clickMenuEntry(dialog->trayMenu, autostart));
    EXPECT_TRUE(TestEnv::waitFor([&] { return !autostart->isChecked(); }));
    EXPECT_FALSE(QFile::exists(userEntry()));
    EXPECT_FALSE(userSettings().value("auto_start").toBool());
    ASSERT_TRUE(GuiTest::openTrayMenu(icon, dialog->trayMenu));
    TestEnv::processEventsFor(300);
    GuiTest::screenshot("tray-menu-with-updates");
    ASSERT_TRUE(GuiTest::clickMenuEntry(dialog->trayMenu, autostart));
    EXPECT_TRUE(TestEnv::waitFor([&] { return autostart->isChecked(); }));
    EXPECT_TRUE(QFile::exists(userEntry()));
    EXPECT_TRUE(userSettings().value("auto_start").toBool());

    // An entry for all users: switching on removes the user's own; a hidden one counts as off.
    TestEnv::writeFile(machineEntry(), "[Desktop Entry]\nType=Application\nExec=/opt/zentrel/zentrel\n");
    autostart->setChecked(false);
    autostart->setChecked(true);
    EXPECT_FALSE(QFile::exists(userEntry()));
    TestEnv::writeFile(machineEntry(), "[Desktop Entry]\nType=Application\nExec=/opt/zentrel/zentrel\nHidden=true\n");
    autostart->setChecked(false);
    autostart->setChecked(true);
    EXPECT_TRUE(QFile::exists(userEntry()));
    delete dialog;
}

TEST(Autostart, SettingsPanelButtonsSwitchAutostartAndAutoupdate)
{
    GuiTest::useIniFile("");
    MainDialog* dialog = MainDialog::createInstance();
    dialog->activate();  // no tray here: the dialog shows
    ASSERT_TRUE(GuiTest::xdotool({"search", "--sync", "--onlyvisible", "--name", "ZENTREL"}));
    TestEnv::processEventsFor(300);
    auto* settings = dialog->findChild<FoldablePanel*>("settingsPanel");
    auto* tablets = dialog->findChild<FoldablePanel*>("tabletsPanel");
    ASSERT_TRUE(GuiTest::click(settings->findChild<QLabel*>("headerLabel")));
    ASSERT_TRUE(TestEnv::waitFor([&] { return !settings->isFolded() && !settings->isAnimating(); }, 5000));
    ASSERT_TRUE(TestEnv::waitFor([&] { return tablets->isFolded(); }, 5000));
    TestEnv::processEventsFor(100);

    QToolButton* autoStartButton = nullptr;
    QToolButton* autoUpdateButton = nullptr;
    for (QToolButton* button : settings->findChildren<QToolButton*>()) {
        if (button->defaultAction() == action(dialog, "actionAutoStart"))
            autoStartButton = button;
        if (button->defaultAction() == action(dialog, "actionAutoUpdate"))
            autoUpdateButton = button;
    }
    ASSERT_TRUE(autoStartButton && autoUpdateButton);

    ASSERT_TRUE(GuiTest::click(autoUpdateButton));
    EXPECT_TRUE(TestEnv::waitFor([&] { return action(dialog, "actionAutoUpdate")->isChecked(); }));
    EXPECT_TRUE(userSettings().value("auto_update").toBool());
    ASSERT_TRUE(GuiTest::click(autoStartButton));
    EXPECT_TRUE(TestEnv::waitFor([&] { return !action(dialog, "actionAutoStart")->isChecked(); }));
    EXPECT_FALSE(QFile::exists(userEntry()));
    GuiTest::screenshot("settings-panel-buttons");
    ASSERT_TRUE(GuiTest::click(autoUpdateButton));
    EXPECT_TRUE(TestEnv::waitFor([&] { return !action(dialog, "actionAutoUpdate")->isChecked(); }));
    EXPECT_FALSE(userSettings().value("auto_update").toBool());
    delete dialog;
}

TEST(Updates, UserCheckOffersANewerVersionAndTheHourlyCheckOnlyShowsIt)
{
    GuiTest::WebServer web;
    ASSERT_TRUE(web.ready());
    TestEnv::writeFile(web.folder() + "/version.txt", "2.6.15.0\n");
    GuiTest::useIniFile("[common]\nversion_url=" + web.url("version.txt").toUtf8() + "\n");
    MainDialog* dialog = MainDialog::createInstance();
    QAction* update = action(dialog, "actionUpdate");
    EXPECT_EQ(update->text(), "Check for updates");

    // The hourly check finds it: no question, the entry and the status line offer it.
    LogCapture log;
    QMetaObject::invokeMethod(dialog, "checkUpdates");
    ASSERT_TRUE(TestEnv::waitFor([&] { return update->text() == "Update to version 2.6.15.0"; }, 10000));
    EXPECT_EQ(statusLine(dialog), "Updated version 2.6.15.0 is available");
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    // Choosing the entry asks; "No" leaves everything as it is.
    {
        BoxAnswer no("updateQuestion", QMessageBox::No, "update-offer");
        update->trigger();
        EXPECT_EQ(no.seen, 1);
        EXPECT_EQ(no.text, "Update to version 2.6.15.0?");
    }
    // "Yes" starts the update program from the program's folder; there is none beside this
    // test program, so the program goes on and the entry still offers the version.
    {
        BoxAnswer yes("updateQuestion", QMessageBox::Yes, "update-offer-yes");
        update->trigger();
        EXPECT_EQ(yes.seen, 1);
    }
    EXPECT_EQ(update->text(), "Update to version 2.6.15.0");
    const auto lines = log.lines();
    EXPECT_EQ(std::count_if(
                  lines.begin(), lines.end(),
                  [](const std::string& l) { return l.find("cannot start the update program") != std::string::npos; }),
              1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "MainDialog::appQuit()"), 0);
    delete dialog;
}

TEST(Updates, UpToDateIsToldOnlyForTheUsersOwnCheck)
{
    GuiTest::WebServer web;
    ASSERT_TRUE(web.ready());
    TestEnv::writeFile(web.folder() + "/version.txt", "2.6.14.469\n");
    GuiTest::useIniFile("[common]\nversion_url=" + web.url("version.txt").toUtf8() + "\n");
    MainDialog* dialog = MainDialog::createInstance();
    QAction* update = action(dialog, "actionUpdate");
    {
        BoxAnswer ok("upToDateBox", QMessageBox::Ok, "update-up-to-date", [](QMessageBox* box) {
            EXPECT_EQ(box->windowTitle(), QString::fromUtf8("TORVEX Quorvane\u00aeZENTREL - updates"));
            EXPECT_EQ(box->button(QMessageBox::Ok)->text(), "OK");
        });
        update->trigger();
        EXPECT_TRUE(TestEnv::waitFor([&] { return ok.seen == 1; }, 10000));
        EXPECT_EQ(ok.text, "Version 2.6.14.469 is up to date");
    }
    EXPECT_TRUE(TestEnv::waitFor([&] { return statusLine(dialog) == "Version: 2.6.14.469"; }, 5000));

    // The hourly check and a malformed offer show nothing.
    for (const QByteArray& offered : {QByteArray("2.6.14.469"), QByteArray("2.6.15.0 --evil"), QByteArray("2.7")}) {
        SCOPED_TRACE(offered.constData());
        TestEnv::writeFile(web.folder() + "/version.txt", offered + "\n");
        BoxAnswer none("upToDateBox", QMessageBox::Ok, "unexpected-box");
        LogCapture log;
        QMetaObject::invokeMethod(dialog, "checkUpdates");
        EXPECT_TRUE(TestEnv::waitFor([&] { return statusLine(dialog) == "Version: 2.6.14.469"; }, 10000));
        TestEnv::processEventsFor(500);
        EXPECT_EQ(none.seen, 0);
        EXPECT_EQ(update->text(), "Check for updates");
        const auto lines = log.lines("MainDialog: update refused");
        // Newer, but not four dotted numbers: refused.
        EXPECT_EQ(lines.size(), offered == "2.6.14.469" ? 0u : 1u);
    }

    // A failed check says so, in the status line and the log; it is never "up to date".
    QFile::remove(web.folder() + "/version.txt");
    {
        LogCapture log;
        BoxAnswer none("upToDateBox", QMessageBox::Ok, "unexpected-box");
        QMetaObject::invokeMethod(dialog, "checkUpdates");
        EXPECT_TRUE(TestEnv::waitFor([&] { return statusLine(dialog) == "Error while checking for updates."; }, 10000));
        EXPECT_EQ(log.lines("MainDialog: update check failed").size(), 1u);
        EXPECT_EQ(none.seen, 0);
    }
    delete dialog;
}

// Without a version address the user's own check is told it failed.
TEST(Updates, ACheckWithoutVersionAddressFails)
{
    GuiTest::useIniFile("[common]\n");
    MainDialog* dialog = MainDialog::createInstance();
    BoxAnswer failed("updateFailedBox", QMessageBox::Ok, "update-check-failed");
    BoxAnswer upToDate("upToDateBox", QMessageBox::Ok, "unexpected-box");
    LogCapture log;
    action(dialog, "actionUpdate")->trigger();
    EXPECT_TRUE(TestEnv::waitFor([&] { return failed.seen == 1; }, 10000));
    EXPECT_EQ(failed.text, "Error while checking for updates.");
    EXPECT_EQ(upToDate.seen, 0);
    EXPECT_EQ(statusLine(dialog), "Error while checking for updates.");
    const auto lines = log.lines("MainDialog: update check failed");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines.front().find("version_url"), std::string::npos);
    delete dialog;
}

TEST(Updates, AutoUpdateStartsTheUpdaterWithTheVersionAndQuits)
{
    GuiTest::TrayHost tray;
    ASSERT_TRUE(tray.ready());
    GuiTest::WebServer web;
    ASSERT_TRUE(web.ready());
    TestEnv::writeFile(web.folder() + "/version.txt", "2.6.15.0\n");

    // A program folder with zentrel and a stand-in update program that records its arguments.
    const QString folder = TestEnv::makeDir("program");
    ASSERT_TRUE(QFile::copy(TestEnv::builtProgram("zentrel"), folder + "/zentrel"));
    QFile::setPermissions(folder + "/zentrel", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    TestEnv::writeFile(folder + "/updater", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/updater-args\"\n");
    QFile::setPermissions(folder + "/updater", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString logFile = folder + "/zentrel.log";
    TestEnv::writeFile(folder + "/zentrel.ini", "[logging]\nfileName=" + logFile.toUtf8() +
                                                    "\n[listener]\nports=" + QByteArray::number(TestEnv::freePort()) +
                                                    "\n[common]\nversion_url=" + web.url("version.txt").toUtf8() +
                                                    "\n");
    userSettings().setValue("auto_update", true);
    userSettings().sync();

    QProcess zentrel;
    zentrel.setProcessChannelMode(QProcess::ForwardedChannels);
    zentrel.start(folder + "/zentrel", {"-intray"});
    ASSERT_TRUE(zentrel.waitForStarted(10000));
    auto log = [&] { return QString::fromUtf8(TestEnv::readFile(logFile)); };
    // The first start announces the new localhost certificate in a box: confirm it.
    GuiTest::xdotool({"mousemove", "640", "400"});
    ASSERT_TRUE(TestEnv::waitFor(
        [&] {
            GuiTest::xdotool({"key", "Return"});
            return log().contains("Application has started");
        },
        30000))
        << log().toStdString();

    // "Check for updates" from the tray menu, chosen with the keyboard from the bottom up.
    TestEnv::processEventsFor(500);
    int width = 1280;
    ASSERT_TRUE(GuiTest::clickAt(QPoint(width - 12, 12), 3));
    TestEnv::processEventsFor(700);
    ASSERT_TRUE(GuiTest::xdotool({"key", "Up", "Up", "Up", "Return"}));

    ASSERT_TRUE(TestEnv::waitFor([&] { return zentrel.state() == QProcess::NotRunning; }, 20000))
        << log().toStdString();
    EXPECT_EQ(zentrel.exitCode(), 0);
    EXPECT_EQ(TestEnv::readFile(folder + "/updater-args"), "-a\n-v\n2.6.15.0\n");
    EXPECT_TRUE(log().contains("MainDialog::appQuit()"));
}

TEST(ServerCertificate, HourlyCheckRenewsAnExpiredCertificate)
{
    ModalCloser boxes;
    const quint16 port = TestEnv::freePort();
    const QString folder =
        GuiTest::useIniFile("[logging]\nfileName=zentrel.log\n[listener]\nports=" + QByteArray::number(port) + "\n");
    ASSERT_EQ(init(), 0);
    MainDialog* dialog = MainDialog::instance();
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(isServerCertificateValid());

    const QString data = writableDataLocation();
    writeTestCertificate(data + "/Varnook.crt", -800 * 86400L, -86400, "zentrel localhost");
    EXPECT_FALSE(isServerCertificateValid());

    // Invoked by name, as the hourly timer does.
    ASSERT_TRUE(QMetaObject::invokeMethod(dialog, "checkServerCert"));
    EXPECT_TRUE(TestEnv::waitFor([] { return isServerCertificateValid(); }, 30000));
    TestEnv::processEventsFor(300);
    QByteArray out;
    EXPECT_EQ(runWithEvents(
                  "openssl",
                  {"s_client", "-verify_return_error", "-CAfile", data + "/VarnookRoot.crt", "-connect",
                   "127.0.0.1:" + QString::number(port), "-servername", "localhost", "-verify_hostname", "localhost"},
                  &out, nullptr, 30000),
              0)
        << out.constData();
    EXPECT_TRUE(out.contains("Verify return code: 0 (ok)"));
    // The log file is written by a timer: under load the line may still be on its way.
    EXPECT_TRUE(TestEnv::waitFor(
        [&] {
            return QString::fromUtf8(TestEnv::readFile(folder + "/zentrel.log")).contains("HTTPS listener restarted.");
        },
        10000));

    delete dialog;
    shutdown();
}
