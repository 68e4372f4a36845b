/*
 * Collects display and pen-device changes and reports them once they have settled. Added or
 * removed screens, device detection and a changed monitor count all start or extend one
 * single-shot timer, and its expiry emits displayManager_signal. canSlaveWindowBeShown compares
 * the enumerator's monitors with Qt's screens and also puts up or removes the warning, whereas
 * slaveDisplayAvailable answers from the enumerator alone and changes nothing.
 */
#include "syncview/DisplayManger.h"

#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QTimer>
#include <vector>

#include "base/LogFormat.h"
#include "base/Translator.h"
#include "channels/serverapi.h"
#include "signpad/MonitorEnumerator.h"
#include "syncview/QWarningWidget.h"

using TORVEX::SignPad::MonitorEnumerator;
using TORVEX::SignPad::MonitorRect;

namespace {

// Catalogue texts of the warnings.
constexpr int kDisplaysChangedText = 525;
constexpr int kRestartAppText = 526;
constexpr int kNotRightMostText = 527;

// Settling times derived from the collection interval: every event leaves at least a fifth
// of it for the events that follow, and a removal on an idle timer waits one and a half.
int minimumRemaining(int interval)
{
    // An interval of 1000 gives 200.
    return interval / 5;
}
int removalTimeout(int interval)
{
    // Multiplying before dividing keeps the half in integer arithmetic: 1000 gives 1500, and 5
    // gives 7.
    return interval * 3 / 2;
}

// The geometry of the Qt screen whose right edge is greatest (screen 0 when no right edge
// lies above 0, and the first of equals).
QRect rightMostQtScreen(const QList<QScreen*>& screens)
{
    QRect best = screens.isEmpty() ? QRect() : screens.first()->geometry();
    int bestRight = 0;
    for (QScreen* screen : screens) {
        const QRect g = screen->geometry();
        // Uses x plus width, since QRect::right() is one less for historical reasons. Of two
        // screens 1920 wide at x 0 and x 1920, the edges are 1920 and 3840 and the second wins. A
        // lone screen at x -1920 has its edge at 0, which is not greater, so the starting value
        // stays.
        if (g.x() + g.width() > bestRight) {
            bestRight = g.x() + g.width();
            best = g;
        }
    }
    return best;
}

// The right-most monitor of the enumeration (empty and logged when there is none).
MonitorRect rightMostMonitor(const std::vector<MonitorRect>& monitors)
{
    // Takes the last entry as the right-most, so it depends on monitors() listing them from left
    // to right.
    return monitors.empty() ? MonitorEnumerator::instance().get_rightmost_monitor() : monitors.back();
}

void logText(int level, const std::string& text)
{
    // The text is passed as an argument, so a percent sign in it is not read as a format.
    logFormat(level, "%s", text.c_str());
}

bool onServer()
{
    // Every session protocol other than Console counts as running on a server.
    return serverapi::instance().sessionProtocol != serverapi::Console;
}

}  // namespace

DisplayManger::DisplayManger() : aggregationTimer(new QTimer(this))
{
    // The object connects its own signals to its own slots: an emission from another thread is
    // queued, so the slot and the timer it starts run in this object's thread.
    connect(this, &DisplayManger::numbOfDetectedDisplaysHasChanged_signal, this,
            &DisplayManger::numbOfDetectedDisplaysHasChanged_slot);
    connect(this, &DisplayManger::dtuDetected_signal, this, &DisplayManger::dtuDetected_slot);
    // The cast gives null when there is no GUI application yet, and then Qt's screen changes are
    // not watched.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::screenAdded, this, &DisplayManger::screenAdded_slot);
        connect(app, &QGuiApplication::screenRemoved, this, &DisplayManger::screenRemoved_slot);
    }
    aggregationTimer->setSingleShot(true);
    connect(aggregationTimer, &QTimer::timeout, this, &DisplayManger::aggregatingDisplayDetectionEventsTimeout_slot);
}

DisplayManger::~DisplayManger()
{
    aggregationTimer->stop();
    removeWarning();
}

DisplayManger* DisplayManger::slaveWindowDisplayManger()
{
    // Never destroyed: it lives as long as the GUI, and its warning window must not outlive
    // the application object.
    static DisplayManger* manager = new DisplayManger;
    QCoreApplication* app = QCoreApplication::instance();
    // Checked on every call, so a manager created before the application object, or in another
    // thread, is moved at the next request. The timer is its child and moves with it.
    if (app && manager->thread() != app->thread()) {
        logFormat(QtCriticalMsg,
                  "DisplayManger::slaveWindowDisplayManger was created in not GUI thread. Moving to GUI thread.");
        manager->moveToThread(app->thread());
    }
    return manager;
}

// Starts an idle timer with the full timeout and otherwise only makes sure enough time is left.
// With a timeout of 1000 and a minimum of 200, an event after 500 changes nothing, while one after
// 900 finds 100 left and restarts the timer with 200, so it fires at 1100.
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
    startTimerOrProlongTimeoutIfNeeded(aggregationInterval, minimumRemaining(aggregationInterval));
}

void DisplayManger::screenRemoved_slot(QScreen*)
{
    logDebugFormat("DisplayManger::screenRemoved_slot: Qt detected that screen is removed");
    startTimerOrProlongTimeoutIfNeeded(removalTimeout(aggregationInterval), minimumRemaining(aggregationInterval));
}

void DisplayManger::dtuDetected_slot(bool isDeteceted)
{
    logDebugFormat("DisplayManger::dtuDetected_slot: %d", int(isDeteceted));
    // A repeated report of the same state is ignored, so it cannot keep extending the timer.
    if (isDeteceted == dtuDetected)
        return;
    dtuDetected = isDeteceted;
    startTimerOrProlongTimeoutIfNeeded(aggregationInterval, minimumRemaining(aggregationInterval));
}

void DisplayManger::numbOfDetectedDisplaysHasChanged_slot()
{
    MonitorEnumerator& monitors = MonitorEnumerator::instance();
    // Refreshed before the count is read, so the log line and later checks use the new list.
    monitors.refresh();
    logFormat(QtInfoMsg, "DisplayManger::numbOfDetectedDisplaysHasChanged_slot: Monitor number changed: new num: %d",
              int(monitors.monitors().size()));
    startTimerOrProlongTimeoutIfNeeded(aggregationInterval, minimumRemaining(aggregationInterval));
}

void DisplayManger::aggregatingDisplayDetectionEventsTimeout_slot()
{
    emit displayManager_signal(this);
}

bool DisplayManger::canSlaveWindowBeShown()
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    const int qtCount = screens.size();
    const std::vector<MonitorRect> monitors = MonitorEnumerator::instance().monitors();
    const int winCount = int(monitors.size());
    const MonitorRect winRect = rightMostMonitor(monitors);
    const QRect qtRect = rightMostQtScreen(screens);

    bool mismatch = false;
    // The geometry of the right-most monitor is compared only when the counts agree; with
    // different counts that is already a mismatch.
    if (winCount != qtCount) {
        logText(QtCriticalMsg, makeString("Qt detected different number of monitors as WIN API, WIN API: ", winCount,
                                          ", Qt: ", qtCount));
        mismatch = true;
    } else if (winRect.x != qtRect.x() || winRect.y != qtRect.y() || winRect.width != qtRect.width() ||
               winRect.height != qtRect.height()) {
        logText(QtCriticalMsg, makeString("Qt detected invalid right most monitor position: ", "WinAPI:(", winRect.x,
                                          ",", winRect.y, "), ", winRect.width, "*", winRect.height, ", Qt:(",
                                          qtRect.x(), ",", qtRect.y(), "), ", qtRect.width(), "*", qtRect.height()));
        mismatch = true;
    }
    const bool server = onServer();
    // The override stands in for both the detected device and the second monitor, but not for the
    // other two conditions. With the override set, no device detected and a single tablet monitor
    // that Qt reports identically, the result is true; a mismatch would still make it false.
    const bool result = (dtuDetected || displayDTUOverride) && (winCount > 1 || displayDTUOverride) && !mismatch &&
                        (winRect.is_tablet || server);
    logText(QtDebugMsg,
            makeString("DisplayManger::canSlaveWindowBeShown: canBeShown=", result, " (DTU_detected = ", dtuDetected,
                       ", WinApiNumbOfDisplays = ", winCount, ", QtNumbOfDisplays = ", qtCount,
                       ", RightMostMonitor is tablet=", winRect.is_tablet, ", Instance runs on server=", server, ")"));

    bool tabletFound = false;
    for (const MonitorRect& m : monitors)
        tabletFound = tabletFound || m.is_tablet;
    // The warning is chosen separately from the result. A tablet that is present but not
    // right-most comes before a mismatch, because moving it is the more specific advice when both
    // apply.
    if (!winRect.is_tablet && tabletFound) {
        showWarningOnce(Translator::translate(
            kNotRightMostText, QStringLiteral("<b>WARNING!</b><br>Signing device is not configured as right-most "
                                              "monitor. Please set it as the right-most monitor in display settings "
                                              "and then click Restart.<br><br>")));
    } else if (mismatch) {
        showWarningOnce(
            Translator::translate(kDisplaysChangedText,
                                  QString::fromUtf8("<b>WARNING!</b><br>The number of displays has changed and TORVEX "
                                                    "Quorvane®ZENTREL can't recognize the number of displays "
                                                    "correctly anymore!<br><br>")) +
            Translator::translate(kRestartAppText, QStringLiteral("Please restart the application.<br>")));
    } else {
        // Once a check finds neither problem, a warning left by an earlier one is taken down.
        removeWarning();
    }
    return result;
}

bool DisplayManger::slaveDisplayAvailable() const
{
    const std::vector<MonitorRect> monitors = MonitorEnumerator::instance().monitors();
    // The size test comes first, because back() needs a list that is not empty. The override and
    // the comparison with Qt's screens play no part here.
    return dtuDetected && monitors.size() > 1 && (monitors.back().is_tablet || onServer());
}

void DisplayManger::showWarningOnce(const QString& text)
{
    // While a warning is up its text stays, even if a later check asks for a different one;
    // removeWarning has to run before another can appear.
    if (!warningWidget)
        warningWidget = QWarningWidget::showWarningWidget(text, QWarningWidget::WrongDisplays);
}

void DisplayManger::removeWarning()
{
    if (!warningWidget)
        return;
    warningWidget->hide();
    // Hidden at once but deleted from the event loop, so events already being handled for the
    // widget can finish. Clearing the pointer lets showWarningOnce create a new one.
    warningWidget->deleteLater();
    warningWidget = nullptr;
}
