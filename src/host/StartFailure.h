#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// Why the service could not start, told where the user sees it: on standard error, and in a
// message box where a desktop shows windows (a start from the session's autostart has no
// terminal to read). The texts name what to do about it.
namespace StartFailure {

// No INI file in any folder of the search; folders in the order they were searched.
QString missingIni(const QString& fileName, const QStringList& folders);

// The listener got none of the ports it tried. inUse: every one failed because another socket
// holds it; otherwise error is the reason the system gave for the last one. An empty list: the
// INI file names no ports.
QString noPort(const QList<int>& tried, bool inUse, const QString& error, const QString& iniPath);

// The listener's certificate could not be made or stored; reason names what failed. The
// listener then serves plain HTTP on its port, so pages that call it over HTTPS fail.
QString noCertificate(const QString& reason, const QString& iniPath);

// The ports as short text: runs of consecutive ports as "first-last", the rest by comma.
QString portRanges(const QList<int>& ports);

// Writes "zentrel: " and the text to standard error, logs it when a log is open, and shows it in
// a message box when a desktop is there: over the application object when there is one, else
// over one made for the box from the command line.
void report(const QString& text, int& argc, char** argv);

// Writes "zentrel: " and the text to standard error and logs it, for a fault the program
// goes on with.
void warn(const QString& text);

}  // namespace StartFailure
