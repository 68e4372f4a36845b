/*
 * Keeps one process-wide copy of the download limits, filled at the first request or by an
 * explicit replacement, whichever comes first. A mutex guards it, and callers get their own copy.
 */
#include "crypto/DownloadSettings.h"

#include <memory>
#include <mutex>

#include "base/Settings.h"
#include "base/SettingsRegistry.h"

namespace {

// Guards the two variables below; hold it for any access to them.
std::mutex settingsMutex;
bool settingsLoaded = false;
DownloadSettings current;

DownloadSettings readSettings()
{
    DownloadSettings s;
    // The fallbacks come from the member initialisers of the struct, so a default is changed
    // there.
    const DownloadSettings defaults;
    s.timeoutMs = Setting::read(Setting::downloadTimeout);
    s.maxBytes = Setting::read(Setting::downloadMaxSize);
    s.ldapTimeoutMs = Setting::read(Setting::ldapTimeout);
    s.revocationTimeoutMs = Setting::read(Setting::revocationTimeout);
    s.acvexLdapHost = Setting::read(Setting::acvexLdapHost).trimmed().toStdString();
    if (s.timeoutMs <= 0)
        s.timeoutMs = defaults.timeoutMs;
    // Sizes above 2147483647 are replaced, not clamped: 3000000000 gives 104857600.
    if (s.maxBytes <= 0 || s.maxBytes > 0x7fffffffLL)
        s.maxBytes = defaults.maxBytes;
    if (s.ldapTimeoutMs <= 0)
        s.ldapTimeoutMs = defaults.ldapTimeoutMs;
    if (s.revocationTimeoutMs <= 0)
        s.revocationTimeoutMs = defaults.revocationTimeoutMs;
    return s;
}

}  // namespace

DownloadSettings downloadSettings()
{
    std::lock_guard<std::mutex> lock(settingsMutex);
    if (!settingsLoaded) {
        current = readSettings();
        settingsLoaded = true;
    }
    return current;
}

void setDownloadSettings(const DownloadSettings& settings)
{
    std::lock_guard<std::mutex> lock(settingsMutex);
    current = settings;
    // Without this, the next downloadSettings call would overwrite the replacement with the file's
    // values.
    settingsLoaded = true;
}
