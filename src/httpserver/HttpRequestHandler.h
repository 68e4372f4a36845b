#pragma once

#include <QObject>

class HttpRequest;
class HttpResponse;

// Base of every request handler. Connection handlers of several threads call the same
// handler object at the same time, so service() must be safe for concurrent calls.
class HttpRequestHandler : public QObject {
    Q_OBJECT
public:
    explicit HttpRequestHandler(QObject* parent = nullptr);
    ~HttpRequestHandler() override;

    // Decides on a request as soon as its head (request line and headers) has arrived,
    // before any byte of its body is read. False after writing a refusal into response:
    // the connection handler then closes the connection without reading the body. The
    // base accepts every request.
    virtual bool acceptHead(HttpRequest& request, HttpResponse& response);

    // Serves one request. The base answers 501.
    virtual void service(HttpRequest& request, HttpResponse& response);

    // The connection of a request that still exists has ended (the request is now
    // aborted). The request stays owned by the connection handler.
    virtual void connectionLost(HttpRequest* request);
};
