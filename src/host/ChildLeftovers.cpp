#include "host/ChildLeftovers.h"

#include <QDir>
#include <QFileInfo>

#include "base/LogFormat.h"

namespace {

const char* const decoderFiles[] = {"zentrel-picture-*.in", "zentrel-picture-*.out"};
const char viewerFolder[] = "NubroZentrelTemp";

}  // namespace

int ChildLeftovers::remove(const QString& runtimeFolder, const QDateTime& startedAt)
{
    if (runtimeFolder.isEmpty())
        return 0;
    int removed = 0;
    QStringList patterns;
    for (const char* pattern : decoderFiles)
        patterns << QLatin1String(pattern);
    const QFileInfoList files =
        QDir(runtimeFolder).entryInfoList(patterns, QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QFileInfo& file : files) {
        if (!file.isSymLink() && file.lastModified() >= startedAt)
            continue;
        if (QFile::remove(file.absoluteFilePath()))
            ++removed;
    }
    // By its exact path; a link in its place is removed, never followed.
    const QString folder = runtimeFolder + QLatin1Char('/') + QLatin1String(viewerFolder);
    const QFileInfo viewer(folder);
    if (viewer.isSymLink()) {
        removed += QFile::remove(folder) ? 1 : 0;
    } else if (viewer.isDir()) {
        if (QDir(folder).removeRecursively())
            ++removed;
        else
            logFormat(QtWarningMsg, "ChildLeftovers: could not remove all of %s",
                      escapeForLog(folder).toUtf8().constData());
    }
    if (removed > 0)
        logFormat(QtInfoMsg, "ChildLeftovers: removed %d files and folders a run that ended left in %s", removed,
                  escapeForLog(runtimeFolder).toUtf8().constData());
    return removed;
}
