#pragma once

#include <QString>
#include <QStringList>

// Undoes what starting the program changed for the current user ("--uninstall-user"), so
// that removing the package leaves nothing of it behind in the user's account:
// - the program's localhost root in the user's "ROOT" store and in the browsers' NSS
//   databases (Firefox profiles, ~/.pki/nssdb),
// - the desktop's autostart entry,
// - the per-user settings file and the application-data folder (log, listener certificates,
//   caches), except the certificate stores under "certstore", which hold the user's own
//   certificates and keys.
class UserUninstall {
public:
    // Runs every step; the lines describe what was removed or kept. False when a step failed.
    bool run();
    const QStringList& report() const { return lines; }

private:
    bool removeDataFolder(const QString& folder);
    void note(const QString& line) { lines.append(line); }

    QStringList lines;
};
