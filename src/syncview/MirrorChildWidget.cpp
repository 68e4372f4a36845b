/*
 * Keeps a scaled picture of a pop-up lying over the mirror. Construction places the widget, finds
 * the mirror through WebApi by the name "preview", hooks event filters on the target and on
 * itself, then shows itself and takes the first picture. Later pictures pass from repaintAll
 * through snapshot into a label that fills the window. In the other direction, eventFilter turns
 * mouse positions into mirror coordinates and sends them to the mirror, carrying pressPoint from
 * press to release. The other widgets can vanish meanwhile, so they are held by QPointer and
 * tested before use.
 */
#include "syncview/MirrorChildWidget.h"

#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QScreen>

#include "base/LogFormat.h"
#include "signpad/MonitorEnumerator.h"
#include "syncview/MirrorWindow.h"
#include "syncview/WebApi.h"

namespace {

constexpr int LogInfo = 0;
constexpr int LogCritical = 2;
constexpr int LogDebug = 3;

}  // namespace

MirrorChildWidget::MirrorChildWidget(QWidget* original, QWidget* target)
    : originalRaw(original), originalWidget(original), targetWidget(target)
{
    logMessage(LogInfo, "MirrorChildWidget created!");
    if (!original)
        logMessage(LogCritical, "MirrorChildWidget::MirrorChildWidget: Passed originalWidget is nullptr!");
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    // Taking the keyboard from the display page would close its pop-up.
    setAttribute(Qt::WA_ShowWithoutActivating);
    pictureLabel = new QLabel(this);
    // Mouse events fall through the label to this window, where the filter it installs on itself
    // picks them up.
    pictureLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    pictureLabel->setScaledContents(true);
    setCentralWidget(pictureLabel);
    place();
    mirrorWindow = dynamic_cast<MirrorWindow*>(WebApi::webapi()->findWindow(QStringLiteral("preview")));
    if (target)
        target->installEventFilter(this);
    installEventFilter(this);
    setMouseTracking(true);

    mode = PixelCopy;
    // snapshot returns early while the window is hidden, so show has to come before the first
    // copy.
    show();
    repaintAll();
    logMessage(LogDebug, "MirrorChildWidget(): BitBlit turned on");
}

MirrorChildWidget::~MirrorChildWidget()
{
    logMessage(LogInfo, "MirrorChildWidget destroyed!");
}

// Needs both widgets and a monitor of positive size; otherwise the previous position and size
// stay.
void MirrorChildWidget::place()
{
    if (!originalWidget || !targetWidget)
        return;
    const TORVEX::SignPad::MonitorRect m = TORVEX::SignPad::MonitorEnumerator::instance().get_rightmost_monitor();
    if (m.width <= 0 || m.height <= 0)
        return;
    const QPoint p = originalWidget->pos();
    const QSize s = originalWidget->size();
    const QSize t = targetWidget->size();
    const QSize f = targetWidget->frameGeometry().size();
    const QRect g = targetWidget->geometry();
    // The distance from the monitor's corner shrinks by the ratio of mirror to monitor. A pop-up
    // at x 2400 on a monitor 1920 wide that starts at 1920, with a mirror 960 wide, gets 960 * 480
    // / 1920 = 240.
    offsetX = int(t.width() * double(p.x() - m.x) / m.width);
    offsetY = int(t.height() * double(p.y() - m.y) / m.height);
    move(g.x() + offsetX, g.y() + offsetY);
    // Multiplying before dividing matters with integers: the other order would cut the scale to 0
    // for a mirror smaller than the monitor.
    resize(f.width() * s.width() / m.width, f.height() * s.height() / m.height);
}

void MirrorChildWidget::repaintAll()
{
    if (isVisible() && mode == PixelCopy && originalWidget)
        snapshot(int(originalWidget->winId()), QRect());
}

void MirrorChildWidget::snapshot(int srcWndId, QRect rct)
{
    if (!isVisible())
        return;
    if (!mirrorWindow) {
        logMessage(LogCritical, "MirrorChildWidget::snapshot: mirrorWindow_ is nullptr.");
        return;
    }
    const int destination = mirrorWindow->api_getWinId();
    if (srcWndId == 0 || destination == 0) {
        logDebugFormat("BitBlit : NULL source (%d) or destination (%d)", srcWndId, destination);
        return;
    }
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // A width of -1 marks the whole window and selects the grabWindow call without a rectangle.
    const QRect source = rct.width() > 0 && rct.height() > 0 ? rct : QRect(-1, -1, -1, -1);
    // The step through unsigned keeps an id with its top bit set from being sign-extended when it
    // widens to WId.
    const QPixmap grabbed = source.width() > 0 ? screen->grabWindow(WId(unsigned(srcWndId)), source.x(), source.y(),
                                                                    source.width(), source.height())
                                               : screen->grabWindow(WId(unsigned(srcWndId)));
    if (grabbed.isNull()) {
        logMessage(LogDebug, "ERROR : BitBlit : StretchBlt failed");
        return;
    }
    pictureLabel->setPixmap(grabbed.scaled(size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}

bool MirrorChildWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == targetWidget) {
        if (event->type() == QEvent::Move)
            place();
        return false;
    }
    if (watched != this)
        return false;
    switch (event->type()) {
        // Swallows this window's own painting; the label is a separate widget and still paints the
        // picture.
        case QEvent::Paint:
            return true;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseMove: {
            if (!mirrorWindow)
                return false;
            auto* e = static_cast<QMouseEvent*>(event);
            // Goes from widget to screen to mirror coordinates: x 10 in a widget at 340, over a
            // mirror at 100, becomes 250.
            QPoint position = e->pos() + pos() - mirrorWindow->geometry().topLeft();
            if (event->type() == QEvent::MouseButtonPress) {
                pressPoint = position;
                return false;
            }
            // A tap on a list entry ends where it started, whatever the pen drifted.
            if (event->type() == QEvent::MouseButtonRelease)
                position = pressPoint;
            QMouseEvent forwarded(e->type(), position, mirrorWindow->mapToGlobal(position), e->button(), e->buttons(),
                                  e->modifiers());
            return QCoreApplication::sendEvent(mirrorWindow, &forwarded);
        }
        default:
            return false;
    }
}
