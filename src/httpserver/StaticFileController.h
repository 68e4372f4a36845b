#pragma once

#include <QByteArray>
#include <QCache>
#include <QRecursiveMutex>
#include <QString>

#include "httpserver/HttpRequestHandler.h"

class QSettings;

// Serves the files of the document root (INI group "docroot": "path", "encoding",
// "maxAge", "maxCachedFileSize", "cacheSize", "cacheTime"), keeping small files in a
// least-recently-used memory cache keyed by the request's path, so that a hit costs no look at
// the file system. Each spelling of a file ("/a.txt", "//a.txt", a link to it) is an entry of
// its own, and "cacheSize" bounds all that the entries hold: their bytes, their names and their
// bookkeeping, so that no number of spellings takes more. Paths that climb out of the root
// ("/..") are refused, and so are configuration, key and certificate-store files and
// dot-files, wherever the root points or a link inside it leads.
class StaticFileController : public HttpRequestHandler {
    Q_OBJECT
public:
    explicit StaticFileController(QSettings* settings, QObject* parent = nullptr);
    ~StaticFileController() override;

    void service(HttpRequest& request, HttpResponse& response) override;

    // Sets "Content-Type" from the suffix of the name (case-sensitive); unknown: none.
    void setContentType(const QString& fileName, HttpResponse& response) const;
    void setContentType(const QByteArray& fileName, HttpResponse& response) const;

    QString documentRoot() const { return docroot; }

    // True for names that are never served: "*.ini", "*.pem", "*.key", "*.p12", "*.pfx"
    // (any case) and any path part that starts with a dot.
    static bool isProtectedPath(const QString& path);
    static bool isProtectedPath(const QByteArray& path);

private:
    struct CacheEntry {
        QByteArray document;
        qint64 created = 0;
        // The path that was read, "/index.html" appended for a folder: its suffix types a hit.
        QByteArray filename;
    };

    struct HeaderValues {
        quint64 owner = 0;  // the controller they were copied from
        QByteArray cacheControl;
        QByteArray textType;
        QByteArray htmlType;
    };

    void refuse(HttpResponse& response, const QByteArray& path);
    // The bytes an entry costs in the cache: everything it holds.
    static int entryCost(const QByteArray& key, const CacheEntry& entry);
    static const QByteArray& cacheControlName();
    // This thread's own copy of the header values.
    const HeaderValues& threadValues() const;

    QString encoding;
    QString docroot;
    int maxAge;
    // Header values that depend on the settings only, made once.
    HeaderValues values;
    quint64 instanceId;
    int cacheTimeout;
    int maxCachedFileSize;
    // Keyed by the request's percent-decoded path.
    QCache<QByteArray, CacheEntry> cache;
    QRecursiveMutex mutex;
};
