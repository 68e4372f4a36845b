#include "api/RequestMapper.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPrinterInfo>
#include <chrono>
#include <memory>

#include "api/BrevanatController.h"
#include "api/EarlyPictureWatcher.h"
#include "api/PublishedFileRegistry.h"
#include "api/ServiceHooks.h"
#include "api/VerifyPDFController.h"
#include "base/LogCategories.h"
#include "base/LogFormat.h"
#include "base/Settings.h"
#include "base/SettingsRegistry.h"
#include "base/Translator.h"
#include "channels/serverapi.h"
#include "httpserver/HttpRequest.h"
#include "httpserver/HttpResponse.h"
#include "httpserver/StaticFileController.h"
#include "signpad/EarlyPictures.h"
#include "viewer/LectornModule.h"

const char* const RequestMapper::productTitle = "TORVEX Quorvane\xC2\xAEZENTREL";
const char* const RequestMapper::identifier = "5d2c9a71-e0b4-4f38-a6c2-91b7d3e0f845";

// The bridge script's resource lives in this static library; registering it here keeps
// the linker from dropping it.
static void initBridgeResource()
{
    Q_INIT_RESOURCE(xdomain);
}

namespace {

// Also the answer to a request that no route takes.
void answerNotFound(HttpResponse& response)
{
    response.setStatus(404, "not found");
    response.write("404 not found", true);
}

// The decisions every row makes.
Route row(const char* name, Route::Gate gate, Route::Lock lock)
{
    Route route;
    route.name = name;
    route.gate = gate;
    route.lock = lock;
    return route;
}

// A row answered by a controller, for the requests of method (every method when empty) whose
// path begins with prefix.
Route answered(const char* name, const QByteArray& method, const QByteArray& prefix, Route::Gate gate, Route::Lock lock,
               const Route::Controller& controller)
{
    Route route = row(name, gate, lock);
    route.method = method;
    route.prefix = prefix;
    route.controller = controller;
    return route;
}

// A row whose bodies' pictures are decoded while they arrive.
Route picturesEarly(Route route)
{
    route.picturesEarly = true;
    return route;
}

// A row answered by a controller, for the paths that matcher takes.
Route answered(const char* name, const Route::Matcher& matcher, Route::Gate gate, Route::Lock lock,
               const Route::Controller& controller)
{
    Route route = answered(name, {}, {}, gate, lock, controller);
    route.matcher = matcher;
    return route;
}

// A row whose files stream into the response, for the paths that matcher takes (every path
// when it is empty).
Route streamed(const char* name, const Route::Matcher& matcher, Route::Gate gate, Route::Lock lock,
               const Route::Streamer& streamer)
{
    Route route = row(name, gate, lock);
    route.matcher = matcher;
    route.streamer = streamer;
    return route;
}

// Status 200 without a text and the given body (no "Content-Type" without contentType).
WebReply textReply(const QByteArray& contentType, const QByteArray& body)
{
    WebReply reply;
    reply.reason = QByteArray();
    reply.contentType = contentType;
    reply.body = body;
    return reply;
}

// One lock for every mapper of the process: the pad, the signing library and the published
// files are one each, whichever mapper a request came through.
std::recursive_timed_mutex& serviceLock()
{
    static std::recursive_timed_mutex lock;
    return lock;
}

OriginPolicy policyFromIni()
{
    return OriginPolicy(Setting::read(Setting::allowedOrigins));
}

}  // namespace

RequestMapper::RequestMapper(QObject* parent) : RequestMapper(policyFromIni(), parent) {}

RequestMapper::RequestMapper(const OriginPolicy& policy, QObject* parent)
    : HttpRequestHandler(parent), origins(policy), table(makeRoutes())
{
    initBridgeResource();
}

QByteArray RequestMapper::bridgeScript()
{
    static const QByteArray script = [] {
        initBridgeResource();
        QFile file(":/js/xdomain_mod.min.js");
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    return script;
}

QByteArray RequestMapper::bridgePage() const
{
    // Only the allowed origins may use the bridge (never "*").
    QJsonObject masters;
    for (const QString& origin : origins.bridgeMasters())
        masters.insert(origin, "*");
    QByteArray list = QJsonDocument(masters).toJson(QJsonDocument::Compact);
    list.replace("<", "\\u003c");  // keeps the list inside its script element
    return "<!DOCTYPE HTML><script src=\"js/xdomain_mod.min.js\"></script><script>xdomain.masters(" + list +
           ");</script>";
}

std::vector<Route> RequestMapper::makeRoutes()
{
    using Gate = Route::Gate;
    using Lock = Route::Lock;
    // The services above this library, as installed when the request comes.
    const Route::Controller capture = [](const WebRequest& request) {
        const ServiceHooks::Handler& handler = ServiceHooks::installed().capture;
        return handler ? handler(request) : notAvailable();
    };
    const Route::Controller conversion = [](const WebRequest& request) {
        const ServiceHooks::Handler& handler = ServiceHooks::installed().biometricConversion;
        return handler ? handler(request) : notAvailable();
    };
    const Route::Matcher publishedFile = [](const QByteArray& path) {
        const QString urlPath = QString::fromUtf8(path);
        return publishedFileRegistry.contains(urlPath) && !publishedFileRegistry.isApiFunction(urlPath);
    };
    const Route::Matcher pageCallback = [](const QByteArray& path) {
        const QString urlPath = QString::fromUtf8(path);
        return publishedFileRegistry.contains(urlPath) && publishedFileRegistry.isApiFunction(urlPath);
    };
    const Route::Streamer documentRoot = [](HttpRequest& request, HttpResponse& response) {
        if (StaticFileController* files = ServiceHooks::installed().staticFiles) {
            files->service(request, response);
        } else {
            answerNotFound(response);
        }
    };

    const Route::Controller preflight = [](const WebRequest&) { return textReply(QByteArray(), QByteArray()); };
    const Route::Controller version = [this](const WebRequest&) { return versionReply(); };
    const Route::Controller bridge = [this](const WebRequest&) { return textReply("text/html", bridgePage()); };
    const Route::Controller script = [](const WebRequest&) {
        return textReply("application/javascript", bridgeScript());
    };
    const Route::Controller verifyPdf = [](const WebRequest& request) {
        return BrevanatController::run<VerifyPDFController>(request);
    };
    const Route::Controller callBack = [](const WebRequest& request) {
        return publishedFileRegistry.callBack(request);
    };
    const Route::Streamer published = [](HttpRequest& request, HttpResponse& response) {
        publishedFileRegistry.serve(request, response);
    };

    // The first row that takes a request serves it.
    return {
        answered("preflight", "OPTIONS", {}, Gate::ServesContent, Lock::None, preflight),
        answered("version", {}, "/version", Gate::ServesContent, Lock::None, version),
        answered("bridge page", {}, "/proxy.html", Gate::ServesContent, Lock::None, bridge),
        answered("bridge script", {}, "/js/xdomain_mod.min.js", Gate::ServesContent, Lock::None, script),
        answered("verify PDF", {}, "/verifyPDF", Gate::RunsService, Lock::Service, verifyPdf),
        streamed("published file", publishedFile, Gate::ServesContent, Lock::Service, published),
        answered("page callback", pageCallback, Gate::RunsService, Lock::Service, callBack),
        picturesEarly(answered("capture", {}, "/captureSignature", Gate::RunsService, Lock::Service, capture)),
        answered("print", {}, "/printPDF", Gate::RunsService, Lock::Service, capture),
        answered("view and sign", {}, "/viewAndSign", Gate::RunsService, Lock::Service, capture),
        answered("biometric conversion", {}, "/ConvertBiometricSignatureData", Gate::RunsService, Lock::Service,
                 conversion),
        streamed("document root", {}, Gate::ServesContent, Lock::None, documentRoot),
    };
}

const Route* RequestMapper::routeFor(const QByteArray& method, const QByteArray& path) const
{
    for (const Route& route : table) {
        if (route.matches(method, path))
            return &route;
    }
    return nullptr;
}

WebRequest RequestMapper::requestOf(HttpRequest& request)
{
    WebRequest value;
    value.method = request.getMethod();
    value.path = request.getPath();
    value.contentType = request.getHeader(QByteArrayLiteral("Content-Type"));
    value.origin = request.getHeader(QByteArrayLiteral("Origin"));
    value.body = request.getBody();
    value.language = currentLanguage;
    value.fromListener = true;
    value.http = &request;
    if (const auto* watcher = dynamic_cast<const EarlyPictureWatcher*>(request.getBodyWatcher().get()))
        value.earlyPictures = watcher->pictures();
    value.abandoned = [&request] { return request.getStatus() == HttpRequest::Aborted; };
    return value;
}

void RequestMapper::writeReply(const WebReply& reply, HttpResponse& response)
{
    if (reply.unanswered)
        return;
    if (!reply.contentType.isEmpty())
        response.setHeader(QByteArrayLiteral("Content-Type"), reply.contentType);
    response.setStatus(reply.status, reply.reason);
    response.write(reply.body, true);
    if (reply.afterWrite)
        reply.afterWrite();
}

bool RequestMapper::admit(HttpRequest& request, HttpResponse& response)
{
    const QByteArray hostName = QByteArrayLiteral("Host");
    const QByteArray originName = QByteArrayLiteral("Origin");
    const QByteArray host = request.getHeader(hostName);
    const QByteArray origin = request.getHeader(originName);
    const char* refusal = nullptr;
    if (request.getHeaderCount(hostName) > 1 || request.getHeaderCount(originName) > 1) {
        // Two values leave it open which one a check would see and which one counts.
        refusal = "repeated host or origin";
    } else if (!host.isEmpty() && !OriginPolicy::isLoopbackHostHeader(host)) {
        // A Host that is not a loopback name means the page reached us through a foreign
        // name (DNS rebinding).
        refusal = "host";
    } else if (!origin.isEmpty()) {
        // A browser origin must be on the allowed list.
        if (!origins.isAllowed(QString::fromLatin1(origin), QString::fromLatin1(host)))
            refusal = "origin";
    } else {
        // Browsers send no Origin on navigations, images, frames and no-cors GETs, but mark
        // them with fetch metadata. Such a request from another site may load the bridge
        // page, its script, "/version" and files, but never run a service.
        const QByteArray site = request.getHeader(QByteArrayLiteral("Sec-Fetch-Site"));
        if (site == "cross-site" || site == "same-site") {
            const Route* route = routeFor(request.getMethod(), request.getPath());
            if (route && route->runsService())
                refusal = "request from another site without origin";
        }
    }
    if (!refusal)
        return true;
    qWarning("RequestMapper: refused %s (host=%s, origin=%s, method=%s, url=%s)", refusal,
             escapeForLog(host).constData(), escapeForLog(origin).constData(),
             escapeForLog(request.getMethod()).constData(), escapeForLog(request.getPath()).constData());
    static const QByteArray forbidden = "403 forbidden";
    response.setHeader("Vary", "Origin");
    // The body is not read: the connection ends with this answer.
    response.setHeader("Connection", "close");
    response.setHeader("Content-Length", forbidden.size());
    response.setStatus(403, "forbidden");
    response.write(forbidden, true);
    return false;
}

bool RequestMapper::acceptHead(HttpRequest& request, HttpResponse& response)
{
    if (!admit(request, response))
        return false;
    // A body long enough to carry a picture of its own has its pictures decoded as it arrives,
    // unless the service is busy: a request that will be answered busy costs no decoding.
    const Route* route = routeFor(request.getMethod(), request.getPath());
    if (route != nullptr && route->picturesEarly &&
        request.announcedBodySize() >= TORVEX::SignPad::EarlyPictures::shortest_text && !serviceBusy())
        request.setBodyWatcher(std::make_shared<EarlyPictureWatcher>(&RequestMapper::serviceBusy));
    return true;
}

void RequestMapper::service(HttpRequest& request, HttpResponse& response)
{
    // Every request starts in the default language, whatever the thread served before.
    currentLanguage = startupGuiLanguage();
    // Requests that reach the mapper without the connection handler's head check are
    // decided here.
    if (!request.isHeadAccepted() && !admit(request, response))
        return;

    const QByteArray origin = request.getHeader(QByteArrayLiteral("Origin"));
    if (!origin.isEmpty())
        response.setHeader(QByteArrayLiteral("Access-Control-Allow-Origin"), origin);
    response.setHeader(QByteArrayLiteral("Vary"), QByteArrayLiteral("Origin"));
    response.setHeader(QByteArrayLiteral("Access-Control-Allow-Methods"), QByteArrayLiteral("POST,GET,OPTIONS"));
    response.setHeader(QByteArrayLiteral("Access-Control-Allow-Headers"),
                       QByteArrayLiteral("Origin, X-Requested-With, Content-Type, Accept"));
    if (!origin.isEmpty())
        response.setHeader(QByteArrayLiteral("Access-Control-Allow-Private-Network"), QByteArrayLiteral("true"));

    const QByteArray path = request.getPath();
    const QByteArray method = request.getMethod();
    qCDebug(lcApi, "RequestMapper: method=%s, url=%s", escapeForLog(method).constData(),
            escapeForLog(path).constData());

    try {
        const Route* route = routeFor(method, path);
        if (!route)
            answerNotFound(response);
        else if (!serve(*route, request, response))
            return;
    } catch (...) {
        // The lock of this request, if it held it, went with the guard.
        qCritical("RequestMapper: exception while handling request url=%s", escapeForLog(path).constData());
    }
    qCDebug(lcApi, "RequestMapper: finished request");
}

bool RequestMapper::serve(const Route& route, HttpRequest& request, HttpResponse& response)
{
    ServiceLock lock;
    if (route.lock == Route::Lock::Service) {
        WebReply busy;
        lock = tryLockService(busy);
        if (!lock) {
            writeReply(busy, response);
            return false;
        }
    }
    if (route.streamer) {
        route.streamer(request, response);
        return true;
    }
    const WebRequest value = requestOf(request);
    currentLanguage = value.language;
    writeReply(route.controller(value), response);
    return true;
}

WebReply RequestMapper::notAvailable()
{
    QJsonObject reply;
    reply.insert("error", 0);
    reply.insert("errorMessage", Translator::translate(335, "Not implemented."));
    return WebReply::json(reply, "application/json");
}

RequestMapper::ServiceLock RequestMapper::tryLockService(WebReply& busy)
{
    ServiceLock lock(serviceLock(), std::chrono::milliseconds(lockTimeoutMs));
    if (lock)
        return lock;
    qCritical("RequestMapper: service is locked.");
    busy = busyReply();
    return lock;
}

bool RequestMapper::serviceBusy()
{
    std::recursive_timed_mutex& lock = serviceLock();
    if (!lock.try_lock())
        return true;
    lock.unlock();
    return false;
}

WebReply RequestMapper::busyReply()
{
    const QString title = QString::fromUtf8(productTitle);
    QJsonObject reply;
    reply.insert("result", Translator::translate(336, "%1 is busy.").replace("%1", title));
    reply.insert("error", -301);
    reply.insert("errorMessage",
                 Translator::translate(337,
                                       "%1 is busy because of handling another request. Please, close %1 all "
                                       "dialogs.")
                     .replace("%1", title));
    return WebReply::json(reply, "text/html");
}

WebReply RequestMapper::versionReply() const
{
    const ServiceHooks& hooks = ServiceHooks::installed();

    QStringList capabilities;
    if (serverapi::instance().getSplitMode() != serverapi::SplitMode::None) {
        if (hooks.pdfTools ? hooks.pdfTools() : lectornHasPdfTools())
            capabilities.append("RAW_PDF");
    } else {
        capabilities.append(hooks.remoteCapabilities ? hooks.remoteCapabilities() : QString());
    }
    const QStringList devices = hooks.deviceTexts ? hooks.deviceTexts() : QStringList();
    const QStringList printers = hooks.printers ? hooks.printers() : QPrinterInfo::availablePrinterNames();
    const int selected = hooks.selectedDeviceIndex ? hooks.selectedDeviceIndex() : 0;

    // The facts change seldom: each handler thread keeps its last reply text and builds a
    // new one only when one of them has changed.
    struct Reply {
        QStringList capabilities, devices, printers;
        int selected = -1;
        QByteArray text;
    };
    thread_local Reply last;
    if (last.text.isEmpty() || last.capabilities != capabilities || last.devices != devices ||
        last.printers != printers || last.selected != selected) {
        QJsonObject reply;
        reply.insert("capabilities", QJsonArray::fromStringList(capabilities));
        reply.insert("devices", QJsonArray::fromStringList(devices));
        reply.insert("identifier", identifier);
        reply.insert("printers", QJsonArray::fromStringList(printers));
        reply.insert("selectedDeviceIndex", QString::number(selected));
        reply.insert("version", applicationVersion());
        last = Reply{capabilities, devices, printers, selected, QJsonDocument(reply).toJson(QJsonDocument::Compact)};
    }

    return textReply(QByteArrayLiteral("application/json;charset=UTF-8"), last.text);
}

// Its meta-object code here, not in the folder's shared moc unit: programs that use other request
// controllers (zentrel-sign) then do not pull in the router and the printer list.
#include "moc_RequestMapper.cpp"
