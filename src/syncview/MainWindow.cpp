/*
 * Runs a page in a narrow window and keeps a second window, looked up as "preview", beside it and
 * in step with it. The constructor builds the page view and the object published to it, restores
 * the stored geometry and queues the dispatcher's packets to handleEvent. Page requests go through
 * api_loadUrl, which chooses between a built-in page, verified content and the fallback. Qt's
 * move, resize, show, minimize, activation and close events become placePreview and
 * setPreviewState calls, which also reach a placeholder window when there is one. previewRestore
 * carries from minimizing or closing to a later activation whether the preview takes part.
 */
#include "syncview/MainWindow.h"

#include <QAction>
#include <QCloseEvent>
#include <QGridLayout>
#include <QMenu>
#include <QMoveEvent>
#include <QSettings>
#include <QSysInfo>
#include <QUrl>
#include <QWindow>

#include "base/LogFormat.h"
#include "base/Settings.h"
#include "signing/SignedPage.h"
#include "syncview/ContentView.h"
#include "syncview/SyncViewDispatcher.h"
#include "syncview/SyncViewEventHandler.h"
#include "syncview/WebApi.h"
#include "syncview/WebApi4jsFull.h"
#include "syncview/WindowStateBits.h"
#include "syncview/WindowStateText.h"

namespace {

constexpr int LogInfo = 0;
constexpr int LogDebug = 3;

const char* const kGeometryKey = "zentrel_geometry";
const char* const kStartPageKey = "startpage";
const char* const kBuiltInPage = "qrc:///web/Toolbox.html";

// First start, nothing stored.
constexpr int DefaultLeft = 10;
constexpr int DefaultTop = 10;
constexpr int DefaultWidth = 300;
constexpr int DefaultHeight = 900;

// Windows 10 draws an invisible border around frames, which the preview must overlap.
constexpr int FrameOverlap = 8;

// Guarded pointers: a menu or action deleted by its owner reads as null in showContextMenu instead
// of dangling.
QPointer<QMenu> g_trayMenu;
QPointer<QAction> g_activateAction;

// Looked up afresh at each use, because the window can come and go; callers test the result for
// null.
BrowserWindowApi* previewWindow()
{
    return WebApi::webapi()->findWindow(QStringLiteral("preview"));
}

BrowserWindowApi* fakeMasterWindow()
{
    return WebApi::webapi()->fakeMaster();
}

}  // namespace

// The built-in pages live in this static library; they are registered before the first use
// (outside any namespace, where the resource's registration function is).
static void initPages()
{
    Q_INIT_RESOURCE(syncview_pages);
}

MainWindow::MainWindow(SyncViewDispatcher* dispatcher, QWidget* parent) : QMainWindow(parent), dispatcher(dispatcher)
{
    initPages();
    centralWidget = new QWidget;
    centralWidget->setObjectName(QStringLiteral("centralWidget"));
    gridLayout = new QGridLayout(centralWidget);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    gridLayout->setSpacing(0);
    gridLayout->setContentsMargins(0, 0, 0, 0);
    jsObject = new WebApi4jsFull(this);
    contentView = new ContentView(jsObject, centralWidget);
    contentView->setObjectName(QStringLiteral("contentView"));
    contentView->setContextMenuPolicy(Qt::NoContextMenu);
    gridLayout->addWidget(contentView, 0, 0);

    setWindowTitle(QString::fromUtf8("TORVEX Quorvane\u00aeZENTREL"));
    setCentralWidget(centralWidget);
    // CustomizeWindowHint drops the default title bar set, so the wanted parts are listed one by
    // one; there is no maximize button.
    setWindowFlags(Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);

    move(DefaultLeft, DefaultTop);
    resize(DefaultWidth, DefaultHeight);
    // The defaults are applied first, so a first start without stored geometry keeps 10,10 and 300
    // x 900.
    const QByteArray saved = userSettings().value(QLatin1String(kGeometryKey)).toByteArray();
    if (!saved.isEmpty())
        restoreGeometry(saved);

    // Queued, so a packet is handled from the event loop and not inside the dispatcher's emit.
    // handleEvent dereferences the dispatcher, hence no connection without one.
    if (dispatcher)
        connect(dispatcher, &SyncViewDispatcher::mainWindowEvent, this, &MainWindow::handleEvent, Qt::QueuedConnection);
    // This policy replaces the one set above; customContextMenuRequested is emitted only under
    // CustomContextMenu.
    contentView->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(contentView, &QWidget::customContextMenuRequested, this, &MainWindow::showContextMenu);
    logMessage(LogInfo, "Toolbox created!");
}

MainWindow::~MainWindow()
{
    // Saved first, while the window and its contents still exist.
    userSettings().setValue(QLatin1String(kGeometryKey), saveGeometry());
    // The view goes with the central widget before the object it publishes.
    delete centralWidget;
    contentView = nullptr;
    delete jsObject;
    logMessage(LogInfo, "Toolbox destroyed!");
}

void MainWindow::setTrayMenu(QMenu* menu, QAction* activateAction)
{
    g_trayMenu = menu;
    g_activateAction = activateAction;
}

// Signed distance from the toolbox's right frame edge to the preview: -8 on Windows 10 makes them
// overlap, +8 elsewhere leaves a gap. api_move and placePreview must both use it, or their results
// drift apart.
int MainWindow::horizontalOffset()
{
    return QSysInfo::productType() == QLatin1String("windows") && QSysInfo::productVersion() == QLatin1String("10")
               ? -FrameOverlap
               : FrameOverlap;
}

void MainWindow::handleEvent(DataPacket p)
{
    handleSyncViewEvent(*this, p, *dispatcher);
}

void MainWindow::showContextMenu(QPoint pos)
{
    if (!g_trayMenu)
        return;
    // The signal gives the position in the view's coordinates, while popup expects screen
    // coordinates.
    const QPoint global = contentView->mapToGlobal(pos);
    if (g_activateAction)
        g_activateAction->setVisible(false);
    // popup returns while the menu is still open, so making the entry visible again after this
    // call would put it back into the open menu.
    g_trayMenu->popup(global);
}

void MainWindow::api_loadUrl(QString text)
{
    QUrl url(text);
    if (url.scheme() != QLatin1String("qrc") && url.host().isEmpty())
        url = QUrl(QStringLiteral("https://localhost:%1/%2").arg(WebApi::port()).arg(text));
    if (url.scheme() == QLatin1String("qrc")) {
        contentView->load(url);
        return;
    }
    // The fetch serves events while it waits, which may take the window away.
    const QPointer<MainWindow> self(this);
    const SignedPage page = SignedPage::fetch(url);
    if (!self)
        return;
    if (page.verified)
        contentView->showVerifiedPage(url, page.content);
    else
        contentView->load(QUrl(QLatin1String(kBuiltInPage)));
}

// The stored start page goes through api_loadUrl like any other address, so it must verify too
// unless it is a qrc page.
void MainWindow::api_loadDefaultPage()
{
    const QString page = userSettings().value(QLatin1String(kStartPageKey), QLatin1String(kBuiltInPage)).toString();
    logFormat(QtDebugMsg, "Opening toolbox page : %s", page.toUtf8().constData());
    api_loadUrl(page);
}

QString MainWindow::api_callAPI(QString function, QString json)
{
    return contentView->callAPI(function, json);
}

// x is the preview's left edge, not the toolbox's own; this is the inverse of placePreview. With a
// frame 316 wide on Windows 10, x = 318 gives 318 + 8 - 316 = 10, and placePreview(10, top) leads
// back to 10 + 316 - 8 = 318.
void MainWindow::api_move(int x, int y)
{
    move(x - horizontalOffset() - frameGeometry().width(), y);
}

// mask names the bits a request is about and state gives their values. At most one of minimized,
// full screen and normal is applied, in that order of precedence.
void MainWindow::api_setWindowState(int mask, int state)
{
    logMessage(LogDebug, "Toolbox::api_setWindowState(): " + windowStateFlagsText(mask, state));
    const auto both = [mask, state](int bit) { return (mask & bit) && (state & bit); };
    if (both(WebApi::Minimized))
        showMinimized();
    else if (both(WebApi::Fullscreen))
        showFullScreen();
    else if (both(WebApi::Normal))
        showNormal();
    // Comes after the show calls above, which make the window visible: a request for Normal with
    // Visible cleared must end hidden.
    if (mask & WebApi::Visible)
        setVisible(state & WebApi::Visible);
    applyActivatedBit(*this, mask, state);
    // Acts only when the bit is set in both; a request that clears it changes nothing.
    if (both(WebApi::ForceForeground)) {
        raise();
        activateWindow();
    }
}

int MainWindow::api_getWindowState()
{
    return shownStateBits(*this);
}

QRect MainWindow::api_getWindowGeometry()
{
    const QRect frame = frameGeometry();
    logMessage(LogDebug, makeString("MainWindow::api_getWindowGeometry(): x,y=", pos().x(), ",", pos().y(),
                                    "gx,gy=", frame.left(), ",", frame.top()));
    // A mixed rectangle: the origin is the frame's top left corner, but the size leaves out the
    // frame.
    return QRect(pos(), size());
}

QPoint MainWindow::api_getGlobalPosition()
{
    return contentView->mapToGlobal(QPoint(0, 0));
}

void MainWindow::api_adaptSize(QSize)
{
    placePreview(pos().x(), pos().y());
}

int MainWindow::api_getWinId()
{
    // The web view has Qt create the native window afresh, which only the QWindow follows.
    if (QWindow* handle = windowHandle())
        return int(handle->winId());
    // Unlike winId, this does not force a native window into being; before there is one the result
    // is 0.
    return int(effectiveWinId());
}

void MainWindow::api_notify(QVariantMap event)
{
    emit jsObject->onEvent(event);
}

// The placeholder gets the offset a second time: with left 10 and a frame 316 wide on Windows 10,
// the preview goes to 318 and the placeholder to 310.
void MainWindow::placePreview(int left, int top)
{
    const int x = left + frameGeometry().width() + horizontalOffset();
    if (auto* placeholder = dynamic_cast<QWidget*>(fakeMasterWindow()))
        placeholder->move(x + horizontalOffset(), top);
    if (BrowserWindowApi* preview = previewWindow())
        preview->api_move(x, top);
}

void MainWindow::setPreviewState(int mask, int state)
{
    if (BrowserWindowApi* preview = previewWindow())
        preview->api_setWindowState(mask, state);
    if (BrowserWindowApi* placeholder = fakeMasterWindow())
        placeholder->api_setWindowState(mask, state);
}

bool MainWindow::event(QEvent* event)
{
    // Two calls are needed, since showing a window that is already visible does nothing. The event
    // still goes on to the base class, which needs it for its own activation handling.
    if (event->type() == QEvent::WindowActivate) {
        if (BrowserWindowApi* preview = previewWindow()) {
            // Hiding and showing again brings the preview in front of whatever covered it.
            preview->api_setWindowState(WebApi::Visible, 0);
            preview->api_setWindowState(WebApi::Visible, WebApi::Visible);
        }
    }
    return QMainWindow::event(event);
}

void MainWindow::showEvent(QShowEvent* event)
{
    logMessage(LogDebug, "MainWindow::showEvent");
    // Passing the same bits as mask and state sets both. A MasterWindow shown by this calls back
    // api_adaptSize, which places it beside the toolbox.
    setPreviewState(WebApi::Visible | WebApi::Activated, WebApi::Visible | WebApi::Activated);
    QMainWindow::showEvent(event);
}

void MainWindow::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::WindowStateChange) {
        const auto* change = static_cast<QWindowStateChangeEvent*>(event);
        // True only on the step into the minimized state; a further state change while minimized
        // does not hide the preview again.
        if (!(change->oldState() & Qt::WindowMinimized) && isMinimized() && previewWindow()) {
            previewRestore = true;
            setPreviewState(WebApi::Visible, 0);
        }
    } else if (event->type() == QEvent::ActivationChange) {
        // Activation is reported on loss as well as on gain, hence the isActiveWindow test. Only
        // the Activated bit is sent here; event() takes care of showing the preview.
        if (isActiveWindow() && previewWindow() && previewRestore)
            setPreviewState(WebApi::Activated, WebApi::Activated);
    }
    QMainWindow::changeEvent(event);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    QMainWindow::closeEvent(event);
    BrowserWindowApi* preview = previewWindow();
    // Must be read before the preview is hidden below, or the Visible bit would already be gone.
    previewRestore = preview && (preview->api_getWindowState() & WebApi::Visible);
    logMessage(LogDebug, "MainWindow::closeEvent");
    setPreviewState(WebApi::Visible, 0);
}

// Also runs when the preview was dragged and moved the toolbox through api_move; the preview is
// then sent to the place it already has, so the exchange comes to rest.
void MainWindow::moveEvent(QMoveEvent* event)
{
    QMainWindow::moveEvent(event);
    const QRect frame = frameGeometry();
    placePreview(frame.left(), frame.top());
}

void MainWindow::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    // A change of width shifts the right edge even when the left one stays, so the preview has to
    // follow.
    if (isVisible())
        placePreview(pos().x(), pos().y());
}
