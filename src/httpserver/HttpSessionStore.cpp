/*
 * Keeps the live sessions in a map from id to session and ties each to a browser by a cookie. A
 * request's id is looked up in the map; a hit sends the cookie again and renews the access time,
 * so both lifetimes start anew with each use. A timer sweeps out idle entries every minute. The
 * mutex guards the map, and sessions handed out share their data with the map's entry.
 */
#include "httpserver/HttpSessionStore.h"

#include <QDateTime>
#include <QMutexLocker>
#include <QSettings>

#include "base/LogCategories.h"
#include "base/LogFormat.h"
#include "httpserver/HttpCookie.h"
#include "httpserver/HttpRequest.h"
#include "httpserver/HttpResponse.h"

HttpSessionStore::HttpSessionStore(QSettings* settings, QObject* parent) : QObject(parent), settings(settings)
{
    // The class also brings in QObject's timerEvent(QTimerEvent*), so the overload without
    // arguments has to be picked by hand.
    connect(&cleanupTimer, &QTimer::timeout, this, qOverload<>(&HttpSessionStore::timerEvent));
    cleanupTimer.start(60000);
    cookieName = settings->value("cookieName", "sessionid").toByteArray();
    expirationTime = settings->value("expirationTime", 3600000).toInt();
    qCDebug(lcHttpServer, "HttpSessionStore: Sessions expire after %i milliseconds", expirationTime);
}

HttpSessionStore::~HttpSessionStore()
{
    cleanupTimer.stop();
    QMutexLocker locker(&mutex);
    sessions.clear();
}

QByteArray HttpSessionStore::getSessionId(HttpRequest& request, HttpResponse& response)
{
    QMutexLocker locker(&mutex);
    // A session created earlier in this request has already put its cookie on the response.
    QByteArray id = response.cookieMap().value(cookieName).getValue();
    if (id.isEmpty())
        id = request.getCookie(cookieName);
    // An id the store does not hold counts as none, so a client cannot choose the id of its next
    // session.
    if (!id.isEmpty() && !sessions.contains(id)) {
        qCDebug(lcHttpServer, "HttpSessionStore: received invalid session cookie with ID %s",
                escapeForLog(id).constData());
        id.clear();
    }
    return id;
}

void HttpSessionStore::setSessionCookie(HttpResponse& response, const QByteArray& id)
{
    const QByteArray name = settings->value("cookieName", "sessionid").toByteArray();
    const QByteArray path = settings->value("cookiePath").toByteArray();
    const QByteArray comment = settings->value("cookieComment").toByteArray();
    const QByteArray domain = settings->value("cookieDomain").toByteArray();
    // The setting is in milliseconds, the cookie gets whole seconds: the default 3600000 becomes
    // 3600.
    response.setCookie(HttpCookie(name, id, expirationTime / 1000, path, comment, domain, false));
}

HttpSession HttpSessionStore::getSession(HttpRequest& request, HttpResponse& response, bool allowCreate)
{
    const QByteArray id = getSessionId(request, response);
    QMutexLocker locker(&mutex);
    // Looked up again because getSessionId() has released the mutex, and a sweep may have dropped
    // the entry since.
    if (!id.isEmpty() && sessions.contains(id)) {
        HttpSession session = sessions.value(id);
        locker.unlock();
        setSessionCookie(response, session.getId());
        session.setLastAccess();
        return session;
    }
    if (allowCreate) {
        HttpSession session(true);
        qCDebug(lcHttpServer, "HttpSessionStore: create new session with ID %s", session.getId().constData());
        sessions.insert(session.getId(), session);
        setSessionCookie(response, session.getId());
        return session;
    }
    return HttpSession();
}

HttpSession HttpSessionStore::getSession(const QByteArray& id)
{
    QMutexLocker locker(&mutex);
    // An unknown id yields a default-built session, which is null.
    HttpSession session = sessions.value(id);
    session.setLastAccess();
    return session;
}

void HttpSessionStore::removeSession(const HttpSession& session)
{
    QMutexLocker locker(&mutex);
    sessions.remove(session.getId());
}

void HttpSessionStore::timerEvent()
{
    QMutexLocker locker(&mutex);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    for (auto it = sessions.begin(); it != sessions.end();) {
        // Idle for exactly the limit still counts as alive. As sweeps are a minute apart, a
        // session can outlast its limit by about that long.
        if (now - it.value().getLastAccess() > expirationTime) {
            qCDebug(lcHttpServer, "HttpSessionStore: session %s expired", it.key().constData());
            it = sessions.erase(it);
        } else {
            ++it;
        }
    }
}
