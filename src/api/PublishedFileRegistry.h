#pragma once

#include <QDateTime>
#include <QMap>
#include <QMutex>
#include <QString>
#include <QtGlobal>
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
        qint64 bytes = 0;  // the size of a file the registry deletes, counted against the bound
    };

    // What may be published at once: files in all, and bytes of the files the registry deletes
    // (the temporary copies of published content).
    struct Limits {
        qint64 files = 0;
        qint64 bytes = 0;
        // INI "listener" "maxPublishedFiles" and "maxPublishedBytes".
        static Limits configured();
    };

    static constexpr qint64 defaultLifetime = 31536000;  // seconds: 365 days, for 0

    PublishedFileRegistry() = default;
    ~PublishedFileRegistry();
    PublishedFileRegistry(const PublishedFileRegistry&) = delete;
    PublishedFileRegistry& operator=(const PublishedFileRegistry&) = delete;

    // Registers the file under a new random URL path ("/" + 35 random characters + "." +
    // the file name's complete suffix) and returns the path, or an empty text when refused (as
    // add()). The file need not exist yet unless the registry is to delete it.
    QString publishFile(const QString& filePath, int seconds, bool deleteAfter);
    // Registers the file under urlPath, replacing an entry of that path; a replaced file that
    // the registry was to delete is deleted (unless it is the same file). Refused (an empty
    // text, logged) when the entries that have not expired would take more than the limits
    // allow; a refused file that the registry was to delete is deleted at once.
    QString add(const QString& urlPath, const QString& filePath, int seconds, bool deleteAfter);
    // The limits add() applies; the configured ones until set.
    void setLimits(const Limits& limits);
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
    Limits currentLimits() const;

    mutable QMutex mutex;
    QMap<QString, PublishedFileEntry> files;
    QMap<QString, QString> apiFunctions;
    std::atomic<int> entries{0};  // files and callback paths, updated under the lock
    bool limitsSet = false;
    Limits limits;
};

// The process-wide registry.
extern PublishedFileRegistry publishedFileRegistry;
