#pragma once

#include <QByteArray>
#include <QMap>
#include <QReadWriteLock>
#include <QVariant>

// The shared state of one session; held by every HttpSession copy that refers to it.
struct HttpSessionData {
    QByteArray id;
    qint64 lastAccess = 0;  // milliseconds since the Unix epoch
    int refCount = 0;
    QReadWriteLock lock;
    QMap<QByteArray, QVariant> values;
};
