#pragma once

#include <QObject>
#include <QString>
#include <QThread>

class QLocalSocket;
class QTimer;

// Checks every 3 s, on a thread of its own, that a local server still accepts
// connections; logs a critical message when it does not answer within 1 s.
class QtWatchDog : public QObject {
    Q_OBJECT
public:
    // serverName: the server's name or full socket path.
    QtWatchDog(QObject* parent, const QString& serverName);
    ~QtWatchDog() override;

private slots:
    void pingTimer();
    void startThread();
    void stopThread();

private:
    QString serverName;
    QThread thread;
    QTimer* timer = nullptr;
    QLocalSocket* probe = nullptr;
};
