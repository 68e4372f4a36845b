#include "syncview/DisplayManger.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

#include "base/LogFormat.h"

DisplayManger::DisplayManger() : aggregationTimer(new QTimer(this))
{
    connect(this, &DisplayManger::numbOfDetectedDisplaysHasChanged_signal, this,
            &DisplayManger::numbOfDetectedDisplaysHasChanged_slot);
    connect(this, &DisplayManger::dtuDetected_signal, this, &DisplayManger::dtuDetected_slot);
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::screenAdded, this, &DisplayManger::screenAdded_slot);
        connect(app, &QGuiApplication::screenRemoved, this, &DisplayManger::screenRemoved_slot);
    }
    aggregationTimer->setSingleShot(true);
    connect(aggregationTimer, &QTimer::timeout, this, &DisplayManger::aggregatingDisplayDetectionEventsTimeout_slot);
}

DisplayManger* DisplayManger::slaveWindowDisplayManger()
{
    static DisplayManger* manager = new DisplayManger;
    QCoreApplication* app = QCoreApplication::instance();
    if (app && manager->thread() != app->thread()) {
        logFormat(QtCriticalMsg,
                  "DisplayManger::slaveWindowDisplayManger was created in not GUI thread. Moving to GUI thread.");
        manager->moveToThread(app->thread());
    }
    return manager;
}

void DisplayManger::startTimerOrProlongTimeoutIfNeeded(int timeout, int minimumRemaining)
{
    if (!aggregationTimer->isActive()) {
        logDebugFormat("startTimerOrProlongTimeoutIfNeeded TIMER STARTED");
        aggregationTimer->start(timeout);
    } else if (aggregationTimer->remainingTime() < minimumRemaining) {
        aggregationTimer->start(minimumRemaining);
    }
}

void DisplayManger::screenAdded_slot(QScreen*)
{
    logDebugFormat("DisplayManger::screenAdded_slot");
    startTimerOrProlongTimeoutIfNeeded(aggregationInterval, aggregationInterval / 5);
}

void DisplayManger::screenRemoved_slot(QScreen*)
{
    logDebugFormat("DisplayManger::screenRemoved_slot: Qt detected that screen is removed");
    startTimerOrProlongTimeoutIfNeeded(aggregationInterval * 3 / 2, aggregationInterval / 5);
}

void DisplayManger::dtuDetected_slot(bool isDeteceted)
{
    logDebugFormat("DisplayManger::dtuDetected_slot: %d", int(isDeteceted));
    if (isDeteceted == dtuDetected)
        return;
    dtuDetected = isDeteceted;
    startTimerOrProlongTimeoutIfNeeded(aggregationInterval, aggregationInterval / 5);
}

void DisplayManger::numbOfDetectedDisplaysHasChanged_slot()
{
    logFormat(QtInfoMsg, "DisplayManger::numbOfDetectedDisplaysHasChanged_slot: Monitor number changed: new num: %d",
              int(QGuiApplication::screens().size()));
    startTimerOrProlongTimeoutIfNeeded(aggregationInterval, aggregationInterval / 5);
}

void DisplayManger::aggregatingDisplayDetectionEventsTimeout_slot()
{
    emit displayManager_signal(this);
}
