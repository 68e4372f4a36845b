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

QSettings& userSettings();
QSettings& machineSettings();

QString applicationVersion();
QString writableDataLocation();

// Text of the calling thread's last error: a pending OpenSSL error first, else errno;
// empty when there is none. Ends with a line break like the system's own texts.
std::string lastErrorText();

bool fileExists(const QString& path);
