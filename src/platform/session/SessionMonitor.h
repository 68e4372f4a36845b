#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

// Tells when the desktop session this program runs in is connected to or disconnected from
// its user: switched to and away from (another user's session in front, a locked seat
// handed over), or a remote session's client arriving and leaving. The facts come from
// systemd-logind on the system bus (the session's "Active" and "Remote" properties); the
// bus address follows DBUS_SYSTEM_BUS_ADDRESS. The session is the one named by
// XDG_SESSION_ID, else the one logind assigns to this process.
namespace Platform {
namespace Session {

// The protocol a session host reports for this process's session through the environment
// variable ZENTREL_SESSION_PROTOCOL (console, ica, rdp, pcoip or blast, as the host writes
// it); empty when none does.
QString reportedProtocol();

// What happened to the session, numbered as the desktop GUI's session events are.
enum SessionChange {
    ConsoleConnect = 1,
    ConsoleDisconnect = 2,
    RemoteConnect = 3,
    RemoteDisconnect = 4,
};

class SessionMonitor : public QObject {
    Q_OBJECT
public:
    explicit SessionMonitor(QObject* parent = nullptr);
    ~SessionMonitor() override;

    // Starts watching this process's session. False, with the reason in *error, when there is
    // no system bus, no logind or no session for this process; nothing is then reported.
    bool start(QString* error = nullptr);
    // Stops watching; start may be called again.
    void stop();
    bool isWatching() const { return !sessionPath.isEmpty(); }

    // The logind object path of the watched session (empty when not watching).
    QString watchedSession() const { return sessionPath; }

signals:
    // One SessionChange value each time the session becomes active or inactive.
    void sessionChanged(int change);

private slots:
    void propertiesChanged(const QString& interfaceName, const QVariantMap& changed, const QStringList& invalidated);

private:
    QString findSession(QString* error) const;
    QVariant sessionProperty(const QString& name) const;

    QString sessionPath;
    bool active = false;
    bool remote = false;
};

}  // namespace Session
}  // namespace Platform
