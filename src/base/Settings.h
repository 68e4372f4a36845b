#pragma once

#include <QSettings>
#include <QString>
#include <string>

// How every part of the program finds and opens its configuration: the INI file
// "zentrel.ini" (searched from the program folder upwards), the per-user and per-machine
// native settings, the version text and the writable data folder.

extern const QString executableName;     // "zentrel" (asked for its version with "-v")
extern const QString updaterExecutable;  // "updater"

// Canonical path of the first existing fileName along the search list (the current
// folder, then "etc" in it and up to four levels above it), or fileName unchanged.
QString searchConfigFile(const QString& fileName);

// The search list of searchConfigFile, in order, built from the current folder.
QStringList configSearchFolders();

// The per-user (~/.config/TORVEX/zentrel.conf) and per-machine (/etc/xdg/TORVEX/zentrel.conf)
// settings, in the INI text Qt uses for them (IniCodec). A save happens only when the whole
// file was written and synced: a full disk keeps the file that was there, and logs that once.
QSettings& userSettings();
QSettings& machineSettings();

// The format of those two files, for settings objects on a file of one's own.
QSettings::Format confFormat();

QString applicationVersion();
QString writableDataLocation();

// Text of the calling thread's last error: a pending OpenSSL error first, else errno;
// empty when there is none. Ends with a line break like the system's own texts.
std::string lastErrorText();

bool fileExists(const QString& path);
