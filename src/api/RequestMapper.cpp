#include "api/RequestMapper.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPrinterInfo>
#include <chrono>
#include <memory>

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
#include "signing/PdfRequest.h"
#include "viewer/ILectornInterface.h"

const char* const RequestMapper::productTitle = "TORVEX Quorvane\xC2\xAEZENTREL";
const char* const RequestMapper::identifier = "5d2c9a71-e0b4-4f38-a6c2-91b7d3e0f845";

// The bridge script's resource lives in this static library; registering it here keeps
// the linker from dropping it.
static void initBridgeResource()
{
    Q_INIT_RESOURCE(xdomain);
}

namespace {

OriginPolicy policyFromIni()
{
    return OriginPolicy(Setting::read(Setting::allowedOrigins));
}

}  // namespace

RequestMapper::RequestMapper(QObject* parent) : RequestMapper(policyFromIni(), parent) {}

RequestMapper::RequestMapper(const OriginPolicy& policy, QObject* parent) : HttpRequestHandler(parent), origins(policy)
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

RequestMapper::Route RequestMapper::routeOf(const QByteArray& method, const QByteArray& path)
{
    if (method.startsWith("OPTIONS"))
        return Route::Options;
    if (path.startsWith("/version"))
        return Route::Version;
    if (path.startsWith("/proxy.html"))
        return Route::BridgePage;
    if (path.startsWith("/js/xdomain_mod.min.js"))
        return Route::BridgeScript;
    if (path.startsWith("/verifyPDF"))
        return Route::VerifyPdf;
    if (!publishedFileRegistry.isEmpty() && publishedFileRegistry.contains(QString::fromUtf8(path)))
        return Route::Published;
    if (path.startsWith("/captureSignature") || path.startsWith("/printPDF") || path.startsWith("/viewAndSign"))
        return Route::Capture;
    if (path.startsWith("/ConvertBiometricSignatureData"))
        return Route::Conversion;
    return Route::Files;
}

bool RequestMapper::runsService(Route route, const QByteArray& path)
{
    switch (route) {
        case Route::VerifyPdf:
        case Route::Capture:
        case Route::Conversion:
            return true;
        case Route::Published:
            return publishedFileRegistry.isApiFunction(QString::fromUtf8(path));
        default:
            return false;
    }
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
        if ((site == "cross-site" || site == "same-site") &&
            runsService(routeOf(request.getMethod(), request.getPath()), request.getPath()))
            refusal = "request from another site without origin";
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
    return admit(request, response);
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

    const ServiceHooks& hooks = ServiceHooks::installed();
    try {
        const Route route = routeOf(method, path);
        switch (route) {
            case Route::Options:
                response.setStatus(200, QByteArray());
                break;
            case Route::Version:
                serveVersion(response);
                break;
            case Route::BridgePage:
                response.setStatus(200, QByteArray());
                response.setHeader("Content-Type", "text/html");
                response.write(bridgePage(), true);
                break;
            case Route::BridgeScript:
                response.setHeader("Content-Type", "application/javascript");
                response.setStatus(200, QByteArray());
                response.write(bridgeScript(), true);
                break;
            case Route::VerifyPdf: {
                PdfRequest pdfRequest;
                const ServiceLock lock = tryLockService(response);
                if (!lock)
                    return;
                VerifyPDFController controller;
                controller.handleRequest(request, response, pdfRequest, false);
                break;
            }
            case Route::Published: {
                const ServiceLock lock = tryLockService(response);
                if (!lock)
                    return;
                publishedFileRegistry.serve(request, response);
                break;
            }
            case Route::Capture:
            case Route::Conversion: {
                const ServiceLock lock = tryLockService(response);
                if (!lock)
                    return;
                const ServiceHooks::Handler& handler =
                    route == Route::Capture ? hooks.capture : hooks.biometricConversion;
                if (handler)
                    handler(request, response);
                else
                    notAvailable(response);
                break;
            }
            case Route::Files:
                if (hooks.staticFiles) {
                    hooks.staticFiles->service(request, response);
                } else {
                    response.setStatus(404, "not found");
                    response.write("404 not found", true);
                }
                break;
        }
    } catch (...) {
        // The lock of this request, if it held it, went with the guard.
        qCritical("RequestMapper: exception while handling request url=%s", escapeForLog(path).constData());
    }
    qCDebug(lcApi, "RequestMapper: finished request");
}

void RequestMapper::notAvailable(HttpResponse& response)
{
    QJsonObject reply;
    reply.insert("error", 0);
    reply.insert("errorMessage", Translator::translate(335, "Not implemented."));
    response.setHeader("Content-Type", "application/json");
    response.setStatus(200, QByteArray());
    response.write(QJsonDocument(reply).toJson(QJsonDocument::Compact), true);
}

RequestMapper::ServiceLock RequestMapper::tryLockService(HttpResponse& response)
{
    ServiceLock lock(serviceLock, std::chrono::milliseconds(lockTimeoutMs));
    if (lock)
        return lock;
    qCritical("RequestMapper: service is locked.");
    const QString title = QString::fromUtf8(productTitle);
    QJsonObject reply;
    reply.insert("result", Translator::translate(336, "%1 is busy.").replace("%1", title));
    reply.insert("error", -301);
    reply.insert("errorMessage",
                 Translator::translate(337,
                                       "%1 is busy because of handling another request. Please, close %1 all "
                                       "dialogs.")
                     .replace("%1", title));
    response.setHeader("Content-Type", "text/html");
    response.setStatus(200, QByteArray());
    response.write(QJsonDocument(reply).toJson(QJsonDocument::Compact), true);
    return lock;
}

void RequestMapper::serveVersion(HttpResponse& response)
{
    const ServiceHooks& hooks = ServiceHooks::installed();
    response.setStatus(200, QByteArray());
    response.setHeader(QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json;charset=UTF-8"));

    QStringList capabilities;
    if (serverapi::instance().getSplitMode() != serverapi::SplitMode::None) {
        if (hooks.pdfTools ? hooks.pdfTools() : GetLectorn()->HasPdfTools())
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

    response.setStatus(200, QByteArray());
    response.write(last.text, true);
}

// Its meta-object code here, not in the folder's shared moc unit: programs that use other request
// controllers (zentrel-sign) then do not pull in the router and the printer list.
#include "moc_RequestMapper.cpp"
