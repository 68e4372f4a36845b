#include "shared/QtWatchDog.h"

#include <QLocalSocket>
#include <QTimer>

QtWatchDog::QtWatchDog(QObject* parent, const QString& name) : QObject(parent), serverName(name)
{
    // The probe and the timer live on the worker thread: startThread and stopThread run
    // there (direct connections from the thread's own signals).
    connect(&thread, &QThread::started, this, &QtWatchDog::startThread, Qt::DirectConnection);
    connect(&thread, &QThread::finished, this, &QtWatchDog::stopThread, Qt::DirectConnection);
    thread.start(QThread::InheritPriority);
}

QtWatchDog::~QtWatchDog()
{
    thread.quit();
    thread.wait();
}

void QtWatchDog::startThread()
{
    probe = new QLocalSocket;
    timer = new QTimer;
    connect(
        timer, &QTimer::timeout, timer, [this]() { pingTimer(); }, Qt::DirectConnection);
    timer->start(3000);
}

void QtWatchDog::pingTimer()
{
    probe->connectToServer(serverName, QIODevice::ReadWrite);
    if (probe->waitForConnected(1000)) {
        probe->abort();
        return;
    }
    probe->abort();
    qCritical("IPC server gone offline.");
}

void QtWatchDog::stopThread()
{
    if (timer)
        timer->stop();
    delete timer;
    delete probe;
    timer = nullptr;
    probe = nullptr;
}
