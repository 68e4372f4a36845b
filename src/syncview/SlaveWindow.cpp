/*
 * Keeps a page window on the right-most screen, or shrunk to a small form in the corner when it is
 * not to be seen, and turns pen input into mouse events and scrolling for the page. Each placement
 * first records the expected state and position; the move and state-change handlers compare
 * against these and schedule a new placement when they differ, until a retry limit starts a pause.
 * Requests arrive as dispatcher packets, display changes through the display manager's signal. Pen
 * events pass through queued signals, so the page is touched only from the event loop of the
 * window's thread.
 */
#include "syncview/SlaveWindow.h"

#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QMoveEvent>
#include <QResizeEvent>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QWindowStateChangeEvent>
#include <cmath>
#include <exception>

#include "base/LogFormat.h"
#include "base/PadWindowSettings.h"
#include "base/Translator.h"
#include "signpad/CaptureDevice.h"
#include "signpad/TabletInfo.h"
#include "syncview/ContentView.h"
#include "syncview/DisabledMouseSimulator.h"
#include "syncview/DisplayManger.h"
#include "syncview/SyncViewDispatcher.h"
#include "syncview/SyncViewEventHandler.h"
#include "syncview/WebApi.h"

using TORVEX::SignPad::CaptureDevice;
using TORVEX::SignPad::DisabledMouseSimulator;
using TORVEX::SignPad::TabletInfo;

namespace {

constexpr int LogInformation = 0;
constexpr int LogWarning = 1;
constexpr int LogCritical = 2;
constexpr int LogDebug = 3;

constexpr int kDisplayTitleText = 601;
const char* const kProductTitle = "TORVEX Quorvane\u00aeZENTREL";
const char* const kMouseSimulatorOwner = "MOUSE_SIMULATOR";

// Pen event types of api_simulatedMouseEvent.
enum PenEventType { PenPress = 0, PenRelease = 1, PenMove = 2 };

// Steps of placing the window on the pen display, after the request.
constexpr int MoveDelayMs = 0;
constexpr int FullScreenDelayMs = 100;
constexpr int RaiseViewerDelayMs = 150;
// An unexpected state or position is corrected this much later.
constexpr int CorrectionDelayMs = 1000;
// How often the cursor is checked against the window.
constexpr int MouseBanIntervalMs = 20;
// The pen display's height in inches that a page is laid out for: zoom = height / this / DPI.
constexpr double DisplayHeightInches = 5.1;

// Shared by all windows of this class and not locked. Either may be empty, and the users check for
// that before calling.
SlaveWindow::DtuFinder g_dtuFinder;
std::function<void()> g_viewerRaiser;
// Where the cursor last was outside the display window (GUI thread only).
QPoint g_lastAllowedCursor(0, 0);

// Matches a single state only; a combination such as full screen and active (4 + 8 = 12) is logged
// as "Unknown State".
const char* stateName(int state)
{
    switch (state) {
        case Qt::WindowNoState:
            return "WindowNoState";
        case Qt::WindowMinimized:
            return "WindowMinimized";
        case Qt::WindowMaximized:
            return "WindowMaximized";
        case Qt::WindowFullScreen:
            return "WindowFullScreen";
        case Qt::WindowActive:
            return "WindowActive";
        default:
            return "Unknown State";
    }
}

// The screen with the greatest right edge (the first of equals).
QScreen* rightMostScreen()
{
    QScreen* best = nullptr;
    for (QScreen* screen : QGuiApplication::screens()) {
        const QRect g = screen->geometry();
        // The strict comparison keeps the first of equal screens. Screens 1920 wide at x = 0 and
        // 1280 wide at x = 1920 have right edges 1920 and 3200, so the second is taken.
        if (!best || g.x() + g.width() > best->geometry().x() + best->geometry().width())
            best = screen;
    }
    return best;
}

QPointF onScreen(const QWidget* widget, const QPointF& p)
{
    // mapToGlobal is used on the integer origin only, so the fraction of the pen position
    // survives.
    return p + QPointF(widget->mapToGlobal(QPoint(0, 0)));
}

}  // namespace

SlaveWindow::SlaveWindow(SyncViewDispatcher* dispatcher) : MSWindow(dispatcher, "SlaveWindow")
{
    mouseSimulator = std::make_shared<DisabledMouseSimulator>();
    logMessage(LogInformation, "SlaveWindow created!");
    // The timer must exist before initWindow: that call places the window, and the resulting move
    // events can lead through correctionDue to this timer.
    safetyTimer = new QTimer(this);
    safetyTimer->setSingleShot(true);
    safetyTimer->setInterval(safetyInterval);
    connect(safetyTimer, &QTimer::timeout, this, &SlaveWindow::clearSafetyCounterTimer_slot);
    initWindow();
    connect(dispatcher, &SyncViewDispatcher::slaveEvent, this, &SlaveWindow::handleEvent);
    // Queued, so the slot runs in the thread the window belongs to even when the pen event was
    // delivered on another one. The four pen signals keep their order because they share one event
    // queue.
    connect(this, &SlaveWindow::send_mouse_press_event_signal, this, &SlaveWindow::send_mouse_press_event_slot,
            Qt::QueuedConnection);
    connect(this, &SlaveWindow::send_mouse_release_event_signal, this, &SlaveWindow::send_mouse_release_event_slot,
            Qt::QueuedConnection);
    connect(this, &SlaveWindow::send_mouse_move_event_signal, this, &SlaveWindow::send_mouse_move_event_slot,
            Qt::QueuedConnection);
    connect(this, &SlaveWindow::send_mouse_drag_event_signal, this, &SlaveWindow::send_mouse_drag_event_slot,
            Qt::QueuedConnection);
    connect(DisplayManger::slaveWindowDisplayManger(), &DisplayManger::displayManager_signal, this,
            &SlaveWindow::displayManager_slot);
    // Installed after initWindow, so state changes made during the set-up are not checked by the
    // filter.
    installEventFilter(this);
}

SlaveWindow::~SlaveWindow()
{
    // Disconnected first, so that no further packet is handled while the members below are being
    // torn down.
    disconnect(dispatcher, &SyncViewDispatcher::slaveEvent, this, &SlaveWindow::handleEvent);
    logMessage(LogDebug, "SlaveWindow::~SlaveWindow()");
    // The connection was handed the simulator, so it is released before this window's own
    // reference to the simulator.
    resetMouseSimulatorConnection();
    mouseSimulator.reset();
}

void SlaveWindow::setDtuFinder(DtuFinder finder)
{
    g_dtuFinder = std::move(finder);
}

void SlaveWindow::setViewerRaiser(std::function<void()> raise)
{
    g_viewerRaiser = std::move(raise);
}

void SlaveWindow::initWindow()
{
    setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
    setWindowTitle(QString::fromUtf8(kProductTitle) + " - " +
                   Translator::translate(kDisplayTitleText, QStringLiteral("Display")));
    // Calling this during construction works because the placement steps are timers, which fire
    // only once the event loop runs.
    displayManager_slot(DisplayManger::slaveWindowDisplayManger());
    MSWindow::initWindow();
    mouseBan = PadWindowSettings::instance().mouseBan;
    // The timer runs even while the ban is off; mouseBane tests the flag at each tick, so changing
    // mouseBan takes effect without touching the timer.
    auto* banTimer = new QTimer(this);
    connect(banTimer, &QTimer::timeout, this, &SlaveWindow::mouseBane);
    banTimer->start(MouseBanIntervalMs);
}

void SlaveWindow::createContentView()
{
    MSWindow::createContentView();
    // The base call has to come first, since it creates the view. qOverload<>() selects the
    // overload without arguments, because the name is overloaded.
    connect(contentView, qOverload<>(&ContentView::resizeEvent), this, &MSWindow::sendSize);
}

void SlaveWindow::handleEvent(DataPacket p)
{
    handleSyncViewEvent(*this, p, *dispatcher);
}

// ---- Operations

void SlaveWindow::api_loadUrl(QString url)
{
    logMessage(LogDebug, "SlaveWindow::api_loadUrl: url: " + escapeForLog(url.toStdString()));
    MSWindow::api_loadUrl(url);
    bringToForeground();
}

void SlaveWindow::api_setSizeSync(bool on)
{
    // Switching on sends the current size at once instead of waiting for the next resize of the
    // content view. A window that is not visible sends nothing here.
    sizeSync = on;
    if (on && isVisible())
        sendSize();
}

void SlaveWindow::api_loadDefaultPage()
{
    api_loadUrl(QStringLiteral("defaultImg.html"));
}

// The coordinates are only logged: a move request places the window on the right-most screen
// again, whatever position was asked for.
void SlaveWindow::api_move(int x, int y)
{
    if (!canBeShown) {
        logMessage(LogDebug, makeString("SlaveWindow::api_move: Can't move window to x,y=", x, ",", y,
                                        " because SlaveWindow can't be shown"));
        return;
    }
    logMessage(LogDebug, makeString("SlaveWindow::api_move: x,y=", x, ",", y));
    setScreenPosition();
}

void SlaveWindow::api_setWindowState(int mask, int state)
{
    // Visibility changes only when the mask includes it; stacking is applied in either case. The
    // hideDisplay setting overrides the request and really hides the window, while a plain request
    // to hide it goes to takeHiddenForm, which leaves it mapped but small.
    if (mask & WebApi::Visible) {
        if (PadWindowSettings::instance().hideDisplay) {
            shownRequested = false;
            hide();
        } else if (state & WebApi::Visible) {
            setScreenPosition();
            shownRequested = true;
        } else {
            shownRequested = false;
            takeHiddenForm();
        }
    }
    applyStacking(mask, state);
}

void SlaveWindow::takeHiddenForm()
{
    logMessage(LogDebug, "setFixedSize()!!!!!!!!!!!!!!!!!!!!!!!!!!");
    // Both expectations are set before the window is touched, because the state change and the
    // move below raise events that are compared with them. Set afterwards, they would make this
    // change look like a deviation to be corrected.
    expectedState = Qt::WindowNoState;
    expectedPosition = QPoint(1, 1);
    // A full-screen window would keep its size whatever is asked of it.
    if (windowState() & Qt::WindowFullScreen)
        setWindowState(windowState() & ~Qt::WindowFullScreen);
    setFixedSize(hiddenSize);
    move(expectedPosition);
}

// ---- Placement on the pen display

void SlaveWindow::setScreenPosition()
{
    QScreen* screen = rightMostScreen();
    if (!screen)
        return;
    const QRect target = screen->geometry();
    // Pixels per inch of the assumed height, relative to the normal DPI. For a screen 1080 high
    // and a normalDPI of 96, 1080 / 5.1 is about 211.8, and the zoom about 2.21.
    zoom = (target.height() / DisplayHeightInches) / WebApi::webapi()->normalDPI;
    expectedPosition = target.topLeft();
    logMessage(LogDebug, "SlaveWindow::setScreenPosition()!!!!!!!!!!!!!!!!!!!!!!!!!!");
    expectedState = Qt::WindowFullScreen;
    // The hidden form's fixed size goes; the screen's size comes with full screen.
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    // The steps run from the event loop, the move first, full screen 100 ms later and the viewer
    // 50 ms after that. Having this as the context drops steps still pending when the window is
    // destroyed. The move reads expectedPosition when it fires, so it follows a newer request.
    QTimer::singleShot(MoveDelayMs, this, [this] { moveToCorrectPosition(); });
    QTimer::singleShot(FullScreenDelayMs, this, [this] {
        // The screen is looked up again, because the pointer from before the delay may belong to a
        // screen that has since been removed.
        QScreen* now = rightMostScreen();
        if (!now)
            return;
        // Without a window manager full screen is only a state: the geometry is set as well
        // (which also puts the window on that screen).
        setGeometry(now->geometry());
        showFullScreen();
        setTopMost(true);
    });
    QTimer::singleShot(RaiseViewerDelayMs, this, [] {
        if (g_viewerRaiser)
            g_viewerRaiser();
    });
}

void SlaveWindow::moveToCorrectPosition()
{
    const QPoint at = pos();
    // Skips a move that would change nothing; the target is whatever was expected last, either the
    // screen's corner or the hidden form's (1, 1).
    if (at == expectedPosition) {
        logMessage(LogDebug, makeString("SlaveWindow::moveToCorrectPosition: Window is already at correct position: (",
                                        at.x(), ",", at.y(), ")"));
        return;
    }
    logMessage(LogDebug, makeString("SlaveWindow::moveToCorrectPosition: moving from (", at.x(), ",", at.y(), ") to (",
                                    expectedPosition.x(), ",", expectedPosition.y(), ")"));
    move(expectedPosition);
}

void SlaveWindow::displayManager_slot(DisplayManger* manager)
{
    if (!manager)
        return;
    // Stored before the state is applied and kept for api_move, which refuses to place the window
    // while it is false.
    canBeShown = manager->canSlaveWindowBeShown();
    if (canBeShown) {
        api_setWindowState(WebApi::Visible, WebApi::Visible);
        logMessage(LogDebug, "SlaveWindow::displayManager_slot:SlaveWindow is set visible");
    } else {
        api_setWindowState(WebApi::Visible, 0);
        logMessage(LogDebug, "SlaveWindow::displayManager_slot:SlaveWindow is set hidden");
    }
    // The cursor is kept out only when the setting asks for it and the display manager reports a
    // slave display.
    mouseBan = PadWindowSettings::instance().mouseBan && manager->slaveDisplayAvailable();
}

// ---- Corrections

bool SlaveWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == this && event->type() == QEvent::WindowStateChange) {
        const int from = int(static_cast<QWindowStateChangeEvent*>(event)->oldState());
        const int now = int(windowState());
        logMessage(LogDebug, makeString("SlaveWindow::eventFilter: WindowStateChange: from: ", stateName(from), " to ",
                                        stateName(now)));
        // With an expected state, other bits may be set as well: expecting full screen (4), a
        // current 12 passes because 12 & 4 = 4. Expecting no state (0), the mask test is true for
        // everything, so the second condition demands exactly 0; an active window (8) then counts
        // as a deviation.
        const bool acceptable = (now & expectedState) == expectedState && (expectedState != 0 || now == 0);
        if (!acceptable)
            correctionDue(makeString("SlaveWindow::eventFilter: Calling displayManager_slot again! Current state:",
                                     stateName(now)));
    }
    // The check only observes; the event still goes on to the base class.
    return MSWindow::eventFilter(watched, event);
}

void SlaveWindow::moveEvent(QMoveEvent* event)
{
    MSWindow::moveEvent(event);
    const QPoint at = pos();
    logMessage(LogDebug, makeString("SlaveWindow::moveEvent: pos=(", at.x(), ",", at.y(), ")"));
    // Moves made by this class set expectedPosition beforehand and so pass unnoticed. A move by
    // the user or the window manager leads to a correction.
    if (at != expectedPosition)
        correctionDue(
            makeString("SlaveWindow::moveEvent: Calling displayManager_slot again: Current position: ", at.x(), ",",
                       at.y(), ", Should be: ", expectedPosition.x(), ",", expectedPosition.y()));
}

void SlaveWindow::correctionDue(const std::string& reason)
{
    // Counts deviations from both the state and the move check. With a retryLimit of 5, the first
    // four each schedule a correction and the fifth starts the pause instead. This keeps the
    // window from fighting a window manager endlessly.
    ++retryCount;
    if (retryCount < retryLimit) {
        // The reason is captured by value, since it is logged a second later, long after the
        // caller's string is gone.
        QTimer::singleShot(CorrectionDelayMs, this, [this, reason] {
            logMessage(LogDebug, reason);
            displayManager_slot(DisplayManger::slaveWindowDisplayManger());
        });
        return;
    }
    startSafetyCounterTimer();
}

void SlaveWindow::startSafetyCounterTimer()
{
    // A running pause is not restarted, so a steady flow of deviations cannot prolong it.
    if (safetyTimer->isActive())
        return;
    logMessage(LogDebug, makeString("SlaveWindow::startSafetyCounterTimer: Starting! Number of tries: ", retryCount));
    safetyTimer->start(safetyInterval);
}

void SlaveWindow::clearSafetyCounterTimer_slot()
{
    logMessage(LogDebug, "SlaveWindow::eventFilter: Cleared safety counter!");
    // Corrections are possible again from here on, with the full number of tries.
    retryCount = 0;
}

bool SlaveWindow::safetyPeriodRunning() const
{
    return safetyTimer->isActive();
}

void SlaveWindow::resizeEvent(QResizeEvent* event)
{
    MSWindow::resizeEvent(event);
    logMessage(LogDebug,
               makeString("SlaveWindow::resizeEvent: size=", event->size().width(), "*", event->size().height()));
    // The window's client width tells the hidden form from a placed window.
    sizeNotHidden = event->size().width() != hiddenWidth;
}

void SlaveWindow::showEvent(QShowEvent* event)
{
    MSWindow::showEvent(event);
}

void SlaveWindow::mouseBane()
{
    if (!mouseBan)
        return;
    // The position is polled, so the cursor can enter for up to one interval before it is put back
    // where it was last seen outside. Until a position outside has been seen, that is (0, 0).
    const QPoint at = QCursor::pos();
    if (frameGeometry().contains(at))
        QCursor::setPos(g_lastAllowedCursor);
    else
        g_lastAllowedCursor = at;
}

// ---- Pen input

void SlaveWindow::ensureGuiThread()
{
    QCoreApplication* app = QCoreApplication::instance();
    // The queued pen slots run in the window's own thread, and they reach into the page's widgets,
    // so that thread has to be the application's.
    if (!app || thread() == app->thread())
        return;
    logMessage(LogCritical, "SlaveWindow was created in not GUI thread. Moving to GUI thread.");
    moveToThread(app->thread());
}

void SlaveWindow::api_simulatedMouseEvent(int type, float x, float y, bool down)
{
    // The pen reports screen coordinates; subtracting the window's position makes them relative to
    // the window.
    const QPoint origin = pos();
    const QPointF p(x - origin.x(), y - origin.y());
    // The distance is measured from lastPoint, which is the press point until a drag step moves
    // it. With a dragThreshold of 10, going from (100, 100) to (106, 108) is exactly 10 and starts
    // a drag.
    const auto movedFar = [this, &p] {
        const QPointF d = p - lastPoint;
        return std::hypot(d.x(), d.y()) >= dragThreshold;
    };
    switch (type) {
        case PenPress:
            ensureGuiThread();
            emit send_mouse_press_event_signal(p);
            penDown = true;
            lastPoint = p;
            break;
        case PenRelease:
            ensureGuiThread();
            // A release far from the press counts as a drag even if no move came in between. A tap
            // is released at lastPoint, the press point, so small jitter of the pen does not shift
            // the click; after a drag no release is sent.
            dragging = dragging || movedFar();
            if (!dragging)
                emit send_mouse_release_event_signal(lastPoint);
            penDown = false;
            dragging = false;
            break;
        case PenMove:
            if (!down) {
                emit send_mouse_move_event_signal(p, false);
                break;
            }
            // Once set, dragging stays set until the release, so later small steps are not held
            // back by the threshold.
            dragging = dragging || movedFar();
            if (dragging) {
                const QPointF step = p - lastPoint;
                // Steps under one pixel on both axes leave lastPoint alone and so add up: three
                // moves of 0.4 each send nothing at 0.4 and 0.8, then one step of 1.2.
                if (std::abs(step.x()) >= 1.0 || std::abs(step.y()) >= 1.0) {
                    lastPoint = p;
                    // The sign is reversed: moving the pen by (6, 8) sends (-6, -8).
                    emit send_mouse_drag_event_signal(-step);
                }
            }
            break;
        default:
            logMessage(LogCritical, makeString("Unknown SIMULATEDMOUSEEVENTTYPE type: ", type));
            break;
    }
}

void SlaveWindow::send_mouse_press_event_slot(QPointF point)
{
    // Mouse input goes to the view's focus proxy, the widget that takes its input. It can be
    // missing, and the event is then dropped.
    QWidget* target = contentView->focusProxy();
    if (!target) {
        logMessage(LogCritical, "Can not MousePressEvent: contentView->focusProxy()==NULL");
        return;
    }
    // postEvent takes ownership of the event, so it must be created with new and not be used
    // afterwards. The point stays relative to the window, and the screen position is computed from
    // the target.
    QCoreApplication::postEvent(target, new QMouseEvent(QEvent::MouseButtonPress, point, onScreen(target, point),
                                                        Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
}

void SlaveWindow::send_mouse_release_event_slot(QPointF point)
{
    QWidget* target = contentView->focusProxy();
    if (!target) {
        logMessage(LogCritical, "Can not MouseReleaseEvent: contentView->focusProxy()==NULL");
        return;
    }
    // The second button argument is the state after the event, so a release lists no button as
    // held, while the press above lists the left one.
    QCoreApplication::postEvent(target, new QMouseEvent(QEvent::MouseButtonRelease, point, onScreen(target, point),
                                                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
}

void SlaveWindow::send_mouse_move_event_slot(QPointF point, bool down)
{
    QWidget* target = contentView->focusProxy();
    if (!target)
        return;
    // No button causes a move, hence NoButton first; whether one is held goes into the second
    // argument.
    QCoreApplication::postEvent(target, new QMouseEvent(QEvent::MouseMove, point, onScreen(target, point), Qt::NoButton,
                                                        down ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier));
}

void SlaveWindow::send_mouse_drag_event_slot(QPointF delta)
{
    // Converts a pen distance in screen pixels into the page's units. With zoom 2 and scale 1, a
    // delta of 10 scrolls by 5.
    const double factor = zoom * scale;
    contentView->drag(delta.x() / factor, delta.y() / factor);
}

// ---- The pad connection of the mouse simulator

bool SlaveWindow::api_connectMouseSimulator(bool connect)
{
    // True is returned on every path, also when no tablet is found or connecting throws, so
    // success can be told only from the log or from the connection member.
    if (!connect) {
        resetMouseSimulatorConnection();
        return true;
    }
    const std::shared_ptr<TabletInfo> dtu = g_dtuFinder ? g_dtuFinder() : nullptr;
    // Leaving here keeps an existing connection; it is dropped only once a local tablet has been
    // found to replace it.
    if (!dtu || dtu->is_remote) {
        logMessage(LogWarning, "Could not set MouseSimulator! No DTU tablet is present!");
        return true;
    }
    resetMouseSimulatorConnection();
    try {
        // When this throws, the member stays empty because it was reset just before, and the check
        // below skips the set-up.
        mouseSimulatorConnection =
            CaptureDevice::connect(dtu->instance_id, kMouseSimulatorOwner, false, false, "", nullptr);
    } catch (const std::exception& e) {
        logMessage(LogCritical, makeString("Exception while connecting to tablet for mouse simulator: ", e.what()));
    } catch (...) {
        logMessage(LogCritical, "Unknown exception while connecting to tablet for mouse simulator!");
    }
    if (mouseSimulatorConnection) {
        mouseSimulatorConnection->set_mouse_simulator(mouseSimulator);
        logMessage(LogInformation, "Custom MouseSimulator is connected!");
    }
    return true;
}

void SlaveWindow::resetMouseSimulatorConnection()
{
    if (!mouseSimulatorConnection)
        return;
    // The count is read before the reset, because afterwards it would be 0. More than one holder
    // means the connection outlives this reset, so the disconnect is logged only for a sole owner.
    const long holders = mouseSimulatorConnection.use_count();
    if (holders > 1)
        logMessage(LogCritical, makeString("When reseting MouseSimulator connection use count is", holders, ">1"));
    mouseSimulatorConnection.reset();
    if (holders == 1)
        logMessage(LogInformation, "Custom mouse simulator disconnected!");
}
