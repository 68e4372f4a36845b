#pragma once

#include <QSemaphore>
#include <QStringList>
#include <QThread>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class QFileSystemWatcher;
class QTimer;

// The slow facts of "/version", kept fresh off the request path: the installed printers
// (asking the print system opens connections to it) and whether the document viewer has
// its PDF tools (looks at files). A thread of the cache's own reads both every few seconds,
// and at once when a watched path of the print system changes; a request only copies the
// last answer.
class StatusCache {
public:
    struct Sources {
        // Called on the cache's thread only; may block.
        std::function<QStringList()> printers;
        std::function<bool()> pdfTools;
        // Files or folders whose change means that the printers may have changed.
        QStringList printerPaths;
    };

    static constexpr int defaultIntervalMs = 3000;

    // Reads both sources once before it returns, then keeps reading them on its thread.
    explicit StatusCache(Sources sources, int intervalMs = defaultIntervalMs);
    // Stops the thread (it finishes a read that is under way).
    ~StatusCache();
    StatusCache(const StatusCache&) = delete;
    StatusCache& operator=(const StatusCache&) = delete;

    QStringList printers() const;
    bool hasPdfTools() const;

    // The print system's printers (Qt's list of available printer names), the document
    // viewer's tool check, and the print system's configuration folder where it exists.
    static Sources systemSources();

private:
    void startWatching();
    void stopWatching();
    void refresh();

    Sources sources;
    int intervalMs;
    QThread thread;
    // Made, used and deleted on the cache's thread.
    std::unique_ptr<QTimer> timer;
    std::unique_ptr<QFileSystemWatcher> watcher;
    QSemaphore watching;  // released once the thread watches

    mutable std::mutex lock;
    QStringList printerNames;
    std::atomic<bool> pdfTools{false};
};
