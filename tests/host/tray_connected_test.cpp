// The session channels tell the tray whether a peer is connected. Without the tray dialog that
// is a fault worth a critical line, except when the dialog went because the program ends (the
// channels' last word as they close), which is no alarm.
#include <gtest/gtest.h>

#include "LogCapture.h"
#include "host/ServiceHost.h"

TEST(TrayConnected, WithoutTheTrayDialogLogsCriticalUnlessTheProgramEnds)
{
    const std::string line = "MainDialog::instance() does not exist!";
    {
        LogCapture log;
        showTrayConnected(true);
        showTrayConnected(false);
        EXPECT_EQ(log.lines(line), (std::vector<std::string>{line, line}));
    }
    // The program ends: its tray dialog goes first.
    deleteMainDialog();
    LogCapture log;
    showTrayConnected(false);
    EXPECT_TRUE(log.lines(line).empty());
}
