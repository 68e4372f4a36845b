#pragma once

#include <QString>
#include <QStringList>

// Starting a program when the user logs in to the desktop, through the desktop's autostart
// folders (the XDG autostart convention): the user's own entry is
// $XDG_CONFIG_HOME/autostart/<name>.desktop (~/.config when unset); entries for all users lie
// in the autostart folders of $XDG_CONFIG_DIRS (/etc/xdg when unset).
namespace Platform {
namespace Autostart {

// Path of the user's entry for name.
QString userEntryPath(const QString& name);

// True when an autostart folder for all users holds an entry for name that is not switched
// off ("Hidden=true").
bool machineWideEntryEnabled(const QString& name);

// Writes the user's entry: the program started with its arguments (quoted as the desktop
// entry format requires) under the shown title. False when the file cannot be written.
bool writeUserEntry(const QString& name, const QString& title, const QString& program, const QStringList& arguments);

// Removes the user's entry; true when none is left.
bool removeUserEntry(const QString& name);

// The command line of an entry's "Exec" key: the program in double quotes, then the arguments
// (quoted where needed).
QString execLine(const QString& program, const QStringList& arguments);

}  // namespace Autostart
}  // namespace Platform
