/*
 * Shows pages whose script may call into the program and whose functions the program may call.
 * load and showVerifiedPage both make a page with newPage, then syncChannel decides from its URL
 * whether webChannelObject is published. callAPI builds a script, has it run in the GUI thread and
 * blocks its caller until the page's answer, a refusal or releaseAllCalls releases the caller's
 * semaphore. An application-wide event filter turns input on the view's children into signals and,
 * for a mirror, follows the widget that paints the page.
 */
#include "syncview/ContentView.h"

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QOpenGLContext>
#include <QPaintEvent>
#include <QRegularExpression>
#include <QSemaphore>
#include <QThread>
#include <QTimer>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "api/OriginPolicy.h"
#include "base/LogFormat.h"
#include "base/SettingsRegistry.h"
#include "base/Translator.h"
#include "platform/peeruid/LoopbackPeer.h"
#include "syncview/ComboBoxManagerForQalm.h"
#include "syncview/MSWindow.h"
#include "syncview/WebApi.h"
#include "syncview/WebApi4jsLight.h"

namespace {

constexpr int LogWarning = 1;

const char* const bootstrapScriptName = "qwebchannel.js";
const char* const renderWidgetClass = "QtWebEngineCore::RenderWidgetHostViewQtDelegateWidget";
// A paint is copied to the mirror once the compositor has put it on the screen.
constexpr int mirrorRepaintDelayMs = 20;
// Drag distances below this many CSS pixels wait for more movement.
constexpr double minimumDragStep = 2.0;

}  // namespace

// The semaphore starts at zero. The result is written before the release, so a caller that has
// acquired it can read the result without a lock; a release without a written result means an
// empty answer.
struct ContentView::PendingCall {
    QString function;
    QString json;
    QSemaphore done;
    QString result;
};

ContentView::ContentView(QObject* webChannelObject, QWidget* parent)
    : QWebEngineView(parent), webChannelObject(webChannelObject)
{
    // The filter sits on the application, so child widgets the web engine creates later are
    // covered without a filter on each of them.
    qApp->installEventFilter(this);
    setMouseTracking(true);
    if (auto* api = qobject_cast<WebApi4jsLight*>(webChannelObject))
        api->attachView(this);
    // The automatic connection queues the slot when another thread emits. callAPI depends on that:
    // it emits while holding callLock, which the slot takes too, so a direct call would deadlock.
    connect(this, &ContentView::callAPI_event, this, &ContentView::callAPI_slot);
}

ContentView::~ContentView()
{
    qApp->removeEventFilter(this);
    // Threads blocked in callAPI are woken first, because neither their queued slots nor the
    // page's answers can be counted on once the view goes.
    releaseAllCalls();
    if (currentPage) {
        currentPage->triggerAction(QWebEnginePage::Stop);
        setPage(nullptr);
    }
}

void ContentView::prepareApplication()
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // A platform without a display has no OpenGL to draw pages with: the views draw them in
    // software then, unless told otherwise.
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    // The prefix test also matches a platform string that carries options after its name, such as
    // minimal:enable_fonts.
    if ((platform.startsWith("offscreen") || platform.startsWith("minimal")) &&
        qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        qputenv("QT_QUICK_BACKEND", "software");
    if (Platform::PeerUid::ownUid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
}

bool ContentView::canDrawPages()
{
    // A static local runs this probe on the first call only and keeps the answer. Software drawing
    // is accepted without trying a context.
    static const bool can = [] {
        if (qgetenv("QT_QUICK_BACKEND") == "software" || qgetenv("QMLSCENE_DEVICE") == "softwarecontext")
            return true;
        QOpenGLContext probe;
        // Sharing with the global context tests what page drawing relies on, not merely that some
        // context can be created.
        probe.setShareContext(QOpenGLContext::globalShareContext());
        if (probe.create())
            return true;
        logFormat(QtCriticalMsg, "ContentView: no OpenGL context on this platform (%s): web pages cannot be shown",
                  qUtf8Printable(QGuiApplication::platformName()));
        return false;
    }();
    return can;
}

void ContentView::prepareProfile()
{
    QWebEngineProfile* profile = QWebEngineProfile::defaultProfile();
    profile->setHttpAcceptLanguage(defaultGuiLanguageCode());
    // All views use the default profile and this runs for every new page, so the lookup by name
    // keeps a second copy of the script out. If the resource cannot be opened nothing is inserted,
    // and the next page tries again.
    if (profile->scripts()->findScript(bootstrapScriptName).isNull()) {
        QFile client(":/qtwebchannel/qwebchannel.js");
        if (client.open(QIODevice::ReadOnly)) {
            QString source = QString::fromUtf8(client.readAll());
            // Declared outside the condition below, so that a page without the API reads undefined
            // instead of raising a ReferenceError.
            source += "\nvar sQalmapi;";
            // A page shown without the API (or one that lost it to a later page) has no transport:
            // it binds nothing, and neither throws nor skips the lines after the binding.
            source +=
                "\nif (typeof qt !== 'undefined' && qt.webChannelTransport)"
                "\n  new QWebChannel(qt.webChannelTransport, function(channel) {     sQalmapi = "
                "channel.objects.webapi;});";
            source += "\nwindow.ondragstart = function() { return false; } ;";
            source += "\nwindow.ondrop = function() { return false; } ;";
            QWebEngineScript script;
            script.setName(bootstrapScriptName);
            script.setSourceCode(source);
            // The main world is the one the page's own scripts run in, so they can see sQalmapi.
            // newPage sets the channel on the same world; in a different one the script would find
            // no transport.
            script.setWorldId(QWebEngineScript::MainWorld);
            script.setInjectionPoint(QWebEngineScript::DocumentCreation);
            script.setRunsOnSubFrames(false);
            profile->scripts()->insert(script);
        }
    }
    QWebEngineSettings* settings = profile->settings();
    for (const QWebEngineSettings::WebAttribute attribute :
         {QWebEngineSettings::JavascriptEnabled, QWebEngineSettings::LocalStorageEnabled,
          QWebEngineSettings::LocalContentCanAccessRemoteUrls, QWebEngineSettings::LocalContentCanAccessFileUrls,
          QWebEngineSettings::ScrollAnimatorEnabled, QWebEngineSettings::PluginsEnabled,
          QWebEngineSettings::FullScreenSupportEnabled, QWebEngineSettings::WebGLEnabled,
          QWebEngineSettings::Accelerated2dCanvasEnabled})
        settings->setAttribute(attribute, true);
}

void ContentView::load(const QUrl& url)
{
    newPage();
    currentPage->load(url);
    // Runs after load, when requestedUrl is already known. pageMayUseApi falls back on it while
    // url is empty, so a permitted page can have the object before its script connects to the
    // channel.
    syncChannel();
}

void ContentView::showVerifiedPage(const QUrl& url, const QByteArray& content)
{
    // The mark must be in the list before syncChannel asks about this URL.
    trustVerifiedPage(url);
    newPage();
    currentPage->setContent(content, QStringLiteral("text/html"), url);
    syncChannel();
}

void ContentView::newPage()
{
    prepareProfile();
    // An earlier page stays a child of the view but loses the channel: hidden pages still run
    // script and must not keep driving the windows.
    if (currentPage && currentPage->webChannel()) {
        // The object is withdrawn while the old channel is still attached. The two members are
        // then reset, because they describe the current page only.
        if (objectPublished)
            channel->deregisterObject(webChannelObject);
        currentPage->setWebChannel(nullptr);
    }
    channel = nullptr;
    objectPublished = false;
    currentPage = new QWebEnginePage(QWebEngineProfile::defaultProfile(), this);
    setPage(currentPage);
    if (webChannelObject) {
        // The channel is a child of its page and is deleted with it.
        channel = new QWebChannel(currentPage);
        currentPage->setWebChannel(channel, QWebEngineScript::MainWorld);
        // The lambda keeps the page it was made for, so a late URL change in an earlier page does
        // not alter what the current page is offered.
        connect(currentPage, &QWebEnginePage::urlChanged, this, [this, page = currentPage] {
            if (page == currentPage)
                syncChannel();
        });
    }
}

// Compares what the URL permits with what is published and acts only on a difference, so it can be
// called after any load or URL change without registering the object twice.
void ContentView::syncChannel()
{
    if (!channel)
        return;
    const bool allowed = pageMayUseApi();
    if (allowed && !objectPublished) {
        channel->registerObject("webapi", webChannelObject);
        objectPublished = true;
    } else if (!allowed && objectPublished) {
        channel->deregisterObject(webChannelObject);
        objectPublished = false;
    }
}

void ContentView::trustVerifiedPage(const QUrl& url)
{
    // Fragments are dropped here and in the lookup. Marking page.html#a therefore also covers
    // page.html#b, but not page.html?x=1.
    verifiedPages.append(url.adjusted(QUrl::RemoveFragment));
}

bool ContentView::pageMayUseApi() const
{
    // Before the first load, or when another page was set on the view directly, there is no page
    // of newPage on show and the answer is no.
    if (!currentPage || page() != currentPage)
        return false;
    // While a load is starting the page's URL is still empty: the requested one counts.
    const QUrl url = currentPage->url().isEmpty() ? currentPage->requestedUrl() : currentPage->url();
    return apiAllowedFor(url, verifiedPages);
}

bool ContentView::apiAllowedFor(const QUrl& url, const QList<QUrl>& verifiedPages)
{
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == "qrc")
        return true;
    if (verifiedPages.contains(url.adjusted(QUrl::RemoveFragment)))
        return true;
    if (scheme != "https" && scheme != "http")
        return false;
    const int port = WebApi::port();
    // The port must be written in the URL. With WebApi::port() at 8443, https to localhost:8443 is
    // accepted here, while localhost without a port yields -1 and goes on to the origin list. The
    // test for a positive port keeps an unset one from matching.
    if (scheme == "https" && url.host().toLower() == "localhost" && port > 0 && url.port(-1) == port)
        return true;
    // Only origins an administrator named: the loopback default of the request router would
    // let any local program's page drive the windows.
    const QString origin = OriginPolicy::normalize(
        url.toString(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo));
    const OriginPolicy policy(Setting::read(Setting::allowedOrigins));
    // An empty normalized origin is refused before the lookup, so it cannot match an empty entry
    // in the list.
    return !origin.isEmpty() && policy.allowedOrigins().contains(origin);
}

QString ContentView::callScript(const QString& function, const QString& json)
{
    // The name goes into the script unquoted, so each part between dots must be a plain
    // identifier: app.view_1.show passes, while app..show, 1a and a() are refused.
    static const QRegularExpression dottedName(
        QStringLiteral("^[A-Za-z_$][A-Za-z0-9_$]*(\\.[A-Za-z_$][A-Za-z0-9_$]*)*$"));
    if (!dottedName.match(function).hasMatch())
        return QString();
    // The text goes in as one string literal, whatever quotes or line ends it holds.
    const QByteArray array = QJsonDocument(QJsonArray{json}).toJson(QJsonDocument::Compact);
    // Cuts off the array's brackets and keeps the quotes. The text a"b is serialized as ["a\"b"],
    // which leaves "a\"b" as the argument.
    const QString literal = QString::fromUtf8(array.mid(1, array.size() - 2));
    return function + "(" + literal + ");";
}

QString ContentView::callAPI(const QString& function, const QString& json)
{
    auto call = std::make_shared<PendingCall>();
    call->function = function;
    call->json = json;
    // In the GUI thread the call skips the queue and runs at once. Blocking on the semaphore here
    // would stop the very loop that delivers the answer.
    if (QThread::currentThread() == thread()) {
        // The page answers through this thread's event loop: wait in a nested one.
        runCall(function, json, call);
        // Each pass sleeps until events arrive and then handles them, so other input, timers and
        // even further callAPI calls can run before this one returns.
        while (!call->done.tryAcquire())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        return call->result;
    }
    {
        // Queued in the same order as their events, so that each slot run takes its own caller.
        QMutexLocker guard(&callLock);
        // Checked under the lock that releaseAllCalls holds while setting it: a call is either
        // queued in time to be released there or turned away here.
        if (closing)
            return QString();
        queuedCalls.push_back(call);
        emit callAPI_event(function, json);
    }
    // The wait happens outside the lock, since the slot needs the lock to take the call from the
    // queue.
    call->done.acquire();
    return call->result;
}

void ContentView::callAPI_slot(QString function, QString JSON)
{
    std::shared_ptr<PendingCall> call;
    {
        QMutexLocker guard(&callLock);
        // An event emitted by something other than callAPI has no entry of its own. If the front
        // entry differs, call stays null and the script runs with nobody waiting for it.
        if (!queuedCalls.empty() && queuedCalls.front()->function == function && queuedCalls.front()->json == JSON) {
            call = queuedCalls.front();
            queuedCalls.pop_front();
        }
    }
    // Called after the lock is dropped, because runCall takes the same non-recursive mutex.
    runCall(function, JSON, call);
}

void ContentView::runCall(const QString& function, const QString& json, const std::shared_ptr<PendingCall>& call)
{
    const QString script = callScript(function, json);
    if (script.isEmpty() || !currentPage) {
        if (script.isEmpty())
            logMessage(LogWarning, makeString("ContentView::callAPI: refused function name \"",
                                              escapeForLog(function.left(80)).toStdString(), "\""));
        // A refused name or a view without a loaded page still has to wake the caller, who then
        // gets an empty result.
        if (call)
            call->done.release();
        return;
    }
    if (!call) {
        currentPage->runJavaScript(script);
        return;
    }
    {
        QMutexLocker guard(&callLock);
        // The result callback does not remove its entry, so entries whose callers have returned
        // are cleared out here before the new one is added.
        runningCalls.erase(std::remove_if(runningCalls.begin(), runningCalls.end(),
                                          [](const std::weak_ptr<PendingCall>& c) { return c.expired(); }),
                           runningCalls.end());
        runningCalls.push_back(call);
    }
    // The callback holds only a weak reference, and the waiting caller owns the call. If that
    // caller is gone when the answer comes, the answer is dropped.
    std::weak_ptr<PendingCall> waiting = call;
    currentPage->runJavaScript(script, [waiting](const QVariant& result) {
        if (const std::shared_ptr<PendingCall> call = waiting.lock()) {
            // A count above zero means releaseAllCalls has already woken the caller, who may be
            // reading the result, so it is neither overwritten nor released again.
            if (call->done.available() == 0) {
                call->result = result.toString();
                call->done.release();
            }
        }
    });
}

void ContentView::releaseAllCalls()
{
    // Callers still in the queue and callers whose script is running both wake with whatever
    // result they have, which is empty when no answer came. closing is not reset, so later calls
    // from other threads return at once.
    QMutexLocker guard(&callLock);
    closing = true;
    for (const std::shared_ptr<PendingCall>& call : queuedCalls)
        call->done.release();
    queuedCalls.clear();
    for (const std::weak_ptr<PendingCall>& weak : runningCalls)
        if (const std::shared_ptr<PendingCall> call = weak.lock())
            if (call->done.available() == 0)
                call->done.release();
    runningCalls.clear();
}

// Adds the distance to what earlier drags left over and scrolls by whole pixels only. A drag of
// 1.5 stays below 2 and is kept; a further 1.2 makes 2.7, which scrolls 2 and leaves 0.7. Negative
// sums round towards zero too: -2.7 scrolls -2 and leaves -0.7.
void ContentView::drag(double dx, double dy)
{
    const double x = dragRemainderX + dx;
    const double y = dragRemainderY + dy;
    const auto step = [](double value) {
        if (value >= minimumDragStep)
            return std::floor(value);
        if (value <= -minimumDragStep)
            return std::ceil(value);
        return 0.0;
    };
    const double stepX = step(x);
    const double stepY = step(y);
    dragRemainderX = x - stepX;
    dragRemainderY = y - stepY;
    // Both steps are whole numbers, so this is a test for zero that saves running a script without
    // effect.
    if (std::fabs(stepX) < 1e-12 && std::fabs(stepY) < 1e-12)
        return;
    // A page with a viewerContainer element scrolls inside that element, so the window is scrolled
    // only when there is none. Each arg call fills both places of its number.
    page()->runJavaScript(QString("var vC = document.getElementById('viewerContainer');if (!vC) "
                                  "{window.scrollBy(%1,%2);} else {vC.scrollTop += %2;vC.scrollLeft += %1;}")
                              .arg(qint64(stepX))
                              .arg(qint64(stepY)));
}

void ContentView::scrollTo(double fx, double fy)
{
    page()->runJavaScript(QString("window.scrollTo(%1*document.body.clientHeight, %2*document.body.clientWidth);")
                              .arg(fx, 0, 'g')
                              .arg(fy, 0, 'g'));
}

// Returning true swallows an event, and false lets it reach its target. Render-widget tracking
// comes before the test for children, and the input signals come after it.
bool ContentView::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    // A new render widget is only a candidate here. Whether it belongs to the page or to a pop-up
    // is settled when it is shown.
    if (type == QEvent::ChildAdded && watched == this && trackRenderWidgets) {
        QObject* child = static_cast<QChildEvent*>(event)->child();
        if (child && qstrcmp(child->metaObject()->className(), renderWidgetClass) == 0) {
            renderWidgets.append(child);
            child->installEventFilter(this);
        }
    }
    const int known = renderWidgets.lastIndexOf(watched);
    if (known >= 0 && type == QEvent::Show) {
        // A pop-up of the page (a drop-down list) is a render widget of its own, not the page's.
        if (ComboBoxManagerForQalm::isPopup(qobject_cast<QWidget*>(watched)))
            watched->removeEventFilter(this);
        else
            renderWidget = watched;
        // Drops the shown widget and every older candidate. With A, B and C waiting, showing B
        // leaves only C.
        renderWidgets.erase(renderWidgets.begin(), renderWidgets.begin() + known + 1);
    } else if (watched == renderWidget && renderWidget && type == QEvent::Paint) {
        // The render widget paints itself; the mirror copies the result once it is on the screen.
        const QRect painted = static_cast<QPaintEvent*>(event)->rect();
        // The rectangle is copied because the event is gone when the timer fires. The timer is
        // tied to this view, and the mirror is checked again then, as either may have disappeared.
        QTimer::singleShot(mirrorRepaintDelayMs, this, [this, painted] {
            if (mirrorWindow)
                QMetaObject::invokeMethod(mirrorWindow, "repaint", Q_ARG(QRect, painted));
        });
        return false;
    }
    // Child events are passed on whatever object they come from, so this has to precede the test
    // for the view's own children.
    if (type == QEvent::ChildAdded || type == QEvent::ChildRemoved)
        ComboBoxManagerForQalm::instance()->childEvent(event);
    // The filter sees every object's events, some of them from library classes this program
    // knows nothing of, or objects half destroyed: look them up among our children, never ask them.
    if (!children().contains(watched))
        return false;
    switch (type) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
            // A pop-up gets the event first. If it takes it, the event goes no further and is not
            // reported as a signal.
            if (isDisplayView() &&
                ComboBoxManagerForQalm::instance()->handleMouseEvent(static_cast<QMouseEvent*>(event)))
                return true;
            // Spontaneous events come from the window system; events sent by the program itself
            // are not spontaneous.
            if (event->spontaneous())
                emit mouseEvent(static_cast<QMouseEvent*>(event));
            break;
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::DragLeave:
        case QEvent::Drop:
        case QEvent::DragResponse:
            // Swallowed before the child widget sees them. The empty drag handlers at the end do
            // the same for the view itself.
            return true;
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
            if (event->spontaneous())
                emit keyEvent(static_cast<QKeyEvent*>(event));
            break;
        case QEvent::Resize:
            event->accept();
            if (event->spontaneous()) {
                logDebugFormat("Emiting resizeEvent");
                emit resizeEvent();
            }
            break;
        case QEvent::Wheel:
            // wheelEvent is declared among the signals, so this call emits it.
            if (event->spontaneous())
                wheelEvent(static_cast<QWheelEvent*>(event));
            break;
        default:
            break;
    }
    return false;
}

void ContentView::followCurrentRenderWidget()
{
    // The focus proxy is the widget the page is shown in. It is asked for directly because a
    // widget added before tracking was switched on never entered renderWidgets.
    QWidget* current = focusProxy();
    if (!trackRenderWidgets || !current || current == renderWidget ||
        qstrcmp(current->metaObject()->className(), renderWidgetClass) != 0)
        return;
    renderWidget = current;
    current->installEventFilter(this);
}

bool ContentView::isDisplayView() const
{
    // Tested first, so ordinary mouse moves cost no window lookup while nothing is mirrored.
    if (!ComboBoxManagerForQalm::instance()->hasMirrors())
        return false;
    const auto* display = dynamic_cast<MSWindow*>(WebApi::webapi()->findWindow(QStringLiteral("display")));
    return display && display->view() == this;
}

void ContentView::resizeEvent(QResizeEvent*)
{
    // Emits the signal without an argument, which overloads this handler's name.
    emit resizeEvent();
}

void ContentView::dragEnterEvent(QDragEnterEvent*) {}

void ContentView::dragMoveEvent(QDragMoveEvent*) {}

void ContentView::dragLeaveEvent(QDragLeaveEvent*) {}

void ContentView::dropEvent(QDropEvent*) {}
