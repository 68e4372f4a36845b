/*
 * Fills the process-wide record of window switches from a settings object, through the typed reads
 * of the Setting registry. Those supply the default for a missing key and for a flag or number
 * that cannot be understood.
 */
#include "base/PadWindowSettings.h"

#include <QSettings>

#include "base/SettingsRegistry.h"

PadWindowSettings& PadWindowSettings::instance()
{
    static PadWindowSettings settings;
    return settings;
}

void PadWindowSettings::load(const QSettings& settings)
{
    noDeviceWarning = Setting::read(Setting::noDeviceWarning, settings);
    // Must be read before mouseBan, which depends on it.
    hideDisplay = Setting::read(Setting::hideDisplay, settings);
    // Hidden windows never hold the mouse, whatever the ban key says.
    mouseBan = hideDisplay ? false : Setting::read(Setting::mouseBan, settings);
    previewWidthLimit = quint32(Setting::read(Setting::previewWidthLimit, settings));
    topmostOff = Setting::read(Setting::previewTopmostOff, settings);
    refreshInterval = quint32(Setting::read(Setting::previewRefreshInterval, settings));
}
