/*
 * Keeps two maps keyed by URL path, one of files with an expiry and one of callback function
 * names, and answers requests from them. A request first purges what has expired, then copies what
 * it needs out of the maps under the mutex, and does the slow part (streaming the file or calling
 * the toolbox hook) after releasing it. The mutex is not recursive, so a method that locks it must
 * not be called while it is held. Changes to either map end with countEntries(), which refreshes
 * the atomic count that isEmpty() reads without the lock.
 */
#include "api/PublishedFileRegistry.h"

#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include "api/ServiceHooks.h"
#include "api/WebRequest.h"
#include "base/LogFormat.h"
#include "base/SettingsRegistry.h"
#include "httpserver/HttpRequest.h"
#include "httpserver/HttpResponse.h"
#include "httpserver/StaticFileController.h"

PublishedFileRegistry publishedFileRegistry;

PublishedFileRegistry::~PublishedFileRegistry()
{
    // Temporary files of entries still registered go with the registry, expired or not; other
    // published files are left in place.
    for (const PublishedFileEntry& entry : qAsConst(files)) {
        if (entry.deleteAfter)
            QFile::remove(entry.filePath);
    }
}

QString PublishedFileRegistry::publishFile(const QString& filePath, int seconds, bool deleteAfter)
{
    const QString uuid = QUuid::createUuid().toString().toLower();  // "{8-4-4-4-12}"
    // Index 0 is the brace and index 36 the last hex digit, so this drops both braces and the
    // first digit. A file named "a.tar.gz" gets a path ending in ".tar.gz"; one without a suffix
    // gets a path ending in a bare dot.
    const QString urlPath = "/" + uuid.mid(2, 35) + "." + QFileInfo(filePath).completeSuffix();
    return add(urlPath, filePath, seconds, deleteAfter);
}

PublishedFileRegistry::Limits PublishedFileRegistry::Limits::configured()
{
    Limits limits;
    limits.files = Setting::read(Setting::maxPublishedFiles);
    limits.bytes = Setting::read(Setting::maxPublishedBytes);
    return limits;
}

void PublishedFileRegistry::setLimits(const Limits& newLimits)
{
    // Entries already published stay even if they exceed the new limits; only later add() calls
    // are measured against them.
    QMutexLocker lock(&mutex);
    limits = newLimits;
    limitsSet = true;
}

PublishedFileRegistry::Limits PublishedFileRegistry::currentLimits() const
{
    {
        QMutexLocker lock(&mutex);
        if (limitsSet)
            return limits;
    }
    // The configured values are not stored, so they are read again on each call until setLimits()
    // has run.
    return Limits::configured();
}

QString PublishedFileRegistry::add(const QString& urlPath, const QString& filePath, int seconds, bool deleteAfter)
{
    const QDateTime now = QDateTime::currentDateTime();
    PublishedFileEntry entry;
    entry.filePath = filePath;
    // A negative lifetime gives an expiry in the past, so the next purge removes the entry.
    entry.expiry = now.addSecs(seconds == 0 ? defaultLifetime : seconds);
    entry.deleteAfter = deleteAfter;
    // The size is taken once, here; growth of the file afterwards is not counted. A file that the
    // registry does not delete keeps 0 bytes but still counts as one file.
    if (deleteAfter)
        entry.bytes = QFileInfo(filePath).size();
    // Must come before the lock below, because currentLimits() takes the same mutex and would
    // deadlock.
    const Limits bound = currentLimits();
    QString replacedFile;
    {
        QMutexLocker lock(&mutex);
        // Expired entries stay until a request purges them, but count no more; a replaced one
        // makes room for its successor.
        qint64 count = 1;
        // Both sums start with the new entry itself. With a limit of 3 files, two other live
        // entries give 3 and pass, while three give 4 and are refused.
        qint64 bytes = entry.bytes;
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            if (it.key() == urlPath || it->expiry < now)
                continue;
            ++count;
            bytes += it->bytes;
        }
        const bool tooMany = count > bound.files;
        if (tooMany || bytes > bound.bytes) {
            // Logging and deleting the refused file need no access to the maps, so other threads
            // need not wait for them.
            lock.unlock();
            const QByteArray name = escapeForLog(filePath.toUtf8());
            if (tooMany)
                logFormat(QtWarningMsg,
                          "PublishedFileRegistry: %s not published: %lld files would be published, more than "
                          "[listener] maxPublishedFiles (%lld) allows",
                          name.constData(), count, bound.files);
            else
                logFormat(QtWarningMsg,
                          "PublishedFileRegistry: %s not published: published content would hold %lld bytes, more "
                          "than [listener] maxPublishedBytes (%lld) allows",
                          name.constData(), bytes, bound.bytes);
            if (deleteAfter)
                QFile::remove(filePath);
            return QString();
        }
        // Looked up before the insert, which overwrites the old entry and with it the only record
        // of its file. When both entries name the same file, it must stay for the new one.
        const auto replaced = files.constFind(urlPath);
        if (replaced != files.constEnd() && replaced->deleteAfter && replaced->filePath != filePath)
            replacedFile = replaced->filePath;
        files.insert(urlPath, entry);
        countEntries();
    }
    // The replaced entry's temporary file has no other way out.
    if (!replacedFile.isEmpty())
        QFile::remove(replacedFile);
    return urlPath;
}

void PublishedFileRegistry::unpublishFile(const QString& filePath)
{
    QMutexLocker lock(&mutex);
    for (auto it = files.begin(); it != files.end(); ++it) {
        if (it->filePath != filePath)
            continue;
        if (it->deleteAfter)
            QFile::remove(it->filePath);
        // The erase invalidates the iterator, so the loop has to end here. Further entries of the
        // same file stay registered.
        files.erase(it);
        countEntries();
        return;
    }
}

bool PublishedFileRegistry::contains(const QString& urlPath) const
{
    // Spares requests the mutex while nothing is registered.
    if (isEmpty())
        return false;
    QMutexLocker lock(&mutex);
    // Expired entries that have not been purged still count as present, so a path reported here
    // can end in a 404 from serve().
    return files.contains(urlPath) || apiFunctions.contains(urlPath);
}

bool PublishedFileRegistry::isApiFunction(const QString& urlPath) const
{
    QMutexLocker lock(&mutex);
    // A published file of the same path is what serve() answers with.
    return !files.contains(urlPath) && apiFunctions.contains(urlPath);
}

void PublishedFileRegistry::purge()
{
    const QDateTime now = QDateTime::currentDateTime();
    QMutexLocker lock(&mutex);
    for (auto it = files.begin(); it != files.end();) {
        // The same strict comparison as in add(): an entry expiring exactly now is still live.
        if (it->expiry < now) {
            if (it->deleteAfter)
                QFile::remove(it->filePath);
            // erase() returns the following entry, so only the other branch advances the iterator.
            it = files.erase(it);
        } else {
            ++it;
        }
    }
    countEntries();
}

void PublishedFileRegistry::registerApiFunction(const QString& urlPath, const QString& functionName)
{
    QMutexLocker lock(&mutex);
    // Registering a path again replaces its function name. Callbacks have no expiry and do not
    // count against the limits, so they stay until unregistered.
    apiFunctions.insert(urlPath, functionName);
    countEntries();
}

void PublishedFileRegistry::unregisterApiFunction(const QString& urlPath)
{
    QMutexLocker lock(&mutex);
    apiFunctions.remove(urlPath);
    countEntries();
}

void PublishedFileRegistry::countEntries()
{
    // Call with the mutex held, after the map has changed. The release store pairs with the
    // acquire load in isEmpty().
    entries.store(files.size() + apiFunctions.size(), std::memory_order_release);
}

void PublishedFileRegistry::serve(HttpRequest& request, HttpResponse& response)
{
    const QString path = QString::fromUtf8(request.getPath());
    // Runs before the lookup so that an expired file is not served, and before the lock because it
    // takes the mutex itself.
    purge();

    bool isFile = false;
    bool isFunction = false;
    QString filePath;
    QString function;
    {
        // Copies are taken because another thread may erase the entry once the lock is gone. If
        // its file is deleted before it is opened below, the answer is 404.
        QMutexLocker lock(&mutex);
        const auto file = files.constFind(path);
        if (file != files.constEnd()) {
            isFile = true;
            filePath = file->filePath;
        } else {
            const auto api = apiFunctions.constFind(path);
            if (api != apiFunctions.constEnd()) {
                isFunction = true;
                function = *api;
            }
        }
    }

    if (isFile) {
        QFile file(filePath);
        if (file.open(QIODevice::ReadOnly)) {
            // The type is set from the URL path, which for publishFile() carries the file's
            // suffix, and before the first block is written.
            if (StaticFileController* staticFiles = ServiceHooks::current().staticFiles)
                staticFiles->setContentType(path, response);
            response.setHeader("Cache-Control", "no-cache");
            while (!file.atEnd() && file.error() == QFileDevice::NoError) {
                const QByteArray block = file.read(65536);
                // Ends the loop when a read yields nothing, which could otherwise repeat without
                // end. A read error midway also just ends the body, with the status unchanged.
                if (block.isEmpty())
                    break;
                response.write(block);
            }
            file.close();
        } else if (file.exists()) {
            qWarning("Cannot open existing file %s for reading", qPrintable(filePath));
            response.setStatus(403, "forbidden");
            response.write("403 forbidden", true);
        } else {
            response.setStatus(404, "not found");
            response.write("404 not found", true);
        }
        return;
    }
    if (isFunction) {
        // The mutex is free here, so the toolbox function may itself publish files or change
        // callbacks. Without a hook the response is left as it was.
        if (const auto callToolbox = ServiceHooks::current().callToolbox)
            callToolbox(function, QString::fromUtf8(request.getBody()));
        return;
    }
    response.setStatus(404, "not found");
    response.write("404 not found", true);
}

WebReply PublishedFileRegistry::callBack(const WebRequest& request)
{
    const QString path = QString::fromUtf8(request.path);
    purge();
    QString function;
    {
        QMutexLocker lock(&mutex);
        const auto api = apiFunctions.constFind(path);
        // Reached when the callback was unregistered after the router had chosen this route. The
        // files map is not consulted here, unlike in serve().
        if (api == apiFunctions.constEnd()) {
            WebReply notFound;
            notFound.status = 404;
            notFound.reason = "not found";
            notFound.body = "404 not found";
            return notFound;
        }
        function = *api;
    }
    if (const auto callToolbox = ServiceHooks::current().callToolbox)
        callToolbox(function, QString::fromUtf8(request.body));
    // The default reply is returned whether or not a hook was installed; the function's outcome is
    // not passed on.
    return WebReply();
}
