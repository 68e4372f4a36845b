/*
 * Keeps the preview, display, toolbox and placeholder windows in step with the session mode and
 * the split mode, and carries out what pages and the other side ask of them. Each slot is empty or
 * holds a local window or a proxy for a window on the other side, and callers use both kinds
 * through the same interface. Packets from the other side reach handleEvent through the
 * dispatcher; forwarded HTTP requests go on from there to a queue with its own thread, and their
 * answers return through reply. Questions in the other direction use the dispatcher's sendSync,
 * which holds the caller until it ends. Slots belong to the GUI thread, and code that changes one
 * has to call noteLocalRoles afterwards, because the dispatcher's window lookup reads that mask
 * and not the slots.
 */
#include "syncview/WebApi.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonObject>
#include <QMutex>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QSurfaceFormat>
#include <QThread>
#include <QTimer>
#include <QUuid>
#include <QWebEngineProfile>
#include <QWidget>

#include "api/PublishedFileRegistry.h"
#include "api/RequestMapper.h"
#include "api/ServiceHooks.h"
#include "base/LogFormat.h"
#include "channels/PayloadStreamer.h"
#include "httpserver/HttpListener.h"
#include "syncview/ConsoleWindow.h"
#include "syncview/ContentView.h"
#include "syncview/DisplayManger.h"
#include "syncview/ForwardedRequest.h"
#include "syncview/ForwardedRequestQueue.h"
#include "syncview/PageFiles.h"
#include "syncview/PayloadReader.h"
#include "syncview/ProxyWindow.h"
#include "syncview/SyncViewDispatcher.h"
#include "syncview/SyncViewPacket.h"
#include "syncview/SyncWindowFactory.h"
#include "viewer/LectornModule.h"

namespace {

// Forwarded requests that may wait behind the one that runs; more are answered busy at once.
constexpr std::size_t maxWaitingForwardedRequests = 8;

// Where the web engine keeps its disk cache below a profile's cache path.
const QLatin1String diskCacheFolder("/Cache");

// Removes the disk cache below cachePath that an earlier run left. Only a real folder goes,
// with its contents (links in it are removed, not followed); a link of that name is left alone.
void removeOldDiskCache(const QString& cachePath)
{
    // With an empty path the folder below would become "/Cache", a folder at the root of the file
    // system that has nothing to do with the profile.
    if (cachePath.isEmpty())
        return;
    const QString folder = cachePath + diskCacheFolder;
    const QFileInfo info(folder);
    if (info.isSymLink() || !info.isDir())
        return;
    // removeRecursively goes on after an entry it cannot delete and then returns false, so a
    // failure can still mean that part of the cache is gone.
    if (QDir(folder).removeRecursively())
        logFormat(QtInfoMsg, "WebApi: removed the web engine's old disk cache %s", qUtf8Printable(folder));
    else
        logFormat(QtWarningMsg, "WebApi: cannot remove all of the web engine's old disk cache %s",
                  qUtf8Printable(folder));
}

constexpr int LogInformation = 0;
constexpr int LogWarning = 1;
constexpr int LogCritical = 2;
constexpr int LogDebug = 3;

// Bits of the alpha channel of every window surface.
constexpr int kSurfaceAlphaBits = 8;

// A mode change that comes while one is being arranged waits this long.
constexpr int ReentryDelayMs = 10;

// Guards the pointer below, not the object behind it: callers go on using the instance after the
// lock is released.
QMutex g_lock;
WebApi* g_instance = nullptr;
// Arrangements running now (a window constructor may run a nested event loop).
int g_changeModeDepth = 0;

std::string sessionModeName(int mode)
{
    switch (mode) {
        case serverapi::DesktopMode:
            return "DesktopMode";
        case serverapi::ServerMode:
            return "ServerMode";
        case serverapi::ClientMode:
            return "ClientMode";
        default:
            return makeString("Unknown SessionMode: ", mode);
    }
}

std::string text(const QString& value)
{
    return escapeForLog(value.toStdString());
}

const char* boolText(bool value)
{
    return value ? "true" : "false";
}

// A packet that takes over `payload` (large bodies are not copied once more).
DataPacket packetOf(std::uint16_t type, std::uint32_t id, std::vector<std::uint8_t>&& payload)
{
    DataPacket packet;
    packet.uType = type;
    packet.uId = id;
    packet.payload = std::move(payload);
    // The length comes from packet.payload because the parameter has already been moved from on
    // the line before.
    packet.uLen = static_cast<std::uint32_t>(packet.payload.size());
    return packet;
}

DataPacket webApiPacket(std::uint16_t type, const PayloadStreamer& payload)
{
    DataPacket packet(type, payload.payload());
    packet.uId = SYNCVIEW_WEBAPI;
    return packet;
}

// The URL path of a file published by the other side: the form PublishedFileRegistry gives
// (a slash, 35 characters of a UUID, a dot and the file's suffix), so that the other side can
// never take over the path of a route.
bool isPublishedPath(const QString& urlPath)
{
    // A slash, 35 lower-case hex digits or dashes, a dot and up to 64 suffix characters must fill
    // the whole path. A path like "/api/sign" fails at the 35 characters; a file without a suffix
    // still needs the dot. The expression is static, so it is compiled once.
    static const QRegularExpression form(QStringLiteral("^/[0-9a-f-]{35}\\.[A-Za-z0-9._-]{0,64}$"));
    return form.match(urlPath).hasMatch();
}

QString temporaryFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::TempLocation);
}

bool onGuiThread(const QObject* object)
{
    // Compares with the thread the object lives in, which is the GUI thread once webapi() or
    // changeMode() has moved the object there.
    return QThread::currentThread() == object->thread();
}

}  // namespace

WebApi::WebApi() : dispatcher(std::make_unique<SyncViewDispatcher>())
{
    // The pages' transparent parts stay transparent in the windows' surfaces.
    QSurfaceFormat format;
    format.setAlphaBufferSize(kSurfaceAlphaBits);
    // The default format applies to surfaces created after this call, so it has to be set before
    // the first window is made.
    QSurfaceFormat::setDefaultFormat(format);
    DisplayManger::slaveWindowDisplayManger();
    connect(dispatcher.get(), &SyncViewDispatcher::webapiEvent, this, &WebApi::handleEvent);
    // The emitter waits until the slot has run, which is what lets the slot write its answer
    // through a reference. Emitting this signal from the object's own thread would deadlock.
    connect(this, &WebApi::setMouseSimulatorSignal, this, &WebApi::setMouseSimulatorSlot, Qt::BlockingQueuedConnection);
    connect(this, &WebApi::loadDefaultToolboxContent_signal, this, &WebApi::loadDefaultToolboxContent_slot);
    qRegisterMetaType<serverapi::SessionMode>("SessionMode");
    // The lookup has to be installed before start(). It reads the mask that noteLocalRoles stores;
    // ids below 101 are turned away first, because the unsigned subtraction would wrap around for
    // them.
    dispatcher->setWindowLookup([this](std::uint32_t windowId) {
        return windowId >= SYNCVIEW_MASTER && (localRoles.load() >> (windowId - SYNCVIEW_MASTER) & 1u) != 0;
    });
    dispatcher->start();
}

void WebApi::prepareWebProfile()
{
    // Without a GUI application there is no web engine to prepare, so the default profile is not
    // even asked for.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return;
    // Pages come fresh from the local service every time: nothing of an earlier run is kept, and
    // nothing of this one goes to disk. A disk cache that an earlier version kept is removed
    // before the engine could open it, at the engine's default place and at ours; Qt 5.15's own
    // clearHttpCache leaves work behind that crashes the program when it ends.
    QWebEngineProfile* profile = QWebEngineProfile::defaultProfile();
    const QString cachePath = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    // Both paths may name the same folder; the second pass then finds it gone and returns at the
    // isDir test.
    for (const QString& earlier : {profile->cachePath(), cachePath})
        removeOldDiskCache(earlier);
    profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    profile->setCachePath(cachePath);
    profile->clearAllVisitedLinks();
    logFormat(QtInfoMsg, "WebApi: web profile prepared: cache in memory, cache path %s", qUtf8Printable(cachePath));
}

WebApi::~WebApi()
{
    // The request threads' answers go through the dispatcher, which goes below.
    if (forwardedQueue)
        forwardedQueue->stop();
    // The windows go before the dispatcher stops, because createLocal and newProxy gave each of
    // them a reference to it.
    destroySlot(previewWindow);
    destroySlot(displayWindow);
    destroySlot(toolboxWindow);
    destroySlot(fakeMasterWindow);
    consoleWindow.reset();
    dispatcher->stop();
}

WebApi* WebApi::webapi()
{
    QMutexLocker guard(&g_lock);
    if (!g_instance) {
        g_instance = new WebApi;
        QCoreApplication* app = QCoreApplication::instance();
        // An instance first asked for on a request thread would belong to that thread, and its
        // queued slots would wait for an event loop there. The move works at this point because an
        // object can only be moved away by the thread it lives in, which is the current one right
        // after new.
        if (app && g_instance->thread() != app->thread()) {
            logFormat(QtCriticalMsg, "WebApi::webapi was created in not GUI thread. Moving to GUI thread.");
            g_instance->moveToThread(app->thread());
        }
    }
    return g_instance;
}

WebApi* WebApi::existing()
{
    // Unlike webapi() this makes no instance: the result is null before the first webapi() call
    // and after destroyInstance().
    QMutexLocker guard(&g_lock);
    return g_instance;
}

void WebApi::destroyInstance()
{
    // A forwarded request still running ends first, while the object is whole and still the
    // instance: the thread's events are served meanwhile, and they may ask for it.
    if (WebApi* web = existing()) {
        // The queue is stopped without g_lock held: the mutex is not recursive, so an event served
        // during the wait that calls webapi() or existing() would otherwise block for ever.
        if (web->forwardedQueue)
            web->forwardedQueue->stop();
    }
    QMutexLocker guard(&g_lock);
    if (!g_instance)
        return;
    // The object lives on until its thread gets back to its event loop. Cutting the connections
    // now keeps packets and its own signals from reaching it in that time, when existing() already
    // returns null.
    disconnect(g_instance->dispatcher.get(), &SyncViewDispatcher::webapiEvent, g_instance, &WebApi::handleEvent);
    g_instance->disconnect(g_instance);
    g_instance->deleteLater();
    g_instance = nullptr;
}

void WebApi::noteLocalRoles()
{
    // The bit number is the window id minus 101: preview is bit 0, display bit 1, toolbox bit 3.
    // With a local display, a local toolbox and a proxy as preview the mask is 2 + 8 = 10. Empty
    // slots and proxies add nothing.
    const auto bit = [](BrowserWindowApi* window, std::uint32_t windowId) {
        return window && window->api_isLocal() ? 1u << (windowId - SYNCVIEW_MASTER) : 0u;
    };
    localRoles = bit(previewWindow, SYNCVIEW_MASTER) | bit(displayWindow, SYNCVIEW_SLAVE) |
                 bit(toolboxWindow, SYNCVIEW_MAINWINDOW);
}

void WebApi::setWindowFactory(std::unique_ptr<SyncWindowFactory> windowFactory)
{
    // Installing a factory opens no window by itself; roles are filled by the next changeModeSlot
    // or openWindow that finds them empty.
    factory = std::move(windowFactory);
}

void WebApi::setTrayDisabledHook(std::function<void(bool)> hook)
{
    trayDisabled = std::move(hook);
}

void WebApi::setDispatcherConnected(bool connected)
{
    dispatcher->setConnected(connected);
}

void WebApi::unlockAllResponses()
{
    dispatcher->unlockAllResponses();
}

// ---- Questions to the other side

QString WebApi::getRemoteCapabilities()
{
    PayloadStreamer out;
    out.stream() << "CAPS";
    DataPacket packet = webApiPacket(SYNCVIEW_CMD_GET_CAPS, out);
    DataPacket answer;
    // No answer and an answer of the wrong type look the same to the caller: a null string.
    if (!dispatcher->sendSync(packet, answer, false) || answer.uType != SYNCVIEW_CMD_CAPS)
        return QString();
    PayloadStreamer in(answer);
    return PayloadReader(in.stream()).readString();
}

int WebApi::getRemoteVarnookMode()
{
    PayloadStreamer out;
    out.stream() << true;
    DataPacket packet = webApiPacket(SYNCVIEW_CMD_GET_VARNOOK_MODE, out);
    DataPacket answer;
    if (!dispatcher->sendSync(packet, answer, false) || answer.uType != SYNCVIEW_CMD_VARNOOK_MODE)
        return serverapi::AUTO;
    PayloadStreamer in(answer);
    PayloadReader reader(in.stream());
    const int mode = reader.readInt32();
    // A payload that ends early also reads as 0, so ok() is what tells a mode 0 that was really
    // sent from a missing one.
    return reader.ok() ? mode : int(serverapi::AUTO);
}

WebReply WebApi::forwardHttpRequest(const WebRequest& request)
{
    DataPacket packet = packetOf(SYNCVIEW_CMD_HTTP_REQUEST, SYNCVIEW_WEBAPI, ForwardedRequest::payloadOf(request));
    // Measured before sending, so that an oversized request gets its own reply and is not mistaken
    // for the lost connection that a failed sendSync stands for below.
    if (!dispatcher->fits(packet.payload.size())) {
        logMessage(LogCritical, makeString("WebApi::forwardHttpRequest: the request (", packet.payload.size(),
                                           " bytes) is too large to send to the other side"));
        return ForwardedRequest::tooLarge();
    }
    // The other side captures for as long as its user takes (a long document read on a pad
    // before signing takes minutes): the wait ends with the answer, or when the session goes.
    DataPacket answer;
    if (!dispatcher->sendSync(packet, answer, true))
        return ForwardedRequest::clientDisconnected();
    if (answer.uType != SYNCVIEW_CMD_HTTP_RESPONSE) {
        // An answer of another kind carries no response: the reply stays as it was made.
        logMessage(LogCritical, makeString("WebApi::forwardHttpRequest: unexpected reply type ", answer.uType));
        return WebReply();
    }
    return ForwardedRequest::replyOf(answer);
}

void WebApi::sendBringLectornOnTop()
{
    PayloadStreamer out;
    out.stream() << true;
    logDebugFormat("Will send signal to client to bring Lectorn on top");
    dispatcher->send(webApiPacket(SYNCVIEW_CMD_BRING_LECTORN_ON_TOP, out));
}

void WebApi::sendFakeMasterSize(QSize size)
{
    PayloadStreamer out;
    // The SYNCVIEW_CMD_FAKE_MASTER_SIZE case of handleEvent reads width and then height. The
    // packet goes one way, so the sender does not learn whether a placeholder was there to resize.
    out.stream() << qint32(size.width()) << qint32(size.height());
    logDebugFormat("Setting FakeMasterWindow size from local side to server side");
    dispatcher->send(webApiPacket(SYNCVIEW_CMD_FAKE_MASTER_SIZE, out));
}

// ---- Packets from the other side

void WebApi::reply(const DataPacket& request, std::uint16_t type, std::vector<std::uint8_t> payload,
                   std::vector<std::uint8_t> refusal)
{
    DataPacket answer = packetOf(type, SYNCVIEW_RESPONSE, std::move(payload));
    answer.uRemoteId = request.uRemoteId;
    if (dispatcher->send(std::move(answer)))
        return;
    // The other side waits for this answer: it hears at once that none comes, and why.
    logMessage(LogCritical, makeString("WebApi: the answer of type ", type, " to request ", request.uRemoteId,
                                       " is too large to send; a refusal goes instead"));
    // The first packet was handed over to send, so the refusal is built as a new one. It keeps the
    // type and the uRemoteId, because the waiting call matches its answer by the number and then
    // checks the type.
    DataPacket refused = packetOf(type, SYNCVIEW_RESPONSE, std::move(refusal));
    refused.uRemoteId = request.uRemoteId;
    if (!dispatcher->send(std::move(refused)))
        logMessage(LogCritical, makeString("WebApi: not even the refusal of request ", request.uRemoteId,
                                           " can be sent; the other side waits until the session ends"));
}

void WebApi::handleEvent(DataPacket p)
{
    // One reader serves the cases that take their fields here; receivePublishedFile makes its own
    // over the same packet.
    PayloadStreamer in(p);
    PayloadReader reader(in.stream());
    switch (p.uType) {
        case SYNCVIEW_CMD_PUBLISH_FILE_CONTENT:
            receivePublishedFile(p);
            break;
        case SYNCVIEW_CMD_HTTP_REQUEST:
            // The packet moves on to the queue, so neither p nor the reader over it may be used
            // after this line.
            queueForwardedRequest(std::move(p));
            break;
        case SYNCVIEW_CMD_REMOTE_WINDOW_CONTROL: {
            const QString name = reader.readString();
            const bool open = reader.readBool();
            // The second argument is true because the request came from the other side: without
            // it, openWindow and closeWindow could send a window request of their own back to the
            // side that is waiting for this answer.
            if (open)
                openWindow(name, true);
            else
                closeWindow(name, true);
            PayloadStreamer out;
            // The answer says that the request was handled, not that a window was opened or
            // closed.
            out.stream() << true;
            reply(p, SYNCVIEW_CMD_REMOTE_WINDOW_CONTROL_RESULT, out.payload());
            break;
        }
        case SYNCVIEW_CMD_BRING_LECTORN_ON_TOP:
            logDebugFormat("Will emit signal to bring Lectorn on top");
            emit bringLectornOnTop_signal();
            break;
        case SYNCVIEW_CMD_GET_VARNOOK_MODE: {
            PayloadStreamer out;
            out.stream() << qint32(serverapi::instance().ZENTRELMODE);
            reply(p, SYNCVIEW_CMD_VARNOOK_MODE, out.payload());
            break;
        }
        case SYNCVIEW_CMD_FAKE_MASTER_SIZE: {
            const int width = reader.readInt32();
            const int height = reader.readInt32();
            // A shortened packet would read as width or height 0 and collapse the placeholder, so
            // it is ignored.
            if (fakeMasterWindow && reader.ok())
                fakeMasterWindow->api_adaptSize(QSize(width, height));
            break;
        }
        case SYNCVIEW_CMD_GET_CAPS: {
            const ServiceHooks& hooks = ServiceHooks::installed();
            // An installed pdfTools hook decides alone; the viewer module is asked only when there
            // is none.
            const bool rawPdf = hooks.pdfTools ? hooks.pdfTools() : lectornHasPdfTools();
            PayloadStreamer out;
            out.stream() << (rawPdf ? QStringLiteral("RAW_PDF") : QString(""));
            reply(p, SYNCVIEW_CMD_CAPS, out.payload());
            break;
        }
        default:
            logMessage(LogCritical, makeString("WebApi::handleEvent: Uknown DataPacket header type: ", p.uType));
            break;
    }
}

void WebApi::queueForwardedRequest(DataPacket packet)
{
    // The mapper has to exist before the queue, because executeForwardedRequest dereferences it on
    // the queue's thread. Both are made with the first forwarded request.
    if (!forwardedRequests)
        forwardedRequests = std::make_unique<RequestMapper>(nullptr);
    if (!forwardedQueue)
        forwardedQueue = std::make_unique<ForwardedRequestQueue>(
            [this](const DataPacket& request) { executeForwardedRequest(request); }, maxWaitingForwardedRequests);
    // A peer holds its own service lock while it forwards, so more than a few waiting requests
    // only come from a peer that floods: those are answered busy at once, as a request that
    // finds the service taken is, and cost nothing while they wait.
    std::string why;
    // The packet is still needed after push: the Full and NoThread cases answer with its
    // uRemoteId.
    switch (forwardedQueue->push(packet, &why)) {
        case ForwardedRequestQueue::Push::Queued:
            break;
        case ForwardedRequestQueue::Push::Full:
            logMessage(LogWarning, makeString("WebApi::handleEvent::SYNCVIEW_CMD_HTTP_REQUEST: ",
                                              maxWaitingForwardedRequests, " forwarded requests wait; answered busy"));
            reply(packet, SYNCVIEW_CMD_HTTP_RESPONSE, ForwardedRequest::responsePayloadOf(RequestMapper::busyReply()));
            break;
        case ForwardedRequestQueue::Push::Stopped:
            logMessage(LogWarning, "WebApi::handleEvent::SYNCVIEW_CMD_HTTP_REQUEST: dropped, the program ends");
            break;
        case ForwardedRequestQueue::Push::NoThread: {
            // Answered now: nothing would ever run it, and the other side waits for its answer.
            const std::string text = "The request could not be started: the system gave no thread for it: " + why;
            logMessage(LogCritical, makeString("WebApi::handleEvent::SYNCVIEW_CMD_HTTP_REQUEST: ", text));
            // The failure travels as an ordinary HTTP response with a JSON body, so
            // forwardHttpRequest on the other side unpacks it like any other answer.
            const QJsonObject failure{{"error", -1}, {"errorMessage", QString::fromStdString(text)}};
            reply(packet, SYNCVIEW_CMD_HTTP_RESPONSE,
                  ForwardedRequest::responsePayloadOf(WebReply::json(failure, "application/json")));
            break;
        }
    }
}

void WebApi::executeForwardedRequest(const DataPacket& packet)
{
    // On the queue's thread, one request at a time, while the GUI thread serves the capture's
    // windows.
    logMessage(LogInformation, "WebApi::handleEvent::SYNCVIEW_CMD_HTTP_REQUEST: Executing serialized request.");
    // Apart from the packet, only forwardedRequests and the dispatcher are used from this thread;
    // the window slots must stay out of it.
    std::vector<std::uint8_t> response = ForwardedRequest::execute(packet.payload, *forwardedRequests);
    logMessage(LogInformation,
               makeString("WebApi::handleEvent::SYNCVIEW_CMD_HTTP_REQUEST: Response prepared for serialization: "
                          "remoteId=",
                          packet.uRemoteId, ", type=", packet.uType));
    // The refusal is prepared even when the response fits, because reply moves the response away
    // and needs the substitute at hand if send turns it down.
    reply(packet, SYNCVIEW_CMD_HTTP_RESPONSE, std::move(response),
          ForwardedRequest::responsePayloadOf(ForwardedRequest::responseTooLarge()));
}

// ---- Published files

QString WebApi::publishFile(QString path, int timeout)
{
    const QString file = PageFiles::resolve(path);
    if (file.isEmpty())
        return QString();
    // A display slot that holds a proxy means that the page runs on the other side, which then
    // needs a copy of the file under the same URL path.
    const bool toOtherSide = displayWindow && !displayWindow->api_isLocal();
    // Checked before the file is registered, so that a file too large for the other side is not
    // published on this side alone.
    if (toOtherSide && !otherSideTakes(file, QFileInfo(file).size()))
        return QString();
    // The last argument is false for a file that was already on disk; publishFileContent and
    // receivePublishedFile pass true for the temporary files they write themselves.
    const QString urlPath = publishedFileRegistry.publishFile(file, timeout, false);
    if (toOtherSide && !urlPath.isEmpty())
        sendPublishedFile(file, timeout, urlPath);
    return urlPath;
}

bool WebApi::otherSideTakes(const QString& path, qint64 size) const
{
    // The packet carries the URL path (a UUID in braces and the file's suffix, counted here at
    // its longest), the timeout, the path, the size and the content, texts in UTF-16.
    const qint64 urlPathChars = 40 + QFileInfo(path).fileName().size();
    // Terms in packet order: length and text of the URL path, timeout, length and text of the
    // path, size, length and bytes of the content. For a path of 20 characters with a file name of
    // 8 and 1000 bytes of content, the URL path counts as 48 characters and the sum is 4 + 96 + 4
    // + 4 + 40 + 4 + 4 + 1000 = 1156.
    const qint64 payload = 4 + 2 * urlPathChars + 4 + 4 + 2 * qint64(path.size()) + 4 + 4 + size;
    // The sum is tested for a negative value before the cast, which would turn it into a huge
    // unsigned number.
    if (size <= maxPublishedContent && payload >= 0 && dispatcher->fits(static_cast<std::size_t>(payload)))
        return true;
    logMessage(LogCritical, makeString("WebApi: ", text(path), " (", size,
                                       " bytes) is too large to publish to the other side; not published"));
    return false;
}

void WebApi::unpublishFile(QString path)
{
    publishedFileRegistry.unpublishFile(path);
}

QString WebApi::publishFileContent(QString fileName, QString base64, int timeout)
{
    // Only the name counts: a page cannot choose the folder.
    const QString baseName = QFileInfo(fileName).fileName().section('\\', -1);
    // The UUID in front keeps two files of the same name apart, and the name at the end keeps the
    // suffix.
    const QString path = temporaryFolder() + '/' + QUuid::createUuid().toString() + baseName;
    const QByteArray content = QByteArray::fromBase64(base64.toUtf8());
    const bool toOtherSide = displayWindow && !displayWindow->api_isLocal();
    // The decoded size is checked before the file is created, so a refusal here leaves nothing
    // behind in the temporary folder.
    if (toOtherSide && !otherSideTakes(path, content.size()))
        return QString();
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    file.write(content);
    // Closing writes out what is still buffered, so that the registry and sendPublishedFile, which
    // opens the file again, find the whole content.
    file.close();
    // A refusal (the bounds of what is published at once) has removed the file again.
    const QString urlPath = publishedFileRegistry.publishFile(path, timeout, true);
    if (toOtherSide && !urlPath.isEmpty())
        sendPublishedFile(path, timeout, urlPath);
    return urlPath;
}

void WebApi::sendPublishedFile(const QString& path, int timeout, const QString& urlPath)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    // The file may have grown since it was measured.
    if (file.size() > maxPublishedContent) {
        logMessage(LogWarning, makeString("WebApi::sendPublishedFile: ", text(path), " is too large to send"));
        return;
    }
    const QByteArray content = file.readAll();
    PayloadStreamer out;
    // receivePublishedFile reads these five fields in this order. The byte array carries its own
    // length as well, so the size is sent twice and the receiver can compare the two.
    out.stream() << urlPath << qint32(timeout) << path << qint32(content.size()) << content;
    if (!dispatcher->send(webApiPacket(SYNCVIEW_CMD_PUBLISH_FILE_CONTENT, out)))
        logMessage(LogWarning, makeString("WebApi::sendPublishedFile: ", text(path), " is too large to send"));
}

void WebApi::receivePublishedFile(const DataPacket& packet)
{
    PayloadStreamer in(packet);
    PayloadReader reader(in.stream());
    const QString urlPath = reader.readString();
    const int timeout = reader.readInt32();
    // The sender's path serves only the log; the local copy gets a fresh UUID name in this side's
    // temporary folder.
    const QString senderPath = reader.readString();
    // The URL path is judged before the content is read and before a file is written.
    if (!reader.ok() || !isPublishedPath(urlPath)) {
        logMessage(LogWarning,
                   "WebApi: a published file of the other side with the URL path \"" + text(urlPath) + "\" is dropped");
        return;
    }
    const qint32 size = reader.readInt32();
    const QByteArray content = reader.readByteArray();
    // ok() matters even with the size comparison: a packet that ends before the size would read as
    // size 0 with empty content and pass for an empty file.
    if (!reader.ok() || size < 0 || size > maxPublishedContent || size != content.size()) {
        logMessage(LogWarning, makeString("WebApi: a published file of the other side (", size, " bytes announced, ",
                                          content.size(), " carried) is dropped"));
        return;
    }
    const QString path = temporaryFolder() + '/' + QUuid::createUuid().toString();
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(content);
    file.close();
    // Publishing under the same URL path again replaces the earlier file, which goes; a refusal
    // (the bounds of what is published at once) removes this one.
    if (publishedFileRegistry.add(urlPath, path, timeout, true).isEmpty()) {
        logMessage(LogWarning, "WebApi: a published file of the other side (" + text(senderPath) + ") is dropped");
        return;
    }
    logDebugFormat("WebApi: published file of the other side (%s) registered", text(senderPath).c_str());
}

void WebApi::registerAPIFunction(QString url, QString function)
{
    publishedFileRegistry.registerApiFunction(url, function);
}

void WebApi::unregisterAPIFunction(QString url)
{
    publishedFileRegistry.unregisterApiFunction(url);
}

void WebApi::openConsole(bool show)
{
    // Hiding the console destroys its window, so the next call that shows it starts with a new
    // one. A call with true while it is open loads the page again.
    if (!show) {
        consoleWindow.reset();
        return;
    }
    if (!consoleWindow)
        consoleWindow = std::make_unique<ConsoleWindow>();
    consoleWindow->show();
    consoleWindow->loadUrl(QUrl(QStringLiteral("http://localhost:9000")));
}

int WebApi::port()
{
    return int(HttpListener::currentPort());
}

void WebApi::callToolboxAPI(const QString& function, const QString& argument)
{
    // Called on a request thread; the toolbox lives in the GUI thread.
    if (!onGuiThread(this)) {
        // The lambda holds copies of both strings, since the caller's references may be gone when
        // it runs. The caller does not wait, and the call is dropped if this object is destroyed
        // first.
        QMetaObject::invokeMethod(
            this, [this, function, argument] { callToolboxAPI(function, argument); }, Qt::QueuedConnection);
        return;
    }
    if (toolboxWindow)
        toolboxWindow->api_callAPI(function, argument);
}

// ---- Settings and text files

QString WebApi::getSettings(QString name)
{
    return PageFiles::getSettings(name);
}

QString WebApi::getSetting(QString name, QString section, QString key)
{
    return PageFiles::getSetting(name, section, key);
}

QString WebApi::loadFile(QString path)
{
    return PageFiles::loadFile(path);
}

void WebApi::saveFile(QString path, QString contents)
{
    PageFiles::saveFile(path, contents);
}

// ---- Windows

BrowserWindowApi*& WebApi::findWindow(const QString& windowName)
{
    // The result is a reference to the slot itself, which lets closeWindow empty the member
    // through it.
    if (windowName == QLatin1String("preview"))
        return previewWindow;
    if (windowName == QLatin1String("display"))
        return displayWindow;
    if (windowName == QLatin1String("toolbox"))
        return toolboxWindow;
    logFormat(QtCriticalMsg, "WebApi :: no such window %s", text(windowName).c_str());
    // Unknown names share one spare slot; it is cleared each time, so a value written through an
    // earlier reference cannot come back as a window.
    noWindow = nullptr;
    return noWindow;
}

BrowserWindowApi* WebApi::createLocal(int kind)
{
    if (!factory)
        return nullptr;
    // A web view that cannot draw would end the program: the window is not made, and the role
    // stays empty as it does without a factory.
    if (kind != int(SyncWindowFactory::Kind::FakeMaster) && !ContentView::canDrawPages()) {
        logFormat(QtWarningMsg, "WebApi: window of kind %d not opened: web pages cannot be shown here", kind);
        return nullptr;
    }
    return factory->create(static_cast<SyncWindowFactory::Kind>(kind), *dispatcher, displayWindow);
}

BrowserWindowApi* WebApi::newProxy(std::uint32_t windowId, const QString& name)
{
    // A proxy needs neither the factory nor a drawable web view, so a role filled this way is not
    // left empty as it can be after createLocal.
    return new ProxyWindow(*dispatcher, windowId, name);
}

void WebApi::destroySlot(BrowserWindowApi*& slot)
{
    // The slot is emptied before the window is destroyed, so code that runs during api_destroy
    // finds the role empty and cannot use or destroy the same window again.
    BrowserWindowApi* window = slot;
    slot = nullptr;
    if (window)
        window->api_destroy();
}

void WebApi::dropSlot(BrowserWindowApi*& slot, bool local)
{
    // dropSlot(displayWindow, false) removes a proxy and keeps a local window; with true it is the
    // other way round.
    if (slot && slot->api_isLocal() == local)
        destroySlot(slot);
}

void WebApi::changeMode(serverapi::SessionMode newMode)
{
    // Covers an instance that was made before the application object existed, which webapi() could
    // not move.
    if (QCoreApplication* app = QCoreApplication::instance()) {
        if (thread() != app->thread())
            moveToThread(app->thread());
    }
    // The windows change later, from the event loop of this object's thread; when changeMode
    // returns, the old arrangement still stands.
    QTimer::singleShot(0, this, [this, newMode] { changeModeSlot(newMode); });
}

void WebApi::changeModeSlot(serverapi::SessionMode newMode)
{
    using Kind = SyncWindowFactory::Kind;
    // A change that arrives inside a nested event loop is put off by 10 ms again and again until
    // the outer arrangement has ended. Running it at once would alter slots that the outer call is
    // still filling.
    if (g_changeModeDepth > 0) {
        logDebugFormat("changeModeSlot reentry");
        QTimer::singleShot(ReentryDelayMs, this, [this, newMode] { changeModeSlot(newMode); });
        return;
    }
    // Each way out below this line has to take the count down again, or later mode changes would
    // be postponed without end.
    ++g_changeModeDepth;
    const int split = static_cast<int>(serverapi::instance().getSplitMode());
    // Both values have to be unchanged for an early return, so a new split mode in the same
    // session mode still rearranges the windows.
    if (newMode == lastSessionMode && split == lastSplitMode) {
        --g_changeModeDepth;
        return;
    }
    lastSessionMode = newMode;
    lastSplitMode = split;

    bool trayOff = false;
    BrowserWindowApi* newToolbox = nullptr;
    BrowserWindowApi* newDisplay = nullptr;
    if (split == static_cast<int>(serverapi::SplitMode::None)) {
        logMessage(LogDebug, "ChangeMode to SplitMode::None, SessionMode::" + sessionModeName(newMode));
        if (newMode == serverapi::DesktopMode) {
            // Desktop without split leaves a single local display. One that is already open stays
            // as it is and is not loaded again, because newDisplay is set only for a new window.
            destroySlot(toolboxWindow);
            destroySlot(previewWindow);
            dropSlot(displayWindow, false);
            if (!displayWindow)
                newDisplay = displayWindow = createLocal(int(Kind::Display));
        } else if (newMode == serverapi::ServerMode) {
            // On the server only local windows are dropped, so existing proxies survive. The
            // preview gets no proxy here; openWindow makes it on demand.
            dropSlot(previewWindow, true);
            dropSlot(displayWindow, true);
            if (!fakeMasterWindow)
                fakeMasterWindow = createLocal(int(Kind::FakeMaster));
            if (!displayWindow)
                displayWindow = newProxy(SYNCVIEW_SLAVE, QStringLiteral("display"));
            if (!toolboxWindow)
                newToolbox = toolboxWindow = createLocal(int(Kind::Toolbox));
        } else {
            // The remaining case, the client, keeps only a fresh proxy for the display, and the
            // tray is disabled.
            destroySlot(toolboxWindow);
            destroySlot(previewWindow);
            destroySlot(displayWindow);
            displayWindow = newProxy(SYNCVIEW_SLAVE, QStringLiteral("display"));
            trayOff = true;
        }
    } else {
        logMessage(LogDebug, "ChangeMode to SplitMode::Both, SessionMode::" + sessionModeName(newMode));
        if (newMode == serverapi::DesktopMode) {
            destroySlot(toolboxWindow);
            newToolbox = toolboxWindow = createLocal(int(Kind::Toolbox));
            if (displayWindow)
                displayWindow->api_loadDefaultPage();
        } else if (newMode == serverapi::ServerMode) {
            if (!toolboxWindow)
                newToolbox = toolboxWindow = createLocal(int(Kind::Toolbox));
            // This comes before dropSlot below, so a proxy left from an earlier mode still
            // receives the call before it is removed.
            if (displayWindow)
                displayWindow->api_loadDefaultPage();
        } else {
            // On the client the toolbox is the other side's main window, reached through a proxy,
            // while the display and the preview below are local.
            destroySlot(toolboxWindow);
            toolboxWindow = newProxy(SYNCVIEW_MAINWINDOW, QStringLiteral("MainWindow"));
            trayOff = true;
        }
        dropSlot(previewWindow, false);
        dropSlot(displayWindow, false);
        if (!displayWindow)
            displayWindow = createLocal(int(Kind::Display));
        // With the mirror in use a local preview is closed and no new one is made here; openWindow
        // creates the mirror when a page asks for the preview.
        if (useMirror)
            dropSlot(previewWindow, true);
        else if (!previewWindow)
            previewWindow = createLocal(int(Kind::Preview));
    }
    // Called on each completed change, with false as well, so that leaving client mode enables the
    // tray again.
    if (trayDisabled)
        trayDisabled(trayOff);
    // No branch above sets both pointers. The page is loaded only now, when the other slots have
    // been settled.
    if (newToolbox)
        newToolbox->api_loadDefaultPage();
    else if (newDisplay)
        newDisplay->api_loadDefaultPage();
    // The mask still describes the old arrangement until this call, so it has to follow the last
    // slot change.
    noteLocalRoles();
    --g_changeModeDepth;
}

void WebApi::openWindow(QString windowName, bool blockRemoteCall)
{
    // Only the preview is opened on demand; the toolbox and the display are placed by
    // changeModeSlot. An open preview is left as it is, so repeated calls do no harm to its
    // content.
    if (windowName != QLatin1String("preview") || previewWindow)
        return;
    if (serverapi::instance().getSplitMode() == serverapi::SplitMode::None) {
        if (serverapi::instance().sessionMode == serverapi::ServerMode) {
            logDebugFormat("Creating master ProxyWindow on server side and master on remote side.");
            // remoteWindowControl waits for its answer, so the other side has dealt with the
            // request before calls start to go through the proxy made below.
            if (!blockRemoteCall)
                remoteWindowControl(QStringLiteral("preview"), true);
            previewWindow = newProxy(SYNCVIEW_MASTER, QStringLiteral("preview"));
            if (!fakeMasterWindow)
                fakeMasterWindow = createLocal(int(SyncWindowFactory::Kind::FakeMaster));
        } else if (!blockRemoteCall) {
            // Outside server mode the request is only passed on, and the local preview slot stays
            // empty.
            remoteWindowControl(windowName, true);
        }
    } else {
        previewWindow =
            createLocal(int(useMirror ? SyncWindowFactory::Kind::Mirror : SyncWindowFactory::Kind::Preview));
    }
    noteLocalRoles();
    logDebugFormat("WebApi::openWindow");
}

void WebApi::closeWindow(QString windowName, bool blockRemoteCall)
{
    logMessage(LogDebug, "closeWindow(): Closing " + text(windowName) + " window!");
    BrowserWindowApi*& slot = findWindow(windowName);
    if (!slot) {
        logMessage(LogWarning, "Can not closeWindow! Window " + text(windowName) + " does not exist...");
        return;
    }
    // The other side is told only when its window stands behind the slot and the request did not
    // come from there. This happens before the slot is emptied, while the proxy still shows where
    // the window is.
    if (!slot->api_isLocal() && !blockRemoteCall)
        remoteWindowControl(windowName, false);
    destroySlot(slot);
    noteLocalRoles();
}

void WebApi::remoteWindowControl(QString windowName, bool bOpen)
{
    logMessage(LogDebug, "WebApi::remoteWindowControl: Open Window " + text(windowName) + ": " + boolText(bOpen));
    // The placeholder follows the preview at once, without waiting for the answer: Visible is the
    // mask in both cases, and the state is Visible to show it and 0 to hide it.
    if (fakeMasterWindow && windowName == QLatin1String("preview"))
        fakeMasterWindow->api_setWindowState(Visible, bOpen ? Visible : 0);
    PayloadStreamer out;
    out.stream() << windowName << bOpen;
    DataPacket packet = webApiPacket(SYNCVIEW_CMD_REMOTE_WINDOW_CONTROL, out);
    DataPacket answer;
    bool done = false;
    // done stays false for a missing answer, for one of another type and for an answer that
    // carries false. The failure is only logged, and the callers go on.
    if (dispatcher->sendSync(packet, answer, false) && answer.uType == SYNCVIEW_CMD_REMOTE_WINDOW_CONTROL_RESULT) {
        PayloadStreamer in(answer);
        done = PayloadReader(in.stream()).readBool();
    }
    if (!done)
        logMessage(LogCritical, "WebApi::remoteWindowControl: Opening/closing window failed! windowName: " +
                                    text(windowName) + ", bOpen: " + boolText(bOpen));
}

void WebApi::openUrl(QString url, bool sync, QString windowName)
{
    BrowserWindowApi* target = nullptr;
    // A synchronized page is loaded into the preview. The slot is read after openWindow, which may
    // just have filled it or left it empty.
    if (sync) {
        openWindow(QStringLiteral("display"), false);
        openWindow(QStringLiteral("preview"), false);
        target = previewWindow;
    } else {
        openWindow(windowName, false);
        target = findWindow(windowName);
    }
    if (!target)
        return;
    // Size synchronization is set on both windows before the page is loaded, and an unsynchronized
    // load switches it off again.
    if (previewWindow)
        previewWindow->api_setSizeSync(sync);
    if (displayWindow)
        displayWindow->api_setSizeSync(sync);
    logMessage(LogDebug, "WebApi::openUrl: " + text(url));
    target->api_loadUrl(url);
}

void WebApi::setWindowState(int mask, int state, QString windowName)
{
    BrowserWindowApi* window = findWindow(windowName);
    if (!window)
        return;
    // On the client a window that is shown also goes on top: mask Visible with state Visible
    // becomes Visible | OnTop in both. A call that hides the window has no Visible bit in state
    // and passes unchanged.
    if ((state & Visible) && lastSessionMode == serverapi::ClientMode) {
        mask |= OnTop;
        state |= OnTop;
    }
    // The placeholder follows each state change of the preview, while the toolbox follows only
    // when the preview is shown, so hiding the preview leaves the toolbox alone.
    if (window == previewWindow) {
        if (fakeMasterWindow)
            fakeMasterWindow->api_setWindowState(mask, state);
        if ((mask & Visible) && (state & Visible) && toolboxWindow)
            toolboxWindow->api_setWindowState(mask, state);
    }
    window->api_setWindowState(mask, state);
}

int WebApi::getWindowState(QString windowName)
{
    BrowserWindowApi* window = findWindow(windowName);
    // 0 is also the answer for an unknown or empty role, so a caller cannot tell that from a
    // window with no state bits set.
    return window ? window->api_getWindowState() : 0;
}

void WebApi::notifyWindow(QString windowName, QVariantMap& evt)
{
    if (BrowserWindowApi* window = findWindow(windowName))
        window->api_notify(evt);
}

void WebApi::notifyVarnookEvent(bool start)
{
    // Called by the capture's request thread; the windows live in the GUI thread.
    if (!onGuiThread(this)) {
        // The slots are read only after the call has reached the GUI thread, so the event goes to
        // the windows that exist then.
        QMetaObject::invokeMethod(
            this, [this, start] { notifyVarnookEvent(start); }, Qt::QueuedConnection);
        return;
    }
    const QVariantMap event{{"source", "varnook"}, {"type", start ? "signStart" : "signStop"}};
    for (BrowserWindowApi* window : {toolboxWindow, previewWindow, displayWindow}) {
        if (window)
            window->api_notify(event);
    }
}

void WebApi::raisePreviewWindow()
{
    if (!previewWindow)
        return;
    // The flags are taken off first, so that setting them again is a change even for a window that
    // already has both.
    previewWindow->api_setWindowState(OnTop | ForceForeground, 0);
    previewWindow->api_setWindowState(OnTop | ForceForeground, OnTop | ForceForeground);
}

void WebApi::refreshTablet()
{
    if (!displayWindow || !displayWindow->api_isLocal() || serverapi::instance().sessionProtocol != serverapi::ICA)
        return;
    logDebugFormat("refreshTablet");
    // Taking the window off the top, drawing it again, covering it for a moment with a window of
    // its own size and putting it back full screen makes the session's client draw the pen
    // display again.
    displayWindow->api_setWindowState(OnTop, 0);
    // The display may be something other than a QWidget. The cast then gives null, the redraw and
    // the cover are left out, and only the two state changes remain.
    auto* display = dynamic_cast<QWidget*>(displayWindow);
    std::unique_ptr<QWidget> cover;
    if (display) {
        display->repaint();
        display->update();
        display->updateGeometry();
        cover = std::make_unique<QWidget>();
        cover->setGeometry(display->geometry());
        cover->show();
    }
    displayWindow->api_setWindowState(Visible | OnTop | Fullscreen, Visible | OnTop | Fullscreen);
    // Hidden only after the display is back in full screen; the cover itself is deleted when the
    // function returns.
    if (cover)
        cover->hide();
}

void WebApi::loadDefaultToolboxContent_slot()
{
    if (!toolboxWindow) {
        logFormat(QtCriticalMsg,
                  "WebApi::loadDefaultToolboxContent_slot(): Cannot load default toolbox content because toolbox "
                  "window does not exist - nullptr.");
        return;
    }
    // closeWindow is used rather than destroySlot so that a preview behind a proxy is closed on
    // the other side as well. The test avoids its warning about a missing window.
    if (previewWindow)
        closeWindow(QStringLiteral("preview"), false);
    toolboxWindow->api_loadDefaultPage();
}

void WebApi::setMouseSimulatorSlot(bool bConnect, bool& result)
{
    // With no display window there is nothing to connect, which counts as success. result refers
    // to the emitter's variable, which stays alive because the blocking connection holds the
    // emitter until this returns.
    result = displayWindow ? displayWindow->api_connectMouseSimulator(bConnect) : true;
}
