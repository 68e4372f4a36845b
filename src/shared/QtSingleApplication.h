#pragma once

#include <QApplication>

class QtLocalPeer;

// Application object that guards against a second instance in the same session: the
// first instance listens on a local socket (QtLocalPeer); a later start finds it, sends
// it a message ("Wakeup", "Quit") and ends.
class QtSingleApplication : public QApplication {
    Q_OBJECT
public:
    QtSingleApplication(const QString& id, int& argc, char** argv, bool allSessions = false);
    ~QtSingleApplication() override;

    // True when another instance answers. Otherwise this process becomes the instance and
    // receives the messages of later starts through messageReceived.
    bool isRunning();

    // Emits messageReceived now for the messages of later starts that have arrived and not
    // been read by an event loop yet.
    void receivePendingMessages();

public slots:
    bool sendMessage(const QString& message, int timeout = 5000);

signals:
    void messageReceived(const QString& message);

private:
    QtLocalPeer* peer;
};
