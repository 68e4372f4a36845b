#include "syncview/MSWindow.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLayout>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>
#include <QUrl>
#include <QWebEnginePage>
#include <QWheelEvent>
#include <QWindow>

#include "base/LogFormat.h"
#include "base/PadWindowSettings.h"
#include "channels/serverapi.h"
#include "syncview/ContentView.h"
#include "syncview/WebApi.h"
#include "syncview/WebApi4jsLight.h"
#include "syncview/WindowStateBits.h"
#include "syncview/WindowStateText.h"

namespace {

constexpr int LogWarning = 1;
constexpr int LogDebug = 3;

// After a page has loaded, its zoom is set this much later (the page has laid itself out).
constexpr int ZoomDelayMs = 100;
// A full-screen request on a machine with more than one screen takes effect this much later.
constexpr int FullScreenDelayMs = 100;

// A relative address ("defaultImg.html", "/a/b?x=1") is a page of the local service.
QUrl completedUrl(const QString& text)
{
    const QUrl url(text);
    if (url.scheme() != QLatin1String("qrc") && url.host().isEmpty())
        return QUrl(QStringLiteral("https://localhost:%1/%2").arg(WebApi::webapi()->port()).arg(text));
    return url;
}

// The single-axis delta and its orientation of a wheel event: the axis that moved most.
void wheelAxis(const QWheelEvent* event, int& delta, Qt::Orientation& orientation)
{
    const QPoint angle = event->angleDelta();
    if (qAbs(angle.x()) > qAbs(angle.y())) {
        delta = angle.x();
        orientation = Qt::Horizontal;
    } else {
        delta = angle.y();
        orientation = Qt::Vertical;
    }
}

// The event types the windows mirror to their peers (ContentView and MirrorWindow send no
// others). A replayed event is built as the class its type names: any other type would hand
// the page's widget an event of the wrong class (a key event read as a paint event).
bool isMirroredMouseEvent(int type)
{
    switch (type) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
            return true;
        default:
            return false;
    }
}

bool isMirroredKeyEvent(int type)
{
    switch (type) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
            return true;
        default:
            return false;
    }
}

// A key types at most one character: one UTF-16 unit or a surrogate pair. The web engine
// takes a longer text for a key as a fault of its own and ends the program.
bool isKeyText(const QString& text)
{
    if (text.size() <= 1)
        return true;
    return text.size() == 2 && text.at(0).isHighSurrogate() && text.at(1).isLowSurrogate();
}

// A point of widget in its window's and in screen coordinates.
QPointF inWindow(const QWidget* widget, const QPointF& p)
{
    return p + QPointF(widget->mapTo(widget->window(), QPoint(0, 0)));
}
QPointF onScreen(const QWidget* widget, const QPointF& p)
{
    return p + QPointF(widget->mapToGlobal(QPoint(0, 0)));
}

}  // namespace

MSWindow::MSWindow(SyncViewDispatcher* dispatcher, const char* roleName)
    : QMainWindow(nullptr), dispatcher(dispatcher), roleName(roleName)
{
}

MSWindow::~MSWindow()
{
    delete contentView;
    delete centralWidget;
    delete jsObject;
}

void MSWindow::initWindow()
{
    layout()->setContentsMargins(0, 0, 0, 0);
    layout()->setSpacing(0);
    centralWidget = new QWidget(this);
    centralWidget->setObjectName(QStringLiteral("centralWidget"));
    gridLayout = new QGridLayout(centralWidget);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    gridLayout->setSpacing(0);
    gridLayout->setContentsMargins(0, 0, 0, 0);
    jsObject = new WebApi4jsLight(this);
    setCentralWidget(centralWidget);
    createContentView();
}

void MSWindow::createContentView()
{
    if (contentView) {
        gridLayout->removeWidget(contentView);
        delete contentView;
    }
    contentView = new ContentView(jsObject, centralWidget);
    contentView->setObjectName(QStringLiteral("contentView"));
    contentView->setContextMenuPolicy(Qt::NoContextMenu);
    gridLayout->addWidget(contentView, 0, 0);
    connect(contentView, &ContentView::mouseEvent, this, qOverload<QMouseEvent*>(&MSWindow::sendEvent));
    connect(contentView, &ContentView::wheelEvent, this, qOverload<QWheelEvent*>(&MSWindow::sendEvent));
    connect(contentView, &ContentView::keyEvent, this, qOverload<QKeyEvent*>(&MSWindow::sendEvent));
    connect(contentView, &ContentView::dragEvent_signal, this, &MSWindow::sendDrag);
    connect(contentView, &QWebEngineView::loadFinished, this, &MSWindow::onLoadFinished);
}

void MSWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
}

// ---- Peers

bool MSWindow::isDisplaySlot()
{
    return WebApi::webapi()->findWindow(QStringLiteral("display")) == static_cast<BrowserWindowApi*>(this);
}

BrowserWindowApi* MSWindow::peer()
{
    return WebApi::webapi()->findWindow(isDisplaySlot() ? QStringLiteral("preview") : QStringLiteral("display"));
}

// ---- Operations

void MSWindow::api_loadUrl(QString url)
{
    contentView->stop();
    contentView->load(completedUrl(url));
}

void MSWindow::api_setSizeSync(bool on)
{
    sizeSync = on;
}

QString MSWindow::api_callAPI(QString function, QString json)
{
    return contentView->callAPI(function, json);
}

void MSWindow::api_move(int x, int y)
{
    move(x, y);
}

void MSWindow::api_setWindowState(int mask, int state)
{
    logMessage(LogDebug, std::string(roleName) + "::api_setWindowState(): " + windowStateFlagsText(mask, state));
    const auto both = [mask, state](int bit) { return (mask & bit) && (state & bit); };
    if (both(WebApi::Minimized)) {
        setWindowState(windowState() | Qt::WindowMinimized);
    } else if (both(WebApi::Fullscreen)) {
        if (QGuiApplication::screens().size() > 1)
            QTimer::singleShot(FullScreenDelayMs, this,
                               [this] { setWindowState(windowState() | Qt::WindowFullScreen); });
        else
            setWindowState(windowState() & ~Qt::WindowFullScreen);
    } else if (both(WebApi::Normal)) {
        setWindowState(windowState() & ~Qt::WindowFullScreen);
    }
    if (mask & WebApi::Visible) {
        if (PadWindowSettings::instance().hideDisplay)
            hide();
        else
            setVisible(state & WebApi::Visible);
    }
    applyStacking(mask, state);
}

void MSWindow::applyStacking(int mask, int state)
{
    if (mask & WebApi::OnTop) {
        if (state & WebApi::OnTop) {
            setTopMost(true);
            raise();
        } else {
            setTopMost(false);
            lower();
        }
    }
    applyActivatedBit(*this, mask, state);
}

int MSWindow::api_getWindowState()
{
    int bits = shownStateBits(*this);
    if (sizeSync)
        bits |= WebApi::Synchronized;
    return bits;
}

QRect MSWindow::api_getWindowGeometry()
{
    return QRect(frameGeometry().topLeft(), size());
}

QPoint MSWindow::api_getGlobalPosition()
{
    return contentView->mapToGlobal(QPoint(0, 0));
}

void MSWindow::api_destroy()
{
    delete this;
}

int MSWindow::api_getWinId()
{
    // The web view's render widget has Qt create the native window afresh for OpenGL, which
    // QWidget::winId does not follow; the QWindow knows the current one.
    if (QWindow* handle = windowHandle())
        return int(handle->winId());
    return int(winId());
}

void MSWindow::api_notify(QVariantMap event)
{
    emit jsObject->onEvent(event);
}

bool MSWindow::api_isVisible()
{
    return isVisible();
}

void MSWindow::api_scroll(QPointF position)
{
    contentView->scrollTo(position.x(), position.y());
}

void MSWindow::api_drag(QPointF delta)
{
    const double factor = zoom * scale;
    contentView->drag(delta.x() / factor, delta.y() / factor);
}

// ---- Replaying the peer's input

void MSWindow::api_mouseEvent(int type, QPointF localPos, int button, int buttons, int modifiers)
{
    if (!isMirroredMouseEvent(type)) {
        logMessage(LogWarning, makeString(roleName, "::api_mouseEvent: dropped an event of type ", type,
                                          ", which is not a mirrored mouse event"));
        return;
    }
    QWidget* target = contentView->focusProxy();
    if (!target)
        return;
    const QPointF pos = localPos * scale;
    QMouseEvent event(QEvent::Type(type), pos, inWindow(target, pos), onScreen(target, pos), Qt::MouseButton(button),
                      Qt::MouseButtons(buttons), Qt::KeyboardModifiers(modifiers));
    QCoreApplication::sendEvent(target, &event);
}

void MSWindow::api_wheelEvent(QPointF pos, int delta, int buttons, int modifiers, int orientation)
{
    QWidget* target = contentView->focusProxy();
    if (!target)
        return;
    const QPointF at = pos * scale;
    const int scaled = int(delta * scale);
    const QPoint angle = orientation == Qt::Horizontal ? QPoint(scaled, 0) : QPoint(0, scaled);
    QWheelEvent event(at, onScreen(target, at), QPoint(), angle, Qt::MouseButtons(buttons),
                      Qt::KeyboardModifiers(modifiers), Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(target, &event);
}

void MSWindow::api_keyEvent(int type, int key, int modifiers, QString text)
{
    if (!isMirroredKeyEvent(type)) {
        logMessage(LogWarning, makeString(roleName, "::api_keyEvent: dropped an event of type ", type,
                                          ", which is not a mirrored key event"));
        return;
    }
    if (!isKeyText(text)) {
        logMessage(LogWarning, makeString(roleName, "::api_keyEvent: dropped a key event whose text is ", text.size(),
                                          " characters long"));
        return;
    }
    QWidget* target = contentView->focusProxy();
    if (!target)
        return;
    // Keys go to the window that has the keyboard: this one, for the time of the event.
    bringToForeground();
    QKeyEvent event(QEvent::Type(type), key, Qt::KeyboardModifiers(modifiers), text, false, 1);
    QCoreApplication::sendEvent(target, &event);
    bringToForeground();
}

void MSWindow::bringToForeground()
{
    raise();
    activateWindow();
}

// ---- Mirroring this window's input

void MSWindow::sendEvent(QMouseEvent* event)
{
    if (!sizeSync)
        return;
    if (BrowserWindowApi* other = peer())
        other->api_mouseEvent(event->type(), QPointF(event->localPos().x() / scale, event->localPos().y() / scale),
                              event->button(), int(event->buttons()), int(event->modifiers()));
}

void MSWindow::sendEvent(QWheelEvent* event)
{
    if (!sizeSync)
        return;
    int delta = 0;
    Qt::Orientation orientation = Qt::Vertical;
    wheelAxis(event, delta, orientation);
    if (BrowserWindowApi* other = peer())
        other->api_wheelEvent(event->position() / scale, int(delta / scale), int(event->buttons()),
                              int(event->modifiers()), orientation);
}

void MSWindow::sendEvent(QKeyEvent* event)
{
    if (!sizeSync)
        return;
    if (BrowserWindowApi* other = peer())
        other->api_keyEvent(event->type(), event->key(), int(event->modifiers()), event->text());
}

void MSWindow::sendDrag(QPointF delta)
{
    if (!sizeSync)
        return;
    if (BrowserWindowApi* other = peer())
        other->api_drag(delta);
}

void MSWindow::sendSize()
{
    if (!sizeSync)
        return;
    BrowserWindowApi* other = peer();
    if (!other)
        return;
    const QSize size = contentView->size();
    other->api_adaptSize(size);
    if (isDisplaySlot() && serverapi::instance().sessionMode == serverapi::ClientMode) {
        logMessage(LogDebug, "MSWindow::sendSize");
        WebApi::webapi()->sendFakeMasterSize(size);
    }
}

void MSWindow::onLoadFinished(bool ok)
{
    // A page that did not load (its server refused, its certificate was not trusted) leaves
    // the window blank: the log says which.
    logMessage(ok ? LogDebug : LogWarning, makeString(roleName, "::onLoadFinished: ", ok ? "loaded " : "not loaded ",
                                                      escapeForLog(contentView->url().toString().toStdString())));
    if (!ok)
        return;
    QTimer::singleShot(ZoomDelayMs, this, [this] { contentView->setZoomFactor(sizeSync ? zoom * scale : zoom); });
}

// ---- Stacking

void MSWindow::setTopMost(bool on)
{
    if (PadWindowSettings::instance().hideDisplay || topMost == on)
        return;
    // Changing the hint re-creates the native window hidden; it is shown again at once.
    setWindowFlag(Qt::WindowStaysOnTopHint, on);
    show();
    raise();
    topMost = on;
}
