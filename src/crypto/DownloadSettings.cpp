#include "crypto/DownloadSettings.h"

#include <QSettings>
#include <memory>
#include <mutex>

#include "base/Settings.h"

namespace {

std::mutex settingsMutex;
bool settingsLoaded = false;
DownloadSettings current;

DownloadSettings readSettings()
{
    DownloadSettings s;
    const DownloadSettings defaults;
    std::unique_ptr<QSettings> ini(openIniSettings());
    s.timeoutMs = ini->value("download/timeout", static_cast<qlonglong>(defaults.timeoutMs)).toLongLong();
    s.maxBytes = ini->value("download/maxSize", defaults.maxBytes).toLongLong();
    s.ldapTimeoutMs = ini->value("crl/ldapTimeout", static_cast<qlonglong>(defaults.ldapTimeoutMs)).toLongLong();
    s.acvexLdapHost = ini->value("crl/acvexLdapHost").toString().trimmed().toStdString();
    if (s.timeoutMs <= 0)
        s.timeoutMs = defaults.timeoutMs;
    if (s.maxBytes <= 0 || s.maxBytes > 0x7fffffffLL)
        s.maxBytes = defaults.maxBytes;
    if (s.ldapTimeoutMs <= 0)
        s.ldapTimeoutMs = defaults.ldapTimeoutMs;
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
    settingsLoaded = true;
}
