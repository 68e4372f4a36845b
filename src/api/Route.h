#pragma once

#include <QByteArray>
#include <functional>

#include "api/WebReply.h"
#include "api/WebRequest.h"

class HttpRequest;
class HttpResponse;

// One row of the router's table: which requests it takes, whether it runs a service, whether
// it takes the service lock, and what answers. The router tries the rows in order and serves
// a request by the first that matches; a request that no row takes is not served.
struct Route {
    // What a request from another site may do without naming its origin (a navigation, an
    // image, a frame or a no-cors fetch, marked only by fetch metadata): load content, but
    // never run a service. Every row must decide; an undecided one counts as a service.
    enum class Gate { Undecided, RunsService, ServesContent };
    // Whether the route runs under the service lock, one such request at a time.
    enum class Lock { None, Service };

    using Matcher = std::function<bool(const QByteArray& path)>;
    using Controller = std::function<WebReply(const WebRequest& request)>;
    // Files stream from disk into the response as they are read: the only routes that write
    // HTTP themselves.
    using Streamer = std::function<void(HttpRequest& request, HttpResponse& response)>;

    const char* name = "";
    // The one method taken; empty: every method.
    QByteArray method;
    // The path's prefix (empty: every path), or the matcher when there is one.
    QByteArray prefix;
    Matcher matcher;
    Gate gate = Gate::Undecided;
    Lock lock = Lock::None;
    // One of the two answers.
    Controller controller;
    Streamer streamer;
    // The pictures a body carries are decoded while it arrives (EarlyPictureWatcher).
    bool picturesEarly = false;

    bool matches(const QByteArray& requestMethod, const QByteArray& path) const
    {
        if (!method.isEmpty() && requestMethod != method)
            return false;
        return matcher ? matcher(path) : path.startsWith(prefix);
    }
    bool runsService() const { return gate != Gate::ServesContent; }
};
