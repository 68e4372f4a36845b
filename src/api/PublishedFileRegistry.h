#pragma once

#include <QDateTime>
#include <QMap>
#include <QMutex>
#include <QString>
#include <atomic>

#include "api/WebReply.h"

class HttpRequest;
class HttpResponse;
struct WebRequest;

// Files published under unguessable URL paths for a limited time, for the pages of the
// program's own browser windows, and URL paths that such a page registered as callbacks
// (a request to one calls a function of the toolbox window). The router answers both
// before it looks at the document root.
class PublishedFileRegistry {
public:
    struct PublishedFileEntry {
        QString filePath;
        QDateTime expiry;  // local time
        bool deleteAfter = false;
    };

    static constexpr qint64 defaultLifetime = 31536000;  // seconds: 365 days, for 0

    PublishedFileRegistry() = default;
    ~PublishedFileRegistry();
    PublishedFileRegistry(const PublishedFileRegistry&) = delete;
    PublishedFileRegistry& operator=(const PublishedFileRegistry&) = delete;

    // Registers the file under a new random URL path ("/" + 35 random characters + "." +
    // the file name's complete suffix) and returns the path. The file need not exist yet.
    QString publishFile(const QString& filePath, int seconds, bool deleteAfter);
    // Registers the file under urlPath, replacing an entry of that path (whose file stays).
    QString add(const QString& urlPath, const QString& filePath, int seconds, bool deleteAfter);
    // Removes the first entry (in URL-path order) of exactly this file.
    void unpublishFile(const QString& filePath);
    bool contains(const QString& urlPath) const;
    // True when nothing is registered: read without the lock, for the request path.
    bool isEmpty() const { return entries.load(std::memory_order_acquire) == 0; }
    // True when urlPath is registered as a callback (a request to it calls the toolbox).
    bool isApiFunction(const QString& urlPath) const;
    // Answers a request for a registered path: streams a file, or calls the callback.
    void serve(HttpRequest& request, HttpResponse& response);
    // Calls the callback registered under the request's path with its body; 404 when there
    // is none (any more).
    WebReply callBack(const WebRequest& request);
    // Removes expired entries, deleting their files where asked.
    void purge();

    // The callback paths of the web API.
    void registerApiFunction(const QString& urlPath, const QString& functionName);
    void unregisterApiFunction(const QString& urlPath);

private:
    void countEntries();

    mutable QMutex mutex;
    QMap<QString, PublishedFileEntry> files;
    QMap<QString, QString> apiFunctions;
    std::atomic<int> entries{0};  // files and callback paths, updated under the lock
};

// The process-wide registry.
extern PublishedFileRegistry publishedFileRegistry;
