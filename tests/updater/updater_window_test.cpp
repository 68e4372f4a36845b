// The update program's window on a real X server: the manual flow clicked through with the
// pointer, its states read back from the widgets, a cancel during the download, and the
// Slovenian catalogue.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>

#include "GuiTestSupport.h"
#include "TestEnv.h"
#include "UpdateSite.h"
#include "base/Settings.h"
#include "updater/Updater.h"

namespace {

template <typename T>
T* widget(Updater& window, const char* name)
{
    // The lookup goes by object name and by type T, and gives null when no child matches both. The
    // callers dereference the result at once, so a widget renamed in the window must be renamed
    // here too.
    return window.findChild<T*>(QLatin1String(name));
}

QString text(Updater& window)
{
    return widget<QLabel>(window, "msgLabel")->text();
}

// An update site whose server answers one path only after 3 s; its INI file is the one found.
struct SlowSite {
    explicit SlowSite(const char* slowPath) : site(TestEnv::makeDir("site"))
    {
        const QString www = TestEnv::makeDir("slow-www");
        // The port is chosen first because both the published addresses and the server's command
        // line carry it.
        const quint16 port = TestEnv::freePort();
        site.publish(www, "http://127.0.0.1:" + QString::number(port), "2.6.15.0");
        server.start("python3", {SLOW_SERVER, QString::number(port), www, slowPath, "3"});
        // The outcome is kept in a field because gtest's ASSERT macros cannot be used in a
        // constructor; each test asserts ready itself. If python3 does not start, the wait for the
        // listener is skipped.
        ready = server.waitForStarted(5000) && GuiTest::waitForListener(port, 15000);
        GuiTest::useIniFile(TestEnv::readFile(site.programFolder + "/zentrel.ini"));
    }
    ~SlowSite()
    {
        // The kill does not wait for the process to end; the wait after it reaps the process
        // before the server member is destroyed.
        server.kill();
        server.waitForFinished(3000);
    }
    UpdateSite site;
    QProcess server;
    bool ready = false;
};

bool showAndWait(Updater& window)
{
    window.show();
    // With --sync the search blocks until a visible window's title matches, so the clicks that
    // follow have a window to land on. The words searched for are those of the English title.
    return GuiTest::xdotool({"search", "--sync", "--onlyvisible", "--name", "update service"});
}

}  // namespace

TEST(UpdaterWindow, ManualFlowClickedThroughToTheInstaller)
{
    GuiTest::WebServer web;
    ASSERT_TRUE(web.ready());
    UpdateSite site(TestEnv::makeDir("site"));
    site.publish(web.folder(), web.url("").chopped(1), "2.6.15.0");
    GuiTest::useIniFile(TestEnv::readFile(site.programFolder + "/zentrel.ini"));

    Updater window({"updater"});
    EXPECT_EQ(window.windowTitle(), QString::fromUtf8("TORVEX Quorvane\u00aeZENTREL update service"));
    EXPECT_EQ(window.state(), Updater::Idle);
    EXPECT_EQ(text(window), QString::fromUtf8("Welcome to TORVEX Quorvane\u00aeZENTREL update service.\n"
                                              "Click \"Continue\" to check for updates."));
    auto* proceed = widget<QPushButton>(window, "continueButton");
    EXPECT_EQ(proceed->text(), "Continue");
    EXPECT_EQ(widget<QPushButton>(window, "exitButton")->text(), "Exit");
    EXPECT_EQ(widget<QCheckBox>(window, "autoCB")->text(), "Auto update");
    EXPECT_FALSE(widget<QCheckBox>(window, "autoCB")->isChecked());
    ASSERT_TRUE(showAndWait(window));
    TestEnv::processEventsFor(300);
    GuiTest::screenshot("updater-0-welcome");

    ASSERT_TRUE(GuiTest::click(proceed));
    // The click only starts the check and the answer comes later, so the state is polled for up to
    // 15 s.
    ASSERT_TRUE(TestEnv::waitFor([&] { return window.state() == Updater::UpdateAvailable; }, 15000));
    EXPECT_EQ(text(window), QString::fromUtf8("Updated TORVEX Quorvane\u00aeZENTREL version 2.6.15.0 is available for "
                                              "your system.\nClick \"Update\" to proceed with update."));
    EXPECT_EQ(proceed->text(), "Update!");
    EXPECT_TRUE(proceed->isEnabled());
    TestEnv::processEventsFor(200);
    GuiTest::screenshot("updater-3-available");

    ASSERT_TRUE(GuiTest::click(proceed));
    ASSERT_TRUE(TestEnv::waitFor([&] { return window.state() == Updater::Done; }, 20000)) << text(window).toStdString();
    EXPECT_EQ(window.exitCode(), 0);
    EXPECT_EQ(text(window), QString::fromUtf8("Running installer...\nSee you in new TORVEX Quorvane\u00aeZENTREL!"));
    EXPECT_FALSE(proceed->isVisible());
    EXPECT_EQ(site.installerArguments(), "/SILENT /SP\n");
    TestEnv::processEventsFor(200);
    GuiTest::screenshot("updater-9-installer-running");
}

TEST(UpdaterWindow, AnimationRunsThroughItsFramesWhileChecking)
{
    // A version file that answers only after a while keeps the check going.
    SlowSite slow("/version");
    ASSERT_TRUE(slow.ready);
    Updater window({"updater"});
    ASSERT_TRUE(showAndWait(window));
    auto* picture = widget<QLabel>(window, "imgLabel");
    ASSERT_TRUE(GuiTest::click(widget<QPushButton>(window, "continueButton")));
    ASSERT_TRUE(TestEnv::waitFor([&] { return window.state() == Updater::Checking; }, 5000));
    EXPECT_FALSE(widget<QPushButton>(window, "continueButton")->isEnabled());
    // 16 frames, each shown for 100 ms, in turn.
    QImage last;
    int changes = 0;
    // At most 25 rounds of 100 ms make about 2.5 s, less than the server's 3 s delay; the loop
    // ends early if the check does.
    for (int i = 0; i < 25 && window.state() == Updater::Checking; ++i) {
        TestEnv::processEventsFor(100);
        const QImage now = picture->pixmap()->toImage();
        // The first picture differs from the null image in last and so counts as a change.
        if (now != last)
            ++changes;
        last = now;
    }
    // Asking for 15 of at most 25 changes leaves room for samples that catch the same frame twice.
    EXPECT_GE(changes, 15);
    GuiTest::screenshot("updater-5-checking");
    ASSERT_TRUE(TestEnv::waitFor([&] { return window.state() == Updater::UpdateAvailable; }, 10000));
}

TEST(UpdaterWindow, CancelDuringTheDownloadDropsIt)
{
    SlowSite slow("/setup");
    ASSERT_TRUE(slow.ready);
    // With the version given on the command line a single click leads to Loading; the manual flow
    // needs a second click for that.
    Updater window({"updater", "-v", "2.6.15.0"});
    ASSERT_TRUE(showAndWait(window));
    ASSERT_TRUE(GuiTest::click(widget<QPushButton>(window, "continueButton")));
    ASSERT_TRUE(TestEnv::waitFor([&] { return window.state() == Updater::Loading; }, 10000));
    GuiTest::screenshot("updater-6-loading");
    // The button is off while the download runs; the slot is reachable by name.
    ASSERT_TRUE(QMetaObject::invokeMethod(&window, "btnClick"));
    EXPECT_EQ(window.state(), Updater::Failed);
    EXPECT_EQ(text(window), "Update process cancelled.");
    // The wait outlasts the server's 3 s delay, so a late answer to the dropped download would
    // show in the state read next.
    TestEnv::processEventsFor(4500);
    EXPECT_EQ(window.state(), Updater::Failed) << "nothing reported after the cancel";
    EXPECT_FALSE(QFile::exists(slow.site.marker));
    GuiTest::screenshot("updater-1-cancelled");
}

// The updater runs as a process of its own here, so that it starts in a Slovenian environment
// while that of the tests stays as it is.
TEST(UpdaterWindow, SlovenianTitleAndTexts)
{
    UpdateSite site(TestEnv::makeDir("site"));
    site.writeIni("http://127.0.0.1:1/version", "http://127.0.0.1:1/setup");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LANG", "sl_SI.UTF-8");
    // LC_ALL and LC_MESSAGES take precedence over LANG, and LANGUAGE can override them for message
    // texts; left in place, they could choose another language.
    env.remove("LC_ALL");
    env.remove("LC_MESSAGES");
    env.remove("LANGUAGE");
    QProcess updater;
    updater.setProcessEnvironment(env);
    updater.start(site.programFolder + "/updater", QStringList());
    ASSERT_TRUE(updater.waitForStarted(10000));
    QByteArray window;
    ASSERT_EQ(TestEnv::run("xdotool", {"search", "--sync", "--onlyvisible", "--name", "Posodobitev"}, &window, 20000),
              0);
    QByteArray title;
    // The search prints one window id to a line; if several windows match, the first is asked for
    // its title.
    TestEnv::run("xdotool", {"getwindowname", QString::fromUtf8(window).trimmed().split('\n').first()}, &title);
    // The closing newline is xdotool's output; the blank before it belongs to the title.
    EXPECT_EQ(QString::fromUtf8(title), QString::fromUtf8("Posodobitev TORVEX Quorvane\u00aeZENTREL \n"));
    TestEnv::processEventsFor(300);
    GuiTest::screenshot("updater-slovenian");
    updater.terminate();
    if (!updater.waitForFinished(5000))
        updater.kill();
    updater.waitForFinished(3000);
}
