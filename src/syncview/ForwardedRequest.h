#pragma once

#include <QByteArray>
#include <cstdint>
#include <vector>

#include "api/WebReply.h"

struct DataPacket;
struct WebRequest;
class RequestMapper;

// A capture request handed whole to the side of a remote session that captures, in the wire
// form both programs share (the request and response forms of the HTTP server), and the reply
// that comes back.
//
// The executing side trusts nothing of what the other side sends: it reads the request under
// the limits of its own listener, runs only "/captureSignature" and "/viewAndSign", and only
// when the request passes the same head checks (Host, Origin, fetch metadata) that a request
// through its own listener must pass, all decided on the head before the body is taken in;
// anything else is answered "403 forbidden" (or the listener's refusal of a request over its
// limits) without running. An admitted request runs through the router's route table and
// service lock like any other, marked as not coming from the listener.
class ForwardedRequest {
public:
    // The request in its wire form: the HTTP request it was read from, headers and all, or,
    // for a value made without one, a request built from its method, path, content type,
    // origin and body.
    static std::vector<std::uint8_t> payloadOf(const WebRequest& request);
    // A reply in the response's wire form.
    static std::vector<std::uint8_t> responsePayloadOf(const WebReply& reply);
    // The reply carried by a response packet's payload.
    static WebReply replyOf(const DataPacket& response);
    // What the client gets when the other side does not answer.
    static WebReply clientDisconnected();
    // What the client gets when the request is larger than the other side takes.
    static WebReply tooLarge();
    // What the executing side answers instead of a response larger than the other side takes.
    static WebReply responseTooLarge();

    // The paths the other side may have run here.
    static bool isForwardable(const QByteArray& path);
    // Reads a forwarded request's payload, runs it (on the calling thread) and returns the
    // response in its wire form.
    static std::vector<std::uint8_t> execute(const std::vector<std::uint8_t>& payload, RequestMapper& mapper);
    // The reply to a forwarded request's payload, run on the calling thread.
    static WebReply run(const std::vector<std::uint8_t>& payload, RequestMapper& mapper);
};
