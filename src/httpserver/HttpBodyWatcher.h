#pragma once

#include <QByteArray>

// Sees a request's body while it arrives, for work that can start before the body is whole. A
// request handler sets one on a request when it accepts its head (HttpRequest::setBodyWatcher);
// the connection's thread calls it after each piece of the body it read. Not for a multipart body,
// which goes to a file.
class HttpBodyWatcher {
public:
    virtual ~HttpBodyWatcher();
    // The body as far as it came (it only grows); complete once it is whole.
    virtual void bodyGrew(const QByteArray& body, bool complete) = 0;
};
