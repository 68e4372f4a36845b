#pragma once

#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;

// The socket side of the single-instance guard. The first instance listens on a local
// socket whose name is derived from the application identifier; later starts connect to
// it and send a short text. The socket lives in the user's runtime folder
// ($XDG_RUNTIME_DIR) and only the owning user may connect.
//
// Framing: a 32-bit big-endian byte count, then that many bytes of UTF-8 text; the
// receiver answers "ack". Messages longer than maxMessageSize, and messages that stop
// arriving for receiveTimeoutMs, are dropped with a log line, never delivered in part.
class QtLocalPeer : public QObject {
    Q_OBJECT
public:
    static constexpr quint32 maxMessageSize = 64 * 1024;
    static constexpr int receiveTimeoutMs = 2000;

    // sessionId 0 means the current session (the user id).
    QtLocalPeer(QObject* parent, const QString& appId, bool allSessions = false, quint32 sessionId = 0);

    // True when another instance answers; otherwise this peer starts listening and
    // becomes the instance (true also when listening fails, so the caller backs off).
    bool isClient();

    // Takes, without an event loop, the connections and messages of later starts that have
    // arrived and not been read yet: each complete message is answered and emitted now.
    void receivePending();

    // Sends the message to the running instance; true when it answered "ack" in time.
    bool sendMessage(const QString& message, int timeout);

    QString applicationId() const { return id; }
    // The socket name, and the full path of the socket in the runtime folder.
    QString name() const { return socketName; }
    QString serverPath() const;

    // The name as built from the identifier and session: "qtsingleapp--<id>-<crc>[-<session>]".
    static QString socketNameFor(const QString& appId, bool allSessions, quint32 sessionId);

signals:
    void messageReceived(const QString& message);

private slots:
    void receiveConnection();
    void readyRead();

private:
    bool connectToServer(int timeout);
    bool listen();
    void dropConnection(QLocalSocket* connection, const QString& reason);

    QString id;
    QString socketName;
    QLocalServer* server;
    QLocalSocket* socket;
    bool allSessions;
    quint32 sessionId;
};
