#include "api/StatusCache.h"

#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QPrinterInfo>
#include <QTimer>

#include "base/BriefLock.h"
#include "viewer/LectornModule.h"

StatusCache::StatusCache(Sources sources, int intervalMs) : sources(std::move(sources)), intervalMs(intervalMs)
{
    refresh();
    thread.setObjectName(QStringLiteral("StatusCache"));
    QObject::connect(&thread, &QThread::started, [this] { startWatching(); });
    QObject::connect(&thread, &QThread::finished, [this] { stopWatching(); });
    thread.start();
    // Without its thread (the system gave none; Qt has logged why) the first reading stays.
    if (!thread.isRunning() && !thread.isFinished()) {
        qCritical("StatusCache: no thread to watch the printers and tools: their first reading stays");
        return;
    }
    // From here on a change of a watched path is seen.
    watching.acquire();
}

StatusCache::~StatusCache()
{
    thread.requestInterruption();
    thread.quit();
    if (!thread.wait(5000)) {
        qWarning("StatusCache: still reading its sources, waiting for it");
        thread.wait();
    }
}

StatusCache::Sources StatusCache::systemSources()
{
    Sources system;
    system.printers = [] { return QPrinterInfo::availablePrinterNames(); };
    system.pdfTools = [] { return lectornHasPdfTools(); };
    // The print system rewrites its printer list there when a printer comes or goes.
    const QString cupsConfiguration = QStringLiteral("/etc/cups");
    if (QFileInfo(cupsConfiguration).isDir())
        system.printerPaths << cupsConfiguration;
    return system;
}

// Runs on the cache's thread when it starts (a direct connection from QThread::started).
void StatusCache::startWatching()
{
    timer = std::make_unique<QTimer>();
    QObject::connect(timer.get(), &QTimer::timeout, [this] { refresh(); });
    timer->start(intervalMs);
    QStringList paths;
    for (const QString& path : qAsConst(sources.printerPaths)) {
        if (QFileInfo::exists(path))
            paths << path;
    }
    if (!paths.isEmpty()) {
        watcher = std::make_unique<QFileSystemWatcher>(paths);
        QObject::connect(watcher.get(), &QFileSystemWatcher::directoryChanged, [this] { refresh(); });
        QObject::connect(watcher.get(), &QFileSystemWatcher::fileChanged, [this] { refresh(); });
    }
    watching.release();
}

// Runs on the cache's thread after its event loop has ended.
void StatusCache::stopWatching()
{
    watcher.reset();
    timer.reset();
}

void StatusCache::refresh()
{
    QStringList names = sources.printers ? sources.printers() : QStringList();
    if (thread.isInterruptionRequested())
        return;
    const bool tools = sources.pdfTools && sources.pdfTools();
    {
        BriefLock<std::mutex> guard(lock);
        printerNames = std::move(names);
    }
    pdfTools = tools;
}

QStringList StatusCache::printers() const
{
    // Every "/version" request of every handler thread copies the list here.
    BriefLock<std::mutex> guard(lock);
    return printerNames;
}

bool StatusCache::hasPdfTools() const
{
    return pdfTools;
}
