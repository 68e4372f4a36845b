#pragma once

#include <signal.h>
#include <sys/types.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <algorithm>
#include <vector>

#include "TestEnv.h"

// What a test sees of the helper programs a program under test starts (zentrel-xml-worker,
// zentrel-pdf-worker): which of them runs under a parent, and whether a parent is in the middle of
// handing one a document (it holds the document's file in memory until the answer is in).
namespace HelperProcesses {

// The children of parent whose program is named program (the kernel keeps 15 characters of the
// name), in ascending order.
inline std::vector<pid_t> childrenNamed(pid_t parent, const QString& program)
{
    const QString shortName = program.left(15);
    std::vector<pid_t> children;
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const pid_t pid = entry.toInt(&number);
        if (!number)
            continue;
        const QByteArray stat = TestEnv::readFile("/proc/" + entry + "/stat");
        // "pid (name) state ppid ...": the name may hold blanks and parentheses.
        const int open = stat.indexOf('(');
        const int close = stat.lastIndexOf(')');
        if (open < 0 || close < open)
            continue;
        const QList<QByteArray> rest = stat.mid(close + 2).split(' ');
        if (rest.size() > 1 && rest[1].toInt() == parent && stat.mid(open + 1, close - open - 1) == shortName.toUtf8())
            children.push_back(pid);
    }
    std::sort(children.begin(), children.end());
    return children;
}

// The first child of parent whose program is named program; 0 when none runs.
inline pid_t childNamed(pid_t parent, const QString& program)
{
    const std::vector<pid_t> children = childrenNamed(parent, program);
    return children.empty() ? 0 : children.front();
}

// Waits until parent runs a child named program, and gives its process id (0 when none came).
inline pid_t waitForChild(pid_t parent, const QString& program, int timeoutMs = 30000)
{
    pid_t child = 0;
    TestEnv::waitFor([&] { return (child = childNamed(parent, program)) != 0; }, timeoutMs);
    return child;
}

// True while pid holds a file that lives in memory only (a document being handed over).
inline bool holdsMemoryFile(pid_t pid)
{
    const QString folder = "/proc/" + QString::number(pid) + "/fd";
    for (const QString& entry : QDir(folder).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
        if (QFileInfo(folder + "/" + entry).symLinkTarget().contains("/memfd:"))
            return true;
    }
    return false;
}

// Stops a helper where it stands and then kills it, once its parent holds the document it hands
// it: the request is then under way and the helper has not answered it. False when the parent
// never held one within the time.
inline bool killMidRequest(pid_t parent, pid_t helper, int timeoutMs = 30000)
{
    if (!TestEnv::waitFor([&] { return holdsMemoryFile(parent); }, timeoutMs))
        return false;
    return ::kill(helper, SIGKILL) == 0;
}

}  // namespace HelperProcesses
