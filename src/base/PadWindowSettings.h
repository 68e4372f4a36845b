#pragma once

#include <QtGlobal>

class QSettings;

// Switches and sizes of the windows that mirror the pad's display on the PC screen, and
// of the no-device warning (INI group "nubro"). One process-wide record, loaded once at
// start-up; readers that run earlier see the initial values.
class PadWindowSettings {
public:
    static PadWindowSettings& instance();

    // Reads group "nubro"; the settings object must have no group begun.
    void load(const QSettings& settings);

    bool mouseBan = true;              // "mouse_ban_on_display_window"; false when hideDisplay
    bool hideDisplay = false;          // "hide_display_and_preview_window"
    bool noDeviceWarning = true;       // "show_warning_if_no_external_tablet"
    bool topmostOff = false;           // "turn_off_preview_window_as_topmost_in_virtual_environments"
    quint32 previewWidthLimit = 5000;  // "preview_window_res_x", pixels
    quint32 refreshInterval = 0;       // "bitblit_forced_refresh_interval_ms", read with default 200
};
