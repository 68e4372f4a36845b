#pragma once

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QRecursiveMutex>
#include <QTimer>

#include "httpserver/HttpSession.h"

class QSettings;
class HttpRequest;
class HttpResponse;

// Cookie-based sessions for request handlers: finds the session of a request by its
// cookie, creates new ones on demand and purges those idle longer than the expiration
// time (settings "cookieName", "expirationTime", "cookiePath", "cookieComment",
// "cookieDomain").
class HttpSessionStore : public QObject {
    Q_OBJECT
public:
    explicit HttpSessionStore(QSettings* settings, QObject* parent = nullptr);
    ~HttpSessionStore() override;

    QByteArray getSessionId(HttpRequest& request, HttpResponse& response);
    HttpSession getSession(HttpRequest& request, HttpResponse& response, bool allowCreate = true);
    HttpSession getSession(const QByteArray& id);
    void removeSession(const HttpSession& session);

public slots:
    // Removes the sessions idle for longer than the expiration time.
    void timerEvent();

protected:
    using QObject::timerEvent;

private:
    void setSessionCookie(HttpResponse& response, const QByteArray& id);

    QSettings* settings;
    QMap<QByteArray, HttpSession> sessions;
    QTimer cleanupTimer;
    QByteArray cookieName;
    int expirationTime;
    QRecursiveMutex mutex;
};
