#include "host/ChildLeftovers.h"

#include <QDir>
#include <QFileInfo>

#include "base/LogFormat.h"

namespace {

const char* const decoderFiles[] = {"zentrel-picture-*.in", "zentrel-picture-*.out"};
const char viewerFolder[] = "NubroZentrelTemp";

// Every entry of folder matching patterns (all when none) last changed before startedAt, or a
// link; a folder among them whole, a link never followed.
int removeOlder(const QString& folder, const QStringList& patterns, const QDateTime& startedAt)
{
    int removed = 0;
    const QFileInfoList entries =
        QDir(folder).entryInfoList(patterns, QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        if (!entry.isSymLink() && entry.lastModified() >= startedAt)
            continue;
        const QString path = entry.absoluteFilePath();
        if (entry.isDir() && !entry.isSymLink() ? QDir(path).removeRecursively() : QFile::remove(path))
            ++removed;
    }
    return removed;
}

// The folder at its exact path: a link there is removed, never followed. emptyOnly keeps a
// folder that still holds something. 1 when it went.
int removeFolder(const QString& folder, bool emptyOnly)
{
    const QFileInfo info(folder);
    if (info.isSymLink())
        return QFile::remove(folder) ? 1 : 0;
    if (!info.isDir())
        return 0;
    if (emptyOnly)
        return QDir().rmdir(folder) ? 1 : 0;
    if (QDir(folder).removeRecursively())
        return 1;
    logFormat(QtWarningMsg, "ChildLeftovers: could not remove all of %s", escapeForLog(folder).toUtf8().constData());
    return 0;
}

}  // namespace

int ChildLeftovers::remove(const QString& runtimeFolder, const QString& pictureCache, const QDateTime& startedAt)
{
    int removed = 0;
    if (!runtimeFolder.isEmpty()) {
        QStringList patterns;
        for (const char* pattern : decoderFiles)
            patterns << QLatin1String(pattern);
        removed += removeOlder(runtimeFolder, patterns, startedAt);
        removed += removeFolder(runtimeFolder + QLatin1Char('/') + QLatin1String(viewerFolder), false);
    }
    if (!pictureCache.isEmpty()) {
        // Without a closing separator, which would have a link followed.
        const QString cache = QDir::cleanPath(pictureCache);
        const QFileInfo info(cache);
        if (info.isDir() && !info.isSymLink())
            removed += removeOlder(cache, QStringList(), startedAt);
        removed += removeFolder(cache, true);
    }
    if (removed > 0)
        logFormat(QtInfoMsg, "ChildLeftovers: removed %d files and folders a run that ended left in %s and %s", removed,
                  escapeForLog(runtimeFolder).toUtf8().constData(), escapeForLog(pictureCache).toUtf8().constData());
    return removed;
}
