#pragma once

#include <QByteArray>
#include <functional>
#include <memory>

class HttpRequest;
namespace TORVEX {
namespace SignPad {
class EarlyPictures;
}
}  // namespace TORVEX

// One request to a controller as a value: what the router read from an HTTP request, or what a
// program that calls a controller directly puts in. Controllers read this and nothing of HTTP;
// the body is read once, by whoever made the value.
struct WebRequest {
    QByteArray method;
    // Percent-decoded, without the query.
    QByteArray path;
    // The headers a controller may look at; empty when the request had none.
    QByteArray contentType;
    QByteArray origin;
    QByteArray body;
    // The catalogue language the request starts in (a signing request may name its own).
    int language = 0;
    // True for a request read from the listener, false for one forwarded by the other side of
    // a remote session (or made by a program that runs a controller itself).
    bool fromListener = false;
    // Whether the client has gone while the request ran, so that a reply would reach nobody.
    // Null: the client stays.
    std::function<bool()> abandoned;

    // The HTTP request this value was read from, while it is served (headers and all, as a
    // request forwarded to the other side of a remote session carries them); null for a value
    // made otherwise.
    const HttpRequest* http = nullptr;
    // The body's pictures decoded while it arrived; null when none were looked for.
    std::shared_ptr<TORVEX::SignPad::EarlyPictures> earlyPictures;

    bool isAbandoned() const { return abandoned && abandoned(); }
};
