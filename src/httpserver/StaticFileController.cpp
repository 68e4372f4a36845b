#include "httpserver/StaticFileController.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QSettings>

#include "base/LogCategories.h"
#include "base/LogFormat.h"
#include "httpserver/HttpRequest.h"
#include "httpserver/HttpResponse.h"

namespace {

constexpr qint64 pieceSize = 65536;

}  // namespace

StaticFileController::StaticFileController(QSettings* settings, QObject* parent) : HttpRequestHandler(parent)
{
    maxAge = settings->value("maxAge", "60000").toString().toInt();
    encoding = settings->value("encoding", "UTF-8").toString();
    cacheControl = "max-age=" + QByteArray::number(maxAge / 1000);
    textType = "text/plain; charset=" + encoding.toUtf8();
    htmlType = "text/html; charset=" + encoding.toUtf8();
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

bool StaticFileController::isProtectedPath(const QString& path)
{
    // A part of the path that starts with a dot (a hidden file or folder, "..").
    if (path.startsWith('.') || path.contains(QLatin1String("/.")))
        return true;
    static const char* const protectedSuffixes[] = {".ini", ".pem", ".key", ".p12", ".pfx"};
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
    const QString key = QString::fromUtf8(path);
    // Never a file outside the root (a path must start at it), never one named by a
    // protected name, never a name cut short by a zero byte.
    if (!path.startsWith('/') || path.contains('\0') || isProtectedPath(key)) {
        refuse(response, path);
        return;
    }

    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    mutex.lock();
    if (CacheEntry* entry = cache.object(key)) {
        if (cacheTimeout == 0 || entry->created > now - cacheTimeout) {
            const QByteArray document = entry->document;
            const QByteArray filename = entry->filename;
            mutex.unlock();
            qCDebug(lcHttpServer, "StaticFileController: Cache hit for %s", escapeForLog(path).constData());
            setContentType(QString::fromUtf8(filename), response);
            response.setHeader(QByteArrayLiteral("Cache-Control"), cacheControl);
            response.write(document, false);
            return;
        }
    }
    mutex.unlock();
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
    // A link inside the root must not lead to a protected file either.
    const QString target = QFileInfo(fileName).canonicalFilePath();
    if (!target.isEmpty() && isProtectedPath(target.mid(target.lastIndexOf('/')))) {
        refuse(response, path);
        return;
    }
    QFile file(fileName);
    qCDebug(lcHttpServer, "StaticFileController: Open file %s", escapeForLog(fileName.toUtf8()).constData());
    if (file.open(QIODevice::ReadOnly)) {
        setContentType(QString::fromUtf8(path), response);
        response.setHeader(QByteArrayLiteral("Cache-Control"), cacheControl);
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
            entry->created = now;
            entry->filename = path;
            QMutexLocker locker(&mutex);
            cache.insert(key, entry, entry->document.size());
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

void StaticFileController::setContentType(const QString& fileName, HttpResponse& response) const
{
    if (fileName.endsWith(QLatin1String(".png")))
        response.setHeader(QByteArrayLiteral("Content-Type"), QByteArrayLiteral("image/png"));
    else if (fileName.endsWith(QLatin1String(".jpg")))
        response.setHeader(QByteArrayLiteral("Content-Type"), QByteArrayLiteral("image/jpeg"));
    else if (fileName.endsWith(QLatin1String(".gif")))
        response.setHeader(QByteArrayLiteral("Content-Type"), QByteArrayLiteral("image/gif"));
    else if (fileName.endsWith(QLatin1String(".pdf")))
        response.setHeader(QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/pdf"));
    else if (fileName.endsWith(QLatin1String(".svg")))
        response.setHeader(QByteArrayLiteral("Content-Type"), QByteArrayLiteral("image/svg+xml"));
    else if (fileName.endsWith(QLatin1String(".txt")))
        response.setHeader(QByteArrayLiteral("Content-Type"), textType);
    else if (fileName.endsWith(QLatin1String(".html")) || fileName.endsWith(QLatin1String(".htm")))
        response.setHeader(QByteArrayLiteral("Content-Type"), htmlType);
    else if (fileName.endsWith(QLatin1String(".css")))
        response.setHeader(QByteArrayLiteral("Content-Type"), QByteArrayLiteral("text/css"));
    else if (fileName.endsWith(QLatin1String(".js")))
        response.setHeader(QByteArrayLiteral("Content-Type"), QByteArrayLiteral("text/javascript"));
}
