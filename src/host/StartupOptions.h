#pragma once

#include <QString>
#include <QStringList>

class QSettings;

// The start-up decisions that depend only on the command line and the settings.
namespace StartupOptions {

// True when args hold the switch in exactly its lower-case or its upper-case spelling.
bool hasSwitch(const QStringList& args, const QString& lowerCaseSwitch);

bool wantsVersion(const QStringList& args);        // "-v" or "--version"
bool wantsUninstallUser(const QStringList& args);  // "--uninstall-user"
bool startsHidden(const QStringList& args);        // "-autostart" or "-intray", either spelling
bool startsInTray(const QStringList& args);        // "-intray", either spelling

// True when autostart was switched off ("auto_start" stored and false) and the program
// was started by the autostart ("-autostart"). A missing key never stops the start.
bool autostartStops(QSettings& user, const QStringList& args);

// "varnook_mode" text to mode number 1..5; unknown text gives 1 and known = false.
int varnookMode(const QString& text, bool* known = nullptr);

// "QT_OPENGL" text to the Qt application attribute; -1 when none is to be set.
int openGlAttribute(const QString& text);

}  // namespace StartupOptions
