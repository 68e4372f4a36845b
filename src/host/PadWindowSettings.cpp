/*
 * Fills the one shared settings object from the INI, using a default for each absent key.
 */
#include "host/PadWindowSettings.h"

#include <QSettings>

PadWindowSettings& PadWindowSettings::instance()
{
    static PadWindowSettings settings;
    return settings;
}

void PadWindowSettings::load(QSettings& settings)
{
    settings.beginGroup("nubro");
    noDeviceWarning = settings.value("show_warning_if_no_external_tablet", true).toBool();
    // Must be read before mouseBan, which depends on it.
    hideDisplay = settings.value("hide_display_and_preview_window", false).toBool();
    // Hidden windows never hold the mouse, whatever the ban key says.
    mouseBan = hideDisplay ? false : settings.value("mouse_ban_on_display_window", true).toBool();
    // The default covers only a missing key; text that is not a number gives 0.
    previewWidthLimit = settings.value("preview_window_res_x", 5000u).toUInt();
    topmostOff = settings.value("turn_off_preview_window_as_topmost_in_virtual_environments", false).toBool();
    refreshInterval = settings.value("bitblit_forced_refresh_interval_ms", 200u).toUInt();
    settings.endGroup();
}
