/*
 * Follows one logind session over the system bus and turns flips of its Active property into
 * sessionChanged events. start finds the session's object path, subscribes to PropertiesChanged on
 * it and then reads the starting values; after that propertiesChanged keeps the cached active and
 * remote flags current. A non-empty sessionPath marks that a subscription exists, and stop clears
 * it.
 */
#include "platform/session/SessionMonitor.h"

#include <unistd.h>

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>

namespace Platform {
namespace Session {

namespace {

const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kManagerPath = QStringLiteral("/org/freedesktop/login1");
const QString kManagerInterface = QStringLiteral("org.freedesktop.login1.Manager");
const QString kSessionInterface = QStringLiteral("org.freedesktop.login1.Session");
const QString kPropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

}  // namespace

SessionMonitor::SessionMonitor(QObject* parent) : QObject(parent) {}

SessionMonitor::~SessionMonitor()
{
    stop();
}

// Writes through error without a null check, so the caller must pass a real string. An empty
// result means failure.
QString SessionMonitor::findSession(QString* error) const
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        *error = QStringLiteral("no system bus: ") + bus.lastError().message();
        return QString();
    }
    QDBusInterface manager(kService, kManagerPath, kManagerInterface, bus);
    const QString named = qEnvironmentVariable("XDG_SESSION_ID");
    // A session id from the environment wins and is not retried by process id if logind refuses
    // it. The uint cast matters: QtDBus sends an int as D-Bus type "i", while GetSessionByPID
    // takes "u".
    QDBusReply<QDBusObjectPath> reply = named.isEmpty()
                                            ? manager.call(QStringLiteral("GetSessionByPID"), uint(::getpid()))
                                            : manager.call(QStringLiteral("GetSession"), named);
    if (!reply.isValid()) {
        *error = QStringLiteral("no login session: ") + reply.error().message();
        return QString();
    }
    return reply.value().path();
}

// Blocks until logind answers and reads from sessionPath, which must be set first. A failed call
// gives an invalid QVariant, which the callers' toBool turns into false.
QVariant SessionMonitor::sessionProperty(const QString& name) const
{
    QDBusInterface properties(kService, sessionPath, kPropertiesInterface, QDBusConnection::systemBus());
    QDBusReply<QDBusVariant> reply = properties.call(QStringLiteral("Get"), kSessionInterface, name);
    return reply.isValid() ? reply.value().variant() : QVariant();
}

bool SessionMonitor::start(QString* error)
{
    // Drops a former subscription first, since its path is about to be replaced.
    stop();
    QString reason;
    const QString path = findSession(&reason);
    if (path.isEmpty()) {
        if (error)
            *error = reason;
        return false;
    }
    // Subscribing before reading the values means a change in between is not lost. If the read
    // already saw it, the late signal carries an equal value and propertiesChanged ignores it.
    if (!QDBusConnection::systemBus().connect(kService, path, kPropertiesInterface, QStringLiteral("PropertiesChanged"),
                                              this, SLOT(propertiesChanged(QString, QVariantMap, QStringList)))) {
        if (error)
            *error = QStringLiteral("cannot watch ") + path;
        return false;
    }
    // Set before the two reads because sessionProperty uses it. The starting state itself emits
    // nothing.
    sessionPath = path;
    active = sessionProperty(QStringLiteral("Active")).toBool();
    remote = sessionProperty(QStringLiteral("Remote")).toBool();
    return true;
}

void SessionMonitor::stop()
{
    if (sessionPath.isEmpty())
        return;
    // The arguments must match those given to connect, or the subscription stays in place.
    QDBusConnection::systemBus().disconnect(kService, sessionPath, kPropertiesInterface,
                                            QStringLiteral("PropertiesChanged"), this,
                                            SLOT(propertiesChanged(QString, QVariantMap, QStringList)));
    sessionPath.clear();
}

void SessionMonitor::propertiesChanged(const QString& interfaceName, const QVariantMap& changed,
                                       const QStringList& invalidated)
{
    // PropertiesChanged covers every interface of the object, so others are filtered out. The path
    // test drops a signal delivered after stop.
    if (interfaceName != kSessionInterface || sessionPath.isEmpty())
        return;
    const QString activeName = QStringLiteral("Active");
    const QString remoteName = QStringLiteral("Remote");
    // Remote is settled before Active, so a signal carrying both picks the right pair of events. A
    // name listed only in invalidated comes without its value and is fetched again.
    if (changed.contains(remoteName))
        remote = changed.value(remoteName).toBool();
    else if (invalidated.contains(remoteName))
        remote = sessionProperty(remoteName).toBool();

    bool nowActive = active;
    if (changed.contains(activeName))
        nowActive = changed.value(activeName).toBool();
    else if (invalidated.contains(activeName))
        nowActive = sessionProperty(activeName).toBool();
    else
        return;
    // Only a flip counts. With active true and remote false, a changed Active of false emits
    // ConsoleDisconnect; the same signal again emits nothing.
    if (nowActive == active)
        return;
    active = nowActive;
    if (remote)
        emit sessionChanged(active ? RemoteConnect : RemoteDisconnect);
    else
        emit sessionChanged(active ? ConsoleConnect : ConsoleDisconnect);
}

QString reportedProtocol()
{
    return qEnvironmentVariable("ZENTREL_SESSION_PROTOCOL").trimmed();
}

}  // namespace Session
}  // namespace Platform
