// The pad-window record read from INI group "nubro".
#include <gtest/gtest.h>

#include <QSettings>

#include "TestEnv.h"
#include "base/PadWindowSettings.h"

// Shows how the keys interact: mouseBan defaults to true, but once hide_display_and_preview_window
// is on it reads false, even where mouse_ban_on_display_window=true is given, as in the second
// row.
TEST(PadWindowSettings, ReadsGroupWithDefaultsAndHideRule)
{
    const struct {
        const char* nubro;
        bool mouseBan, hide, warning, topmostOff;
        quint32 width, refresh;
    } cases[] = {
        {"", true, false, true, false, 5000, 200},
        {"hide_display_and_preview_window=true\nmouse_ban_on_display_window=true\n", false, true, true, false, 5000,
         200},
        {"mouse_ban_on_display_window=false\n", false, false, true, false, 5000, 200},
        {"show_warning_if_no_external_tablet=false\npreview_window_res_x=1920\n"
         "turn_off_preview_window_as_topmost_in_virtual_environments=true\nbitblit_forced_refresh_interval_ms=50\n",
         true, false, false, true, 1920, 50},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Each row gets a file of its own (nubro0.ini, nubro1.ini and so on), so no settings of an
        // earlier row can be read again through the same path.
        const QString path = TestEnv::writeFile(TestEnv::root() + QString("/nubro%1.ini").arg(n++),
                                                QByteArray("[common]\nvarnook_mode=auto\n[nubro]\n") + c.nubro);
        QSettings settings(path, QSettings::IniFormat);
        PadWindowSettings record;
        record.load(settings);
        EXPECT_EQ(record.mouseBan, c.mouseBan) << c.nubro;
        EXPECT_EQ(record.hideDisplay, c.hide) << c.nubro;
        EXPECT_EQ(record.noDeviceWarning, c.warning) << c.nubro;
        EXPECT_EQ(record.topmostOff, c.topmostOff) << c.nubro;
        EXPECT_EQ(record.previewWidthLimit, c.width) << c.nubro;
        EXPECT_EQ(record.refreshInterval, c.refresh) << c.nubro;
        // Were the group left open, the caller's next reads from the same QSettings would look for
        // their keys under "nubro/".
        EXPECT_TRUE(settings.group().isEmpty()) << "the group is ended again";
    }
}
