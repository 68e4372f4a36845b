#pragma once

#include <QObject>
#include <QPointer>

class QScreen;
class QTimer;
class QWarningWidget;

// Decides when the display window may be shown on the pen display and tells it to decide
// again once a burst of display events (pen display found or lost, monitors added, removed
// or rearranged) has settled. When the monitors are set up wrongly it shows a warning that
// offers a restart.
class DisplayManger : public QObject {
    Q_OBJECT
public:
    // The process-wide object, created on first use and living in the GUI thread.
    static DisplayManger* slaveWindowDisplayManger();

    ~DisplayManger() override;

    // Whether the display window may be shown: a pen display among the pads, more than one
    // monitor, Qt and the monitor enumeration agreeing about the monitors, and the pen display
    // right-most (or a remote session). Logs the decision and shows, keeps or removes the
    // warning about wrongly set up monitors. GUI thread only.
    bool canSlaveWindowBeShown();
    // The same decision without the Qt comparison, the override, logging or warnings.
    bool slaveDisplayAvailable() const;

    // A pen display was last reported among the pads.
    bool dtuDetected = false;
    // The pen-display and monitor-count conditions count as met (INI "displayDTUOverride").
    bool displayDTUOverride = false;
    // How long display events are collected before displayManager_signal, in ms.
    int aggregationInterval = 2000;

signals:
    void dtuDetected_signal(bool isDeteceted);
    // The display configuration changed (emitted by the tray dialog).
    void numbOfDetectedDisplaysHasChanged_signal();
    // The events have settled: the display window decides again.
    void displayManager_signal(DisplayManger* manager);

private slots:
    void screenAdded_slot(QScreen* screen);
    void screenRemoved_slot(QScreen* screen);
    void dtuDetected_slot(bool isDeteceted);
    void numbOfDetectedDisplaysHasChanged_slot();
    void aggregatingDisplayDetectionEventsTimeout_slot();

private:
    DisplayManger();
    // Starts the settling timer with timeout, or prolongs a running one to minimumRemaining.
    void startTimerOrProlongTimeoutIfNeeded(int timeout, int minimumRemaining);
    // Shows a warning with text unless one is shown already (whatever its text).
    void showWarningOnce(const QString& text);
    void removeWarning();

    QTimer* aggregationTimer;
    // The warning this object shows, or null.
    QPointer<QWarningWidget> warningWidget;
};
