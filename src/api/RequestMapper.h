#pragma once

#include <mutex>
#include <vector>

#include "api/OriginPolicy.h"
#include "api/Route.h"
#include "api/WebReply.h"
#include "api/WebRequest.h"
#include "httpserver/HttpRequestHandler.h"

// The request handler behind the listener: admits only allowed browser origins and
// loopback Host names, adds the CORS headers and serves each request by the first row of its
// route table that takes it. It is the one place where HTTP becomes a request value and a
// reply value becomes HTTP again. The service lock, one for the whole process (shared by every
// mapper, also the one that runs requests forwarded by the other side of a remote session),
// lets one verification, capture, print, view-and-sign, conversion or published-file request
// run at a time; a second one waits at most 1000 ms and then gets the busy reply.
class RequestMapper : public HttpRequestHandler {
    Q_OBJECT
public:
    // Reads the allowed origins from the INI file.
    explicit RequestMapper(QObject* parent = nullptr);
    RequestMapper(const OriginPolicy& policy, QObject* parent);

    // Host and origin are decided on the head, before the body is read.
    bool acceptHead(HttpRequest& request, HttpResponse& response) override;
    void service(HttpRequest& request, HttpResponse& response) override;

    // Every route, in the order in which they are tried.
    const std::vector<Route>& routes() const { return table; }
    // The first route that takes the request, or null.
    const Route* routeFor(const QByteArray& method, const QByteArray& path) const;

    // The value of a complete HTTP request read from the listener. It stays bound to request,
    // which tells whether the client has gone.
    static WebRequest requestOf(HttpRequest& request);
    // Writes reply as the response's status, content type and one last body part; nothing
    // for a request whose client has gone.
    static void writeReply(const WebReply& reply, HttpResponse& response);

    // The service lock of one request, released when the guard goes (also when the owner of
    // the request throws).
    using ServiceLock = std::unique_lock<std::recursive_timed_mutex>;
    // Takes the service lock within 1000 ms. A guard that holds nothing (false) when the
    // service stays busy; busy then holds the busy reply.
    ServiceLock tryLockService(WebReply& busy);
    // The reply of a service that is busy with another request.
    static WebReply busyReply();
    // Whether another request holds the service lock now (nothing is taken or waited for).
    static bool serviceBusy();
    WebReply versionReply() const;

    // The bridge page: xdomain's receiving end, admitting the allowed origins as masters.
    QByteArray bridgePage() const;
    // The embedded bridge script.
    static QByteArray bridgeScript();

    static constexpr int lockTimeoutMs = 1000;
    static const char* const productTitle;
    static const char* const identifier;

private:
    std::vector<Route> makeRoutes();
    // The reply of a service that this build or this start-up does not provide.
    static WebReply notAvailable();
    // False (after answering 403 and asking to close the connection) when the request's
    // Host or Origin is not admitted.
    bool admit(HttpRequest& request, HttpResponse& response);
    // False when the service stayed busy (the busy reply is written).
    bool serve(const Route& route, HttpRequest& request, HttpResponse& response);

    OriginPolicy origins;
    std::vector<Route> table;
};
