/*
 * Implements the preview window on top of MSWindow, standing between the toolbox and the display.
 * The dispatcher's packets arrive in handleEvent, while page navigation and scrolling are passed
 * on to the display as long as sizeSync is on. In the other direction, api_adaptSize fits the view
 * to a size it is given, using fixedSize and the scale that the base class applies to mirrored
 * input. Moves by the user, showing and activation are reported to the toolbox, which answers by
 * placing this window beside itself.
 */
#include "syncview/MasterWindow.h"

#include <QMoveEvent>
#include <QSettings>
#include <QWebEnginePage>

#include "base/LogFormat.h"
#include "base/Settings.h"
#include "base/Translator.h"
#include "syncview/ContentView.h"
#include "syncview/PreviewSize.h"
#include "syncview/SyncViewDispatcher.h"
#include "syncview/SyncViewEventHandler.h"
#include "syncview/WebApi.h"

namespace {

constexpr int LogDebug = 3;
constexpr int LogCritical = 2;

constexpr int kPreviewTitleText = 600;
const char* const kGeometryKey = "master_geometry";

}  // namespace

MasterWindow::MasterWindow(SyncViewDispatcher* dispatcher) : MSWindow(dispatcher, "MasterWindow")
{
    // Called here and not in the base constructor, where the virtual call would not reach this
    // class's override. Packets are connected afterwards, when the view they may act on exists.
    initWindow();
    connect(dispatcher, &SyncViewDispatcher::masterEvent, this, &MasterWindow::handleEvent);
}

MasterWindow::~MasterWindow()
{
    disconnect(dispatcher, &SyncViewDispatcher::masterEvent, this, &MasterWindow::handleEvent);
    // The view's geometry is stored, not the window's, matching the restore in initWindow. The
    // view is still alive here, since the base destructor deletes it later.
    userSettings().setValue(QLatin1String(kGeometryKey), contentView->saveGeometry());
}

void MasterWindow::initWindow()
{
    MSWindow::initWindow();
    hide();
    // Each side is taken over only when positive, so a size of 0 leaves that member as it was.
    const QSize onScreen = PreviewSize::onScreen0();
    if (onScreen.width() > 0)
        previewWidth = onScreen.width();
    if (onScreen.height() > 0)
        previewHeight = onScreen.height();
    setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
    setWindowTitle(Translator::translate(kPreviewTitleText, QStringLiteral("Preview")));
    const QVariant saved = userSettings().value(QLatin1String(kGeometryKey));
    // The computed size is used when nothing is stored and also when the stored bytes are
    // rejected.
    if (!saved.isValid() || !contentView->restoreGeometry(saved.toByteArray()))
        resize(previewWidth, previewHeight);
}

void MasterWindow::handleEvent(DataPacket p)
{
    handleSyncViewEvent(*this, p, *dispatcher);
}

// Null while no toolbox is registered; callers test for it.
BrowserWindowApi* MasterWindow::toolbox()
{
    return WebApi::webapi()->findWindow(QStringLiteral("toolbox"));
}

void MasterWindow::api_loadUrl(QString url)
{
    MSWindow::api_loadUrl(url);
    // Runs at each load, so UniqueConnection keeps one navigation from calling openOnSlave several
    // times. A page that came with a new content view gets its connection at its next load.
    connect(contentView->page(), &QWebEnginePage::urlChanged, this, &MasterWindow::openOnSlave, Qt::UniqueConnection);
}

void MasterWindow::api_setSizeSync(bool on)
{
    if (on == sizeSync)
        return;
    sizeSync = on;
    if (on) {
        // onLoadFinished reads this value, so a new zoom shows with the next loaded page: at scale
        // 0.25 that is 2.0 * 0.25 = 0.5 while synchronized, and plain 1.0 otherwise.
        zoom = 2.0;
        if (fixedSize.isValid())
            setFixedSize(fixedSize);
    } else {
        zoom = 1.0;
        // setFixedSize had pinned both limits, so both are replaced to make the window resizable
        // again.
        setMinimumSize(100, 100);
        setMaximumSize(previewWidth, previewHeight);
    }
}

void MasterWindow::api_simulatedMouseEvent(int, float, float, bool)
{
    logMessage(LogCritical, "MasterWindow::api_simulatedMouseEvent is not implemented!");
}

void MasterWindow::api_adaptSize(QSize size)
{
    if (PreviewSize::scaledToWidth(size, previewWidth, fixedSize, scale)) {
        contentView->setFixedSize(fixedSize);
        return;
    }
    contentView->setFixedSize(PreviewSize::DefaultSide, PreviewSize::DefaultSide);
    logMessage(
        LogDebug,
        makeString("MasterWindow::api_adaptSize: size probably wrong, setting to default: size/mySize: ", size.width(),
                   ",", size.height(), " / ", PreviewSize::DefaultSide, ",", PreviewSize::DefaultSide));
}

void MasterWindow::openOnSlave(QUrl url)
{
    // Comparing with lastUrl keeps a repeated signal for the same address from reloading the
    // display.
    if (!sizeSync || url == lastUrl)
        return;
    lastUrl = url;
    BrowserWindowApi* display = WebApi::webapi()->findWindow(QStringLiteral("display"));
    if (!display)
        return;
    if (url.host() == QLatin1String("localhost") && url.port() == WebApi::webapi()->port()) {
        // The display completes a local address with its own side's port.
        QString text = url.path(QUrl::FullyDecoded) + '?' + url.query();
        // completedUrl puts a slash before a path that already has one, so "/a/b.html" comes back
        // as "//a/b.html". Sent like that, QUrl would take "a" for a host name and the address
        // would not be completed.
        if (text.startsWith(QLatin1String("//")))
            text.remove(0, 1);
        display->api_loadUrl(text);
    } else {
        display->api_loadUrl(url.toString());
    }
}

void MasterWindow::scrollSlave(QPointF qPoint)
{
    if (!sizeSync)
        return;
    BrowserWindowApi* display = WebApi::webapi()->findWindow(QStringLiteral("display"));
    if (!display)
        return;
    // x goes with the height and y with the width, as the receiving side reads them.
    const QSizeF contents = contentView->page()->contentsSize();
    // The size is empty until the page has contents; this also keeps the divisions below from
    // dividing by zero.
    if (contents.isEmpty())
        return;
    // Sends fractions instead of pixels, so the two windows may differ in size: y = 500 on
    // contents 1000 wide is sent as 0.5.
    display->api_scroll(QPointF(qPoint.x() / contents.height(), qPoint.y() / contents.width()));
}

void MasterWindow::moveEvent(QMoveEvent* event)
{
    MSWindow::moveEvent(event);
    // Moves made by the program, such as the toolbox's placePreview, are not spontaneous; passing
    // them back would have the two windows move each other in turn.
    if (!event->spontaneous())
        return;
    if (BrowserWindowApi* box = toolbox())
        box->api_move(frameGeometry().x(), frameGeometry().y());
}

void MasterWindow::showEvent(QShowEvent* event)
{
    MSWindow::showEvent(event);
    logMessage(LogDebug, "MasterWindow::showEvent");
    if (BrowserWindowApi* box = toolbox()) {
        box->api_setWindowState(WebApi::Activated, WebApi::Activated);
        // The size carries no information; the call is made for its effect of placing this window.
        box->api_adaptSize(QSize(0, 0));
    }
}

void MasterWindow::changeEvent(QEvent* event)
{
    MSWindow::changeEvent(event);
    // Losing activation raises the same event, and must not bring the toolbox forward.
    if (event->type() != QEvent::ActivationChange || !isActiveWindow())
        return;
    if (BrowserWindowApi* box = toolbox())
        box->api_setWindowState(WebApi::Activated, WebApi::Activated);
}
