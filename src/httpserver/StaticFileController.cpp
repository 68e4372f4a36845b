#include "httpserver/StaticFileController.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QSettings>
#include <atomic>
#include <cstring>

#include "base/BriefLock.h"
#include "base/LogCategories.h"
#include "base/LogFormat.h"
#include "httpserver/HttpRequest.h"
#include "httpserver/HttpResponse.h"

namespace {

constexpr qint64 pieceSize = 65536;

// What a cache entry holds besides its bytes and its names: the entry itself, the cache's and
// its hash's nodes, the headers of the three arrays and the allocator's bookkeeping of each of
// these blocks (about 240 bytes on a 64-bit system, rounded up). It keeps an empty file's
// entry from costing nothing, which the cache would never evict.
constexpr int entryOverhead = 256;

// Numbers the controllers, so that a thread tells whose header values it holds.
std::atomic<quint64> instanceCount{0};

// Names never served, in any case: configuration, keys and certificate stores.
const char* const protectedSuffixes[] = {".ini", ".pem", ".key", ".p12", ".pfx"};

}  // namespace

StaticFileController::StaticFileController(QSettings* settings, QObject* parent)
    : HttpRequestHandler(parent), instanceId(++instanceCount)
{
    maxAge = settings->value("maxAge", "60000").toString().toInt();
    encoding = settings->value("encoding", "UTF-8").toString();
    values.cacheControl = "max-age=" + QByteArray::number(maxAge / 1000);
    values.textType = "text/plain; charset=" + encoding.toUtf8();
    values.htmlType = "text/html; charset=" + encoding.toUtf8();
    docroot = settings->value("path", ".").toString();
    if (QDir::isRelativePath(docroot) && settings->format() != QSettings::NativeFormat) {
        // Relative to the folder of the INI file.
        docroot = QFileInfo(QFileInfo(settings->fileName()).absolutePath(), docroot).absoluteFilePath();
    }
    docroot = QDir::cleanPath(docroot);
    qCDebug(lcHttpServer, "StaticFileController: docroot=%s, encoding=%s, maxAge=%i", qPrintable(docroot),
            qPrintable(encoding), maxAge);
    maxCachedFileSize = settings->value("maxCachedFileSize", "65536").toString().toInt();
    cache.setMaxCost(settings->value("cacheSize", "1000000").toString().toInt());
    cacheTimeout = settings->value("cacheTime", "60000").toString().toInt();
    qCDebug(lcHttpServer, "StaticFileController: cache timeout=%i, size=%i", cacheTimeout, cache.maxCost());
}

StaticFileController::~StaticFileController()
{
    QMutexLocker locker(&mutex);
    cache.clear();
}

bool StaticFileController::isProtectedPath(const QByteArray& path)
{
    // Text beyond ASCII is left to the check on text, which folds case as text does.
    for (const char c : path) {
        if (c & 0x80)
            return isProtectedPath(QString::fromUtf8(path));
    }
    if (path.startsWith('.') || path.contains("/."))
        return true;
    for (const char* suffix : protectedSuffixes) {
        const int length = int(std::strlen(suffix));
        if (path.size() >= length && qstrnicmp(path.constData() + path.size() - length, suffix, uint(length)) == 0)
            return true;
    }
    return false;
}

bool StaticFileController::isProtectedPath(const QString& path)
{
    // A part of the path that starts with a dot (a hidden file or folder, "..").
    if (path.startsWith('.') || path.contains(QLatin1String("/.")))
        return true;
    for (const char* suffix : protectedSuffixes) {
        if (path.endsWith(QLatin1String(suffix), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

void StaticFileController::refuse(HttpResponse& response, const QByteArray& path)
{
    qWarning("StaticFileController: refused to serve %s", escapeForLog(path).constData());
    response.setStatus(403, "forbidden");
    response.write("403 forbidden", true);
}

void StaticFileController::service(HttpRequest& request, HttpResponse& response)
{
    QByteArray path = request.getPath();
    // Never a file outside the root (a path must start at it), never one named by a
    // protected name, never a name cut short by a zero byte.
    if (!path.startsWith('/') || path.contains('\0') || isProtectedPath(path)) {
        refuse(response, path);
        return;
    }

    // A hit costs one lookup and no look at the file system: what an entry holds was checked
    // when it was read.
    const QByteArray key = path;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    QByteArray document;
    QByteArray filename;
    bool hit = false;
    {
        // Ten handler threads meet here on every cached file, each for a moment.
        BriefLock<QRecursiveMutex> lock(mutex);
        if (CacheEntry* entry = cache.object(key)) {
            if (cacheTimeout == 0 || entry->created > now - cacheTimeout) {
                document = entry->document;
                filename = entry->filename;
                hit = true;
            }
        }
    }
    if (hit) {
        qCDebug(lcHttpServer, "StaticFileController: Cache hit for %s", escapeForLog(path).constData());
        setContentType(filename, response);
        response.setHeader(cacheControlName(), threadValues().cacheControl);
        response.write(document, false);
        return;
    }
    qCDebug(lcHttpServer, "StaticFileController: Cache miss for %s", escapeForLog(path).constData());

    if (path.contains("/..")) {
        qWarning("StaticFileController: detected forbidden characters in path %s", escapeForLog(path).constData());
        response.setStatus(403, "forbidden");
        response.write("403 forbidden", true);
        return;
    }
    if (QFileInfo(docroot + QString::fromUtf8(path)).isDir())
        path += "/index.html";

    const QString fileName = docroot + QString::fromUtf8(path);
    // A link inside the root must not lead to a protected file either; what is read (and
    // cached) is the file the check saw.
    const QString target = QFileInfo(fileName).canonicalFilePath();
    if (!target.isEmpty() && isProtectedPath(target.mid(target.lastIndexOf('/')))) {
        refuse(response, path);
        return;
    }

    QFile file(target.isEmpty() ? fileName : target);
    qCDebug(lcHttpServer, "StaticFileController: Open file %s", escapeForLog(fileName.toUtf8()).constData());
    if (file.open(QIODevice::ReadOnly)) {
        setContentType(path, response);
        response.setHeader(cacheControlName(), threadValues().cacheControl);
        if (file.size() > maxCachedFileSize) {
            while (!file.atEnd() && file.error() == QFileDevice::NoError)
                response.write(file.read(pieceSize), false);
        } else {
            auto* entry = new CacheEntry;
            while (!file.atEnd() && file.error() == QFileDevice::NoError) {
                const QByteArray piece = file.read(pieceSize);
                entry->document.append(piece);
                response.write(piece, false);
            }
            // A piece is read into room for a whole one; the entry keeps only its bytes.
            entry->document.squeeze();
            entry->created = now;
            // Copies of their own, so that the entry keeps no room of the request's arrays.
            entry->filename = QByteArray(path.constData(), path.size());
            const QByteArray ownKey(key.constData(), key.size());
            BriefLock<QRecursiveMutex> lock(mutex);
            cache.insert(ownKey, entry, entryCost(ownKey, *entry));
        }
        file.close();
    } else if (file.exists()) {
        qWarning("StaticFileController: Cannot open existing file %s for reading",
                 escapeForLog(fileName.toUtf8()).constData());
        response.setStatus(403, "forbidden");
        response.write("403 forbidden", true);
    } else {
        qWarning("StaticFileController: file not found : %s ", escapeForLog(fileName.toUtf8()).constData());
        response.setStatus(404, "not found");
        response.write("404 not found", true);
    }
}

int StaticFileController::entryCost(const QByteArray& key, const CacheEntry& entry)
{
    return entry.document.capacity() + key.capacity() + entry.filename.capacity() + entryOverhead;
}

void StaticFileController::setContentType(const QString& fileName, HttpResponse& response) const
{
    // The suffixes are ASCII: tested on the name's UTF-8 bytes they match exactly where
    // they match on the text.
    setContentType(fileName.toUtf8(), response);
}

void StaticFileController::setContentType(const QByteArray& fileName, HttpResponse& response) const
{
    static const QByteArray contentTypeName = QByteArrayLiteral("Content-Type");
    if (fileName.endsWith(".png"))
        response.setHeader(contentTypeName, QByteArrayLiteral("image/png"));
    else if (fileName.endsWith(".jpg"))
        response.setHeader(contentTypeName, QByteArrayLiteral("image/jpeg"));
    else if (fileName.endsWith(".gif"))
        response.setHeader(contentTypeName, QByteArrayLiteral("image/gif"));
    else if (fileName.endsWith(".pdf"))
        response.setHeader(contentTypeName, QByteArrayLiteral("application/pdf"));
    else if (fileName.endsWith(".svg"))
        response.setHeader(contentTypeName, QByteArrayLiteral("image/svg+xml"));
    else if (fileName.endsWith(".txt"))
        response.setHeader(contentTypeName, threadValues().textType);
    else if (fileName.endsWith(".html") || fileName.endsWith(".htm"))
        response.setHeader(contentTypeName, threadValues().htmlType);
    else if (fileName.endsWith(".css"))
        response.setHeader(contentTypeName, QByteArrayLiteral("text/css"));
    else if (fileName.endsWith(".js"))
        response.setHeader(contentTypeName, QByteArrayLiteral("text/javascript"));
}

const QByteArray& StaticFileController::cacheControlName()
{
    static const QByteArray name = QByteArrayLiteral("Cache-Control");
    return name;
}

const StaticFileController::HeaderValues& StaticFileController::threadValues() const
{
    // Every answer puts these into its header map, which counts the users of the bytes:
    // with one copy per thread, the handler threads do not all count on the same one.
    thread_local HeaderValues copy;
    if (copy.owner != instanceId) {
        const auto own = [](const QByteArray& bytes) { return QByteArray(bytes.constData(), bytes.size()); };
        copy = HeaderValues{instanceId, own(values.cacheControl), own(values.textType), own(values.htmlType)};
    }
    return copy;
}
