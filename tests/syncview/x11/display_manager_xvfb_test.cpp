// The display manager when Qt and the monitor enumeration disagree: on Xvfb the RandR
// monitors made by xrandr are listed by the enumeration, while Qt keeps one screen for the
// whole X screen (2560x1080). The display stays off and a warning that the displays changed
// offers a restart and nothing else.
#include <gtest/gtest.h>

#include <string>

#include "DisplayTestSupport.h"
#include "LogCapture.h"

using namespace DisplayTest;

namespace {

const char* const kDisplaysChanged =
    "<b>WARNING!</b><br>The number of displays has changed and TORVEX Quorvane®ZENTREL can't recognize the number "
    "of displays correctly anymore!<br><br>Please restart the application.<br>";

// Removes the monitors a case made.
void clearMonitors()
{
    QByteArray listed;
    TestEnv::run("xrandr", {"--listmonitors"}, &listed);
    for (const char* name : {"MAIN", "WAC-Pen"}) {
        if (listed.contains(name))
            xrandr({"--delmonitor", name});
    }
}

}  // namespace

TEST(DisplayManagerQtDisagrees, TheDisplaysChangedWarningOffersARestart)
{
    ASSERT_EQ(QGuiApplication::screens().size(), 1);
    const struct {
        const char* name;
        std::vector<QStringList> monitors;
        const char* critical;
    } cases[] = {
        {"two monitors, one screen",
         {{"--setmonitor", "MAIN", "1920/508x1080/286+0+0", "screen"},
          {"--setmonitor", "WAC-Pen", "640/170x1080/286+1920+0", "none"}},
         "Qt detected different number of monitors as WIN API, WIN API: 2, Qt: 1"},
        {"one monitor on the right half",
         {{"--setmonitor", "WAC-Pen", "1280/338x1080/286+1280+0", "screen"}},
         "Qt detected invalid right most monitor position: WinAPI:(1280,0), 1280*1080, Qt:(0,0), 2560*1080"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clearMonitors();
        for (const QStringList& monitor : c.monitors)
            xrandr(monitor);
        emit DisplayManger::slaveWindowDisplayManger()->numbOfDetectedDisplaysHasChanged_signal();

        LogCapture log;
        int restarts = 0;
        const auto previous = QWarningWidget::setRestartFunction([&] { ++restarts; });
        DisplayManger* m = manager(true, true);  // even the override does not make up for it
        EXPECT_FALSE(m->canSlaveWindowBeShown());
        auto warnings = shownWarnings();
        ASSERT_EQ(warnings.size(), 1u);
        QWarningWidget* warning = warnings[0];
        EXPECT_EQ(messageOf(warning), QString::fromUtf8(kDisplaysChanged));
        EXPECT_TRUE(buttonShown(warning, "restartButton"));
        EXPECT_FALSE(buttonShown(warning, "closeButton"));
        const QLabel* label = warning->findChild<QLabel*>("msgLabel");
        EXPECT_LE(label->heightForWidth(label->width()), label->height()) << "the message is cut off";
        screenshot(QString("display-manager-displays-changed-%1.png").arg(&c - cases));

        EXPECT_FALSE(m->canSlaveWindowBeShown());
        EXPECT_EQ(shownWarnings(), std::vector<QWarningWidget*>{warning});  // kept, not a second one
        warning->findChild<QPushButton*>("restartButton")->click();
        EXPECT_EQ(restarts, 1);
        QWarningWidget::setRestartFunction(previous);
        EXPECT_EQ(log.lines("Qt detected"), (std::vector<std::string>{c.critical, c.critical}));

        // Once Qt and the enumeration agree again (one monitor over the whole screen), the
        // warning goes away.
        clearMonitors();
        xrandr({"--setmonitor", "WAC-Pen", "2560/677x1080/286+0+0", "screen"});
        emit m->numbOfDetectedDisplaysHasChanged_signal();
        m->displayDTUOverride = false;
        EXPECT_FALSE(m->canSlaveWindowBeShown());  // one monitor is not enough without the override
        EXPECT_TRUE(shownWarnings().empty());
    }
}
