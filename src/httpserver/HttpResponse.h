#pragma once

#include <QByteArray>
#include <QMap>
#include <QVarLengthArray>

#include "httpserver/HttpCookie.h"

class QIODevice;
class PayloadStreamer;

// The answer to one request. Request handlers set status, headers and cookies and write
// the body in one or several parts; the response picks "Content-Length", chunked
// encoding or closing the connection, and writes the head before the first body bytes.
// A response without a device only collects an answer for the forwarding form.
class HttpResponse {
public:
    // How long a send waits for a client that takes no data before it drops the connection.
    static constexpr int defaultWriteTimeout = 10000;

    explicit HttpResponse(QIODevice* device);

    void setHeader(const QByteArray& name, const QByteArray& value);
    void setHeader(const QByteArray& name, int value);
    QMap<QByteArray, QByteArray>& headerMap() { return headers; }

    void setStatus(int code, const QByteArray& text);
    int getStatusCode() const { return statusCode; }
    QByteArray getStatusText() const { return statusText; }

    void setCookie(const HttpCookie& cookie);
    QMap<QByteArray, HttpCookie>& cookieMap() { return cookies; }

    // Keeps a body for the forwarding form (writeTo()); sends nothing. A handler sends its
    // body with write().
    void setBody(const QByteArray& data);
    // The body kept by setBody() or read by readFrom().
    QByteArray getBody() const { return bodyBuffer; }

    void write(const QByteArray& data, bool lastPart = false);
    bool lastPartSent() const { return sentLastPart; }

    void redirect(const QByteArray& url);

    void writeTo(PayloadStreamer& out) const;
    void readFrom(PayloadStreamer& in);

    void setWriteTimeout(int milliseconds) { writeTimeout = milliseconds; }

    // The answer to a HEAD request: write() sends the head that the body would have (with its
    // "Content-Length" or chunked coding) and never the body, so that a kept-alive client
    // reads the next answer where it begins.
    void setHeadOnly(bool on) { headOnly = on; }

private:
    // Status line, headers and cookies, and the empty line that ends them: what they need
    // is gathered and counted first, then written in one go.
    struct Head {
        int size = 0;
        char code[12] = {};
        int codeSize = 0;
        QVarLengthArray<QByteArray, 4> cookieTexts;
    };
    Head headOf() const;
    char* putHead(char* out, const Head& head) const;
    bool send(const QByteArray& data);
    bool waitForRoom();
    void dropConnection(bool hard);

    QMap<QByteArray, QByteArray> headers;
    QIODevice* device;
    qint32 statusCode = 200;
    QByteArray statusText = QByteArrayLiteral("OK");
    bool sentHeaders = false;
    bool sentLastPart = false;
    QMap<QByteArray, HttpCookie> cookies;
    QByteArray bodyBuffer;
    int writeTimeout = defaultWriteTimeout;
    bool headOnly = false;
};
