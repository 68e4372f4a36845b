#pragma once

#include <QApplication>

// Application object that guards against a second instance in the same session.
class QtSingleApplication : public QApplication {
    Q_OBJECT
public:
    QtSingleApplication(const QString& id, int& argc, char** argv, bool allSessions = false);

    bool isRunning();

public slots:
    bool sendMessage(const QString& message, int timeout = 5000);

signals:
    void messageReceived(const QString& message);
};
