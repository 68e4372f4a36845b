#include "capture/PrintTemporaryFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <limits>

#include "base/LogFormat.h"
#include "platform/process/Process.h"

namespace {

const QString namePrefix = QStringLiteral("zentrel-print-");
// The program whose requests make these folders.
const std::string programName = "zentrel";

// The process id in a print folder's name, or 0 when the name is not one this class gives.
qint64 processOf(const QString& name)
{
    if (!name.startsWith(namePrefix))
        return 0;
    const int dash = name.indexOf(QLatin1Char('-'), namePrefix.size());
    if (dash < 0 || dash + 1 == name.size())
        return 0;
    bool number = false;
    const qint64 pid = name.mid(namePrefix.size(), dash - namePrefix.size()).toLongLong(&number);
    return number && pid > 0 && pid <= std::numeric_limits<int>::max() ? pid : 0;
}

}  // namespace

PrintTemporaryFolder::PrintTemporaryFolder(const QString& parent)
    : folder(parent + QLatin1Char('/') + namePrefix + QString::number(QCoreApplication::applicationPid()) +
             QStringLiteral("-XXXXXX"))
{
}

int PrintTemporaryFolder::removeLeftovers(const QString& parent)
{
    if (parent.isEmpty())
        return 0;
    const uint user = Platform::Process::currentSessionId();
    const qint64 self = QCoreApplication::applicationPid();
    const QFileInfoList entries =
        QDir(parent).entryInfoList({namePrefix + QLatin1Char('*')}, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    int removed = 0;
    for (const QFileInfo& entry : entries) {
        // A link is never followed, and another user's folder is theirs.
        if (entry.isSymLink() || !entry.isDir() || entry.ownerId() != user)
            continue;
        // A folder named with this process's id is an earlier process's that had the same id:
        // this one makes its folders only after the clean-up.
        const qint64 pid = processOf(entry.fileName());
        if (pid == 0 || (pid != self && Platform::Process::runsProgram(int(pid), programName)))
            continue;
        const QString path = entry.absoluteFilePath();
        if (QDir(path).removeRecursively()) {
            ++removed;
            logFormat(QtInfoMsg, "PrintTemporaryFolder: removed %s, left behind by a run that ended",
                      escapeForLog(path).toUtf8().constData());
        } else {
            logFormat(QtWarningMsg, "PrintTemporaryFolder: could not remove all of %s",
                      escapeForLog(path).toUtf8().constData());
        }
    }
    return removed;
}
