#pragma once

#include <QString>
#include <QStringList>

class QSettings;

// The start-up decisions that depend only on the command line and the settings.
namespace StartupOptions {

// The program's exit codes for what is decided before the service runs.
enum ExitCode { ExitDone = 0, ExitStartFailed = 1, ExitUsage = 2 };

// What the command line asks for, read before anything else happens: the usage, a refusal
// (with the argument that was not understood), or a start.
struct CommandLine {
    enum Request { Start, Help, Refused };
    Request request = Start;
    QString problem;  // for Refused: what was wrong, naming the argument
};

// Reads args (args[0] is the program). Known are the program's switches (in their spellings
// below) and Qt's own options, which Qt takes off the command line itself: "-platform NAME",
// "-display NAME", "-style NAME" and the like, also written with two dashes.
CommandLine readCommandLine(const QStringList& args);

// The text "--help" prints: the program's switches, one a line.
QString usage();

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
