/*
 * Lets several handles share one heap block of session values: copying a handle adds a reference,
 * and the release that brings the count to zero deletes the block. The block's own lock guards its
 * count, values and access time. A handle without a block reads as empty and ignores writes.
 */
#include "httpserver/HttpSession.h"

#include <QDateTime>
#include <QReadLocker>
#include <QUuid>
#include <QWriteLocker>

#include "base/LogCategories.h"
#include "httpserver/HttpSessionData.h"

HttpSession::HttpSession(bool canStore)
{
    if (!canStore)
        return;
    data = new HttpSessionData;
    // This handle is the first reference; no lock is needed while no other handle knows the block.
    data->refCount = 1;
    data->lastAccess = QDateTime::currentMSecsSinceEpoch();
    data->id = QUuid::createUuid().toString().toLocal8Bit();
}

HttpSession::HttpSession(const HttpSession& other) : data(other.data)
{
    if (data) {
        QWriteLocker locker(&data->lock);
        ++data->refCount;
    }
}

HttpSession& HttpSession::operator=(const HttpSession& other)
{
    // Assigning a handle of the same block, or itself, changes neither count nor access time.
    if (other.data == data)
        return *this;
    HttpSessionData* incoming = other.data;
    // The new block is counted before the old one is released, so it survives even if that release
    // destroys the other handle.
    if (incoming) {
        QWriteLocker locker(&incoming->lock);
        ++incoming->refCount;
        incoming->lastAccess = QDateTime::currentMSecsSinceEpoch();
    }
    release();
    data = incoming;
    return *this;
}

HttpSession::~HttpSession()
{
    if (release())
        qCDebug(lcHttpServer, "HttpSession: deleting data");
}

bool HttpSession::release()
{
    HttpSessionData* old = data;
    data = nullptr;
    if (!old)
        return false;
    bool last = false;
    {
        // The lock lives inside the block, so this scope must end before the delete. With two
        // handles, the first release leaves 1 and returns false; the second reaches 0 and deletes.
        QWriteLocker locker(&old->lock);
        last = --old->refCount == 0;
    }
    if (last)
        delete old;
    return last;
}

QByteArray HttpSession::getId() const
{
    // Read without the lock, as the id is set only during construction here.
    return data ? data->id : QByteArray();
}

QVariant HttpSession::get(const QByteArray& name) const
{
    if (!data)
        return QVariant();
    QReadLocker locker(&data->lock);
    return data->values.value(name);
}

void HttpSession::set(const QByteArray& name, const QVariant& value)
{
    if (!data)
        return;
    QWriteLocker locker(&data->lock);
    data->values.insert(name, value);
}

void HttpSession::remove(const QByteArray& name)
{
    if (!data)
        return;
    QWriteLocker locker(&data->lock);
    data->values.remove(name);
}

bool HttpSession::contains(const QByteArray& name) const
{
    if (!data)
        return false;
    QReadLocker locker(&data->lock);
    return data->values.contains(name);
}

QMap<QByteArray, QVariant> HttpSession::getAll() const
{
    if (!data)
        return {};
    QReadLocker locker(&data->lock);
    return data->values;
}

qint64 HttpSession::getLastAccess() const
{
    if (!data)
        return 0;
    QReadLocker locker(&data->lock);
    return data->lastAccess;
}

void HttpSession::setLastAccess()
{
    if (!data)
        return;
    QWriteLocker locker(&data->lock);
    data->lastAccess = QDateTime::currentMSecsSinceEpoch();
}
