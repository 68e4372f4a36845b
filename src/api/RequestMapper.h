#pragma once

#include <mutex>

#include "api/OriginPolicy.h"
#include "httpserver/HttpRequestHandler.h"

// The request handler behind the listener: admits only allowed browser origins and
// loopback Host names, adds the CORS headers, serves "/version", the bridge page and its
// script, and hands every other request to its owner. Its service lock lets one
// verification, capture, print, view-and-sign, conversion or published-file request run
// at a time; a second one waits at most 1000 ms and then gets the busy reply.
class RequestMapper : public HttpRequestHandler {
    Q_OBJECT
public:
    // Reads the allowed origins from the INI file.
    explicit RequestMapper(QObject* parent = nullptr);
    RequestMapper(const OriginPolicy& policy, QObject* parent);

    // Host and origin are decided on the head, before the body is read.
    bool acceptHead(HttpRequest& request, HttpResponse& response) override;
    void service(HttpRequest& request, HttpResponse& response) override;

    // The service lock of one request, released when the guard goes (also when the owner of
    // the request throws).
    using ServiceLock = std::unique_lock<std::recursive_timed_mutex>;
    // Takes the service lock within 1000 ms. A guard that holds nothing (false) after
    // writing the busy reply.
    ServiceLock tryLockService(HttpResponse& response);
    void serveVersion(HttpResponse& response);

    // The bridge page: xdomain's receiving end, admitting the allowed origins as masters.
    QByteArray bridgePage() const;
    // The embedded bridge script.
    static QByteArray bridgeScript();

    static constexpr int lockTimeoutMs = 1000;
    static const char* const productTitle;
    static const char* const identifier;

private:
    // Where a request goes, in the order in which the routes are tested.
    enum class Route { Options, Version, BridgePage, BridgeScript, VerifyPdf, Published, Capture, Conversion, Files };
    static Route routeOf(const QByteArray& method, const QByteArray& path);
    // True for the routes that run a controller or a service (not only a file or a text).
    static bool runsService(Route route, const QByteArray& path);

    // The reply of a service that this build or this start-up does not provide.
    static void notAvailable(HttpResponse& response);
    // False (after answering 403 and asking to close the connection) when the request's
    // Host or Origin is not admitted.
    bool admit(HttpRequest& request, HttpResponse& response);

    std::recursive_timed_mutex serviceLock;
    OriginPolicy origins;
};
