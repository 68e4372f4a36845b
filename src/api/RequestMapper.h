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

    void service(HttpRequest& request, HttpResponse& response) override;

    // Takes the service lock within 1000 ms; false after writing the busy reply.
    bool tryLockService(HttpResponse& response);
    void unlockService();
    void serveVersion(HttpResponse& response);

    // The bridge page: xdomain's receiving end, admitting the allowed origins as masters.
    QByteArray bridgePage() const;
    // The embedded bridge script.
    static QByteArray bridgeScript();

    static constexpr int lockTimeoutMs = 1000;
    static const char* const productTitle;
    static const char* const identifier;

private:
    // The reply of a service that this build or this start-up does not provide.
    static void notAvailable(HttpResponse& response);
    // False (after answering 403) when the request's Host or Origin is not admitted.
    bool admit(HttpRequest& request, HttpResponse& response);

    std::recursive_timed_mutex serviceLock;
    OriginPolicy origins;
};
