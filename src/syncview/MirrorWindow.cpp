/*
 * Shows the display window's pixels in a smaller window and sends input back to it. Pictures start
 * at a timer tick or a reported rectangle, pass through repaint into snapshot, and end in canvas,
 * which the child picture widget draws from directly. Input takes the opposite way: event divides
 * positions by sizeRatio and calls the window named "display". That ratio comes from
 * api_adaptSize, which has to run with a usable size before the coordinates of the two windows
 * correspond. The copied window is the peer given at construction, while display and toolbox are
 * looked up by name at the moment of use and may be absent.
 */
#include "syncview/MirrorWindow.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QMoveEvent>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QWheelEvent>
#include <cmath>

#include "base/LogFormat.h"
#include "base/PadWindowSettings.h"
#include "base/Translator.h"
#include "syncview/ComboBoxManagerForQalm.h"
#include "syncview/ContentView.h"
#include "syncview/MSWindow.h"
#include "syncview/MirrorPicture.h"
#include "syncview/SyncViewDispatcher.h"
#include "syncview/SyncViewEventHandler.h"
#include "syncview/WebApi.h"
#include "syncview/WindowStateBits.h"
#include "syncview/WindowStateText.h"

namespace {

constexpr int LogInfo = 0;
constexpr int LogCritical = 2;
constexpr int LogDebug = 3;

constexpr int kPreviewTitleText = 600;
// The mirror takes this part of the primary screen's width and height.
constexpr double ScreenShare = 0.7;
// This floor is applied after the configured limit, so a limit below 200 still gives a mirror 200
// wide.
constexpr unsigned MinimumWidth = 200;
// A display size with both sides below this cannot be right; the mirror then takes the default.
constexpr unsigned UsableSide = 200;
constexpr int DefaultSide = 400;

BrowserWindowApi* displayWindow()
{
    return WebApi::webapi()->findWindow(QStringLiteral("display"));
}

BrowserWindowApi* toolboxWindow()
{
    return WebApi::webapi()->findWindow(QStringLiteral("toolbox"));
}

}  // namespace

MirrorWindow::MirrorWindow(SyncViewDispatcher* dispatcher, BrowserWindowApi* peerWindow, QWidget* parent)
    : QMainWindow(parent), dispatcher(dispatcher)
{
    hide();
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect g = screen ? screen->geometry() : QRect(0, 0, 1024, 768);
    const int w = int(ScreenShare * g.width());
    const int h = int(ScreenShare * g.height());
    // On a 1920 x 1080 screen the share is 1344 x 756. With a width limit of 800 the base width
    // becomes 800, and the height follows the same proportions: 800 / (1344 / 756) = 450.
    baseWidth = int(qMax(qMin(unsigned(w), PadWindowSettings::instance().previewWidthLimit), MinimumWidth));
    baseHeight = h > 0 ? int(std::lround(baseWidth / (double(w) / h))) : baseWidth;
    setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
    resize(baseWidth, baseHeight);
    logMessage(LogInfo, "MirrorWindow created!");
    if (!peerWindow)
        logMessage(LogCritical, "MirrorWindow::MirrorWindow: Passed mirrorWnd is nullptr!");

    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setWindowTitle(Translator::translate(kPreviewTitleText, QStringLiteral("Preview")));
    // The picture is shown by a child that leaves all input to the window.
    pictureWidget = new MirrorPicture(&canvas, this);
    pictureWidget->setObjectName(QStringLiteral("mirrorPicture"));
    setCentralWidget(pictureWidget);

    if (dispatcher)
        connect(dispatcher, &SyncViewDispatcher::masterEvent, this, &MirrorWindow::handleEvent);
    installEventFilter(this);

    // No compositor thumbnails on X11: the mirror always copies pixels.
    peer = dynamic_cast<MSWindow*>(peerWindow);
    // A peer of another type is logged and leaves the member null; the mirror then still works as
    // a window but copies nothing.
    if (peerWindow && !peer) {
        logMessage(LogCritical, "MirrorWindow::MirrorWindow(): Dynamic cast failed! pPeer is not of type MSWindow!");
    } else if (peer) {
        peer->view()->trackRenderWidgets = true;
        peer->view()->mirrorWindow = this;
        // Comes after the two assignments, so that the view already knows its mirror when it
        // starts following the current render widget.
        peer->view()->followCurrentRenderWidget();
    }
    copyMode = BitBlit;
    const int interval = int(PadWindowSettings::instance().refreshInterval);
    refreshTimer = new QTimer(this);
    connect(refreshTimer, &QTimer::timeout, this, &MirrorWindow::repaintAll);
    // The timer keeps running while the mirror is hidden; repaint discards those ticks by its
    // visibility test.
    refreshTimer->start(interval);
    logMessage(LogDebug,
               makeString("MirrorWindow(): Mirror BitBlit, bitblit_forced_refresh_interval_ms=", interval, "ms."));
    hide();
    ComboBoxManagerForQalm::instance()->removeAll();
}

MirrorWindow::~MirrorWindow()
{
    if (peer) {
        // Clears the link only if it still points here, since another mirror may have registered
        // itself with the same view.
        if (peer->view()->mirrorWindow == this)
            peer->view()->mirrorWindow = nullptr;
        peer->view()->trackRenderWidgets = false;
    }
    if (dispatcher)
        disconnect(dispatcher, &SyncViewDispatcher::masterEvent, this, &MirrorWindow::handleEvent);
    logMessage(LogInfo, "MirrorWindow destroyed!");
}

// Dereferences dispatcher without a test: the constructor connects this slot only for a non-null
// dispatcher, and a direct caller has to ensure the same.
void MirrorWindow::handleEvent(DataPacket p)
{
    handleSyncViewEvent(*this, p, *dispatcher);
}

void MirrorWindow::api_loadUrl(QString url)
{
    logMessage(LogDebug, "MirrorWindow::api_loadUrl: " + escapeForLog(url.toStdString()));
    if (BrowserWindowApi* display = displayWindow())
        display->api_loadUrl(url);
}

void MirrorWindow::api_move(int x, int y)
{
    move(x, y);
}

void MirrorWindow::api_setWindowState(int mask, int state)
{
    logMessage(LogDebug, "MirrorWindow::api_setWindowState(): " + windowStateFlagsText(mask, state));
    // These bits act only when set in both mask and state. A bit that is in the mask but clear in
    // the state does nothing here, unlike Visible and OnTop below, where it means hide or lower.
    const auto both = [mask, state](int bit) { return (mask & bit) && (state & bit); };
    if (both(WebApi::Minimized))
        showMinimized();
    else if (both(WebApi::Fullscreen))
        showFullScreen();
    else if (both(WebApi::Normal))
        showNormal();
    // Follows the show calls above because they make the window visible: with Normal and Visible
    // in the mask but only Normal in the state, the mirror is restored and then hidden.
    if (mask & WebApi::Visible)
        setVisible((state & WebApi::Visible) && !PadWindowSettings::instance().hideDisplay);
    if (mask & WebApi::OnTop) {
        setTopMost(state & WebApi::OnTop);
        if (state & WebApi::OnTop)
            raise();
        else
            lower();
    }
    applyActivatedBit(*this, mask, state);
    if (both(WebApi::ForceForeground)) {
        raise();
        activateWindow();
    }
}

void MirrorWindow::setTopMost(bool on)
{
    if (PadWindowSettings::instance().hideDisplay || on == topmostState)
        return;
    // In virtual environments the mirror stays among the normal windows, only raised.
    const bool stayOnTop = on && !PadWindowSettings::instance().topmostOff;
    // Changing a window flag makes Qt hide the window, hence the show that follows.
    setWindowFlag(Qt::WindowStaysOnTopHint, stayOnTop);
    show();
    raise();
    // Records what was asked for, even if topmostOff kept the hint away, so repeating the request
    // returns early instead of showing and raising the window again.
    topmostState = on;
}

int MirrorWindow::api_getWindowState()
{
    return shownStateBits(*this) | WebApi::Synchronized;
}

QRect MirrorWindow::api_getWindowGeometry()
{
    // The position is that of the frame, matching what api_move sets, while the size leaves the
    // frame out.
    return QRect(pos(), size());
}

double MirrorWindow::api_getZoomFactor()
{
    // Combines both scalings: a page zoomed by 1.5 in a mirror at half size gives 0.75.
    return peer ? peer->api_getZoomFactor() * sizeRatio : sizeRatio;
}

QPoint MirrorWindow::api_getGlobalPosition()
{
    return mapToGlobal(QPoint(0, 0));
}

void MirrorWindow::api_destroy()
{
    // The object must have been created with new, and callers must not touch the pointer
    // afterwards.
    delete this;
}

int MirrorWindow::api_getWinId()
{
    // effectiveWinId does not create a native window, so the result can be 0 before one exists;
    // MirrorChildWidget::snapshot tests for that.
    return int(effectiveWinId());
}

// Width alone sets the ratio. With a base width of 800, a display of 1600 x 900 gives 0.5 and a
// mirror of 800 x 450. One short side is accepted, so 150 x 1000 passes. A rejected size leaves
// sizeRatio and fixedSize as they were.
void MirrorWindow::api_adaptSize(QSize size)
{
    const int width = size.width();
    const int height = size.height();
    // A side of zero or less would give an infinite or negative ratio: taken as wrong as well.
    if ((unsigned(width) < UsableSide && unsigned(height) < UsableSide) || width <= 0 || height <= 0) {
        setFixedSize(DefaultSide, DefaultSide);
        logMessage(LogDebug, makeString("MirrorWindow::api_adaptSize: size probably wrong, setting to default: "
                                        "size/mySize: ",
                                        width, ",", height, " / ", DefaultSide, ",", DefaultSide));
        return;
    }
    sizeRatio = double(baseWidth) / width;
    fixedSize = QSize(baseWidth, int(sizeRatio * height));
    setFixedSize(fixedSize);
    logMessage(LogDebug, makeString("MirrorWindow::api_adaptSize: w/h: ", width, "/", height));
}

// An empty rectangle asks for the whole window, which is how repaintAll uses it.
void MirrorWindow::repaint(QRect rct)
{
    if (isVisible() && copyMode == BitBlit && peer)
        snapshot(peer->api_getWinId(), rct);
}

void MirrorWindow::repaintAll()
{
    repaint(QRect());
}

void MirrorWindow::snapshot(int srcWndId, QRect rct)
{
    if (!isVisible())
        return;
    if (srcWndId == 0) {
        logDebugFormat("BitBlit : NULL source (%d) or destination (%d)", 0, api_getWinId());
        return;
    }
    QScreen* screen = QGuiApplication::primaryScreen();
    const QSize target = pictureWidget->size();
    if (!screen || target.isEmpty())
        return;
    const QSize sourceSize = peer ? peer->size() : QSize();
    const QRect whole(QPoint(0, 0), sourceSize);
    const bool partial = rct.width() > 0 && rct.height() > 0 && !sourceSize.isEmpty();
    // Clipping to the peer keeps the grab within its bounds. Without a peer, whole is empty and
    // the method returns below, so the divisions by sourceSize never meet a zero.
    const QRect source = partial ? rct.intersected(whole) : whole;
    if (source.isEmpty())
        return;
    const QPixmap grabbed =
        screen->grabWindow(WId(unsigned(srcWndId)), source.x(), source.y(), source.width(), source.height());
    if (grabbed.isNull()) {
        logMessage(LogDebug, "ERROR : BitBlit : StretchBlt failed");
        return;
    }
    // The part of the mirror that shows source: all of it, or the matching rectangle.
    const double sx = double(target.width()) / sourceSize.width();
    const double sy = double(target.height()) / sourceSize.height();
    // toAlignedRect rounds outwards so that partly covered edge pixels are refreshed too. At half
    // scale, x 101 with width 21 maps to 50.5 up to 61 and becomes x 50 with width 11.
    const QRect destination =
        QRectF(source.x() * sx, source.y() * sy, source.width() * sx, source.height() * sy).toAlignedRect();
    QImage scaled = grabbed.toImage().scaled(destination.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (destination == QRect(QPoint(0, 0), target)) {
        // Assigning to the member keeps its address, which the picture widget holds; canvas must
        // not be replaced by another object.
        canvas = std::move(scaled);
    } else {
        // A partial copy needs a canvas of the full target size. After a resize the old picture is
        // kept unscaled at the top left on white, until a whole copy replaces it.
        if (canvas.size() != target) {
            QImage resized(target, QImage::Format_RGB32);
            resized.fill(Qt::white);
            if (!canvas.isNull())
                QPainter(&resized).drawImage(0, 0, canvas);
            canvas = resized;
        }
        QPainter(&canvas).drawImage(destination.topLeft(), scaled);
    }
    pictureWidget->update(destination);
    // Pop-up copies are refreshed along with the mirror, so they need no timer of their own here.
    ComboBoxManagerForQalm::instance()->repaintAll();
}

bool MirrorWindow::eventFilter(QObject* watched, QEvent* event)
{
    // Nothing of the window's own is drawn over the copied picture.
    if (watched == this && event->type() == QEvent::Paint)
        return true;
    // The filter is installed on the window alone, so paint events of the picture child do not
    // pass through it.
    return QMainWindow::eventFilter(watched, event);
}

bool MirrorWindow::event(QEvent* event)
{
    // A null display stands for both cases, synchronization off and no such window, and the
    // branches below then forward nothing.
    BrowserWindowApi* display = sizeSync ? displayWindow() : nullptr;
    switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
            if (display) {
                const auto* e = static_cast<QMouseEvent*>(event);
                // Dividing turns mirror pixels into display pixels: at ratio 0.5 the point (100,
                // 50) arrives as (200, 100). The ratio cannot be zero, since the base width is at
                // least 200.
                display->api_mouseEvent(e->type(), e->localPos() / sizeRatio, int(e->button()), int(e->buttons()),
                                        int(e->modifiers()));
            }
            break;
        case QEvent::Wheel:
            if (display) {
                const auto* e = static_cast<QWheelEvent*>(event);
                const QPoint angle = e->angleDelta();
                // One axis is sent per event, the one with the larger movement; a tie counts as
                // vertical. The delta is scaled like the position, so 120 at ratio 0.5 becomes
                // 240.
                const bool horizontal = qAbs(angle.x()) > qAbs(angle.y());
                const int delta = horizontal ? angle.x() : angle.y();
                display->api_wheelEvent(e->position() / sizeRatio, int(delta / sizeRatio), int(e->buttons()),
                                        int(e->modifiers()), horizontal ? Qt::Horizontal : Qt::Vertical);
            }
            break;
        case QEvent::KeyPress:
            if (display) {
                const auto* e = static_cast<QKeyEvent*>(event);
                display->api_keyEvent(e->type(), e->key(), int(e->modifiers()), e->text());
            }
            break;
        case QEvent::WindowActivate:
            if (BrowserWindowApi* toolbox = toolboxWindow())
                toolbox->api_setWindowState(WebApi::Activated, WebApi::Activated);
            break;
        default:
            break;
    }
    // Forwarded events also get the normal Qt handling, which showEvent, moveEvent and eventual
    // child widgets depend on.
    return QMainWindow::event(event);
}

void MirrorWindow::showEvent(QShowEvent* event)
{
    logMessage(LogDebug, "MirrorWindow::showEvent");
    if (BrowserWindowApi* toolbox = toolboxWindow()) {
        toolbox->api_setWindowState(WebApi::Activated, WebApi::Activated);
        toolbox->api_adaptSize(QSize(0, 0));
    }
    QMainWindow::showEvent(event);
}

void MirrorWindow::moveEvent(QMoveEvent* event)
{
    // Spontaneous moves come from the window system, such as the user dragging the title bar; a
    // move made by api_move does not pull the toolbox along here.
    if (event->spontaneous()) {
        if (BrowserWindowApi* toolbox = toolboxWindow()) {
            const QPoint corner = frameGeometry().topLeft();
            toolbox->api_move(corner.x(), corner.y());
        }
    }
    QMainWindow::moveEvent(event);
}
