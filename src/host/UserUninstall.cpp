#include "host/UserUninstall.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "base/Settings.h"
#include "host/AppUtils.h"
#include "platform/autostart/AutostartEntry.h"

namespace {

// The certificate stores in the data folder hold what the user put there.
const QString kKeptFolder = QStringLiteral("certstore");
// Name of the desktop's autostart entry, as the main dialog writes it.
const QString kAutostartName = QStringLiteral("zentrel");

// Removes folder when it is empty, then its parent when that is empty too (the vendor folder).
void removeIfEmpty(const QString& folder)
{
    QDir dir(folder);
    if (dir.exists() && dir.isEmpty() && dir.rmdir(folder)) {
        const QString parent = QFileInfo(folder).absolutePath();
        QDir parentDir(parent);
        if (parentDir.isEmpty())
            parentDir.rmdir(parent);
    }
}

}  // namespace

bool UserUninstall::run()
{
    bool ok = true;

    // The root leaves the user's store and the browsers' databases before its files go.
    AppUtils::instance().removeOldCertificates(false);
    note(QStringLiteral("removed the localhost root \"%1\" from the user's ROOT store and the NSS databases")
             .arg(AppUtils::friendlyName));

    const QString entry = Platform::Autostart::userEntryPath(kAutostartName);
    const bool hadEntry = QFileInfo::exists(entry);
    if (!Platform::Autostart::removeUserEntry(kAutostartName)) {
        note(QStringLiteral("cannot remove %1").arg(entry));
        ok = false;
    } else if (hadEntry) {
        note(QStringLiteral("removed %1").arg(entry));
    }

    const QString settingsFile = userSettings().fileName();
    userSettings().clear();
    userSettings().sync();
    if (QFileInfo::exists(settingsFile)) {
        if (QFile::remove(settingsFile)) {
            note(QStringLiteral("removed %1").arg(settingsFile));
            removeIfEmpty(QFileInfo(settingsFile).absolutePath());
        } else {
            note(QStringLiteral("cannot remove %1").arg(settingsFile));
            ok = false;
        }
    }

    const QString data = writableDataLocation();
    if (QFileInfo(data).isDir())
        ok = removeDataFolder(data) && ok;
    return ok;
}

bool UserUninstall::removeDataFolder(const QString& folder)
{
    bool ok = true;
    QDir dir(folder);
    const QFileInfoList entries =
        dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        if (entry.fileName() == kKeptFolder && entry.isDir() && !entry.isSymLink()) {
            note(QStringLiteral("kept %1 (your certificate stores)").arg(entry.absoluteFilePath()));
            continue;
        }
        // A link is removed itself, never what it points to.
        const bool removed = entry.isDir() && !entry.isSymLink() ? QDir(entry.absoluteFilePath()).removeRecursively()
                                                                 : QFile::remove(entry.absoluteFilePath());
        if (!removed) {
            note(QStringLiteral("cannot remove %1").arg(entry.absoluteFilePath()));
            ok = false;
        }
    }
    if (ok)
        note(QStringLiteral("removed the contents of %1").arg(folder));
    removeIfEmpty(folder);
    return ok;
}
