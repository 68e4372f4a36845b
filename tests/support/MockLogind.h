/*
 * Starts a dbus-daemon, reads the address it prints, runs dbusmock's logind template against that
 * address and waits for org.freedesktop.login1 to be registered. Construction reports no failure
 * itself, so a caller checks ready() before addSession() or setSession(), which dereference the
 * control connection. Both talk to the mock over that one connection, and the destructor closes it
 * before ending the processes.
 */
#pragma once

#include <unistd.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusReply>
#include <QProcess>
#include <QProcessEnvironment>
#include <memory>

#include "TestEnv.h"

// A private message bus that stands in for the system bus, with logind mocked on it
// (python3-dbusmock). The test process's DBUS_SYSTEM_BUS_ADDRESS names it from construction on,
// so programs started afterwards with the test's environment see it too.
class MockLogind {
public:
    MockLogind()
    {
        bus.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
        // Without an address there is nothing to connect to: connection stays null, ready()
        // answers false and the environment is left as it was.
        if (!bus.waitForReadyRead(10000))
            return;
        address = QString::fromUtf8(bus.readLine()).trimmed();
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", address.toUtf8());
        // Copied after qputenv, so that --system leads the mock to the private bus; without
        // LD_PRELOAD, a library preloaded into the test stays out of python.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("LD_PRELOAD");
        mock.setProcessEnvironment(env);
        mock.setProcessChannelMode(QProcess::ForwardedChannels);
        mock.start("/usr/bin/python3", {"-m", "dbusmock", "--system", "--template", "logind"});
        connection = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, "mock-control"));
        TestEnv::waitFor(
            [this] { return connection->interface()->isServiceRegistered("org.freedesktop.login1").value(); }, 15000);
    }
    ~MockLogind()
    {
        connection.reset();
        // Qt keeps a named connection open after its handle is gone, so it is closed by name.
        QDBusConnection::disconnectFromBus("mock-control");
        // The mock goes first, while its bus still runs.
        for (QProcess* p : {&mock, &bus}) {
            p->terminate();
            if (!p->waitForFinished(3000))
                p->kill();
            p->waitForFinished(3000);
        }
    }
    bool ready() const { return connection && connection->interface()->isServiceRegistered("org.freedesktop.login1"); }

    bool addSession(const QString& id)
    {
        QDBusInterface control("org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.DBus.Mock",
                               *connection);
        QDBusReply<QString> reply =
            control.call("AddSession", id, "seat0", uint(::getuid()), QStringLiteral("tester"), true);
        return reply.isValid();
    }
    bool setSession(const QString& id, const QString& property, bool value)
    {
        QDBusInterface props("org.freedesktop.login1", "/org/freedesktop/login1/session/" + id,
                             "org.freedesktop.DBus.Properties", *connection);
        QDBusMessage reply =
            props.call("Set", "org.freedesktop.login1.Session", property, QVariant::fromValue(QDBusVariant(value)));
        return reply.type() == QDBusMessage::ReplyMessage;
    }

private:
    QProcess bus;
    QProcess mock;
    QString address;
    std::unique_ptr<QDBusConnection> connection;
};
