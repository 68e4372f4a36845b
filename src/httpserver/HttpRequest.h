#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QMultiMap>
#include <QPair>
#include <QVarLengthArray>
#include <memory>

#include "httpserver/HttpBodyWatcher.h"

class QIODevice;
class QSettings;
namespace Platform {
namespace Files {
class SpoolFile;
}
}  // namespace Platform
class QTemporaryFile;
class PayloadStreamer;

// One HTTP request of the embedded server. The connection handler feeds it from the
// socket until it is complete or aborted; request handlers then read it. It also has a
// forwarding form (writeTo/readFrom) in which a request travels to the other side of a
// remote session and is rebuilt there.
//
// Header names are matched ignoring case (as HTTP defines them) but kept as received, so
// the forwarding form carries them unchanged.
class HttpRequest {
public:
    enum ParseState { ReadingRequestLine = 0, ReadingHeaders = 1, ReadingBody = 2, Complete = 3, Aborted = 4 };

    // Request limits (INI group "listener": "maxRequestSize", "maxMultiPartSize"), and how much
    // of a plain body is kept in memory: a larger one goes to a file of its own (see getBody()).
    struct Limits {
        qint32 maxRequestSize = 160000000;
        qint32 maxMultiPartSize = 160000000;
        qint64 bodyInMemory = 1024 * 1024;
        static Limits fromSettings(QSettings* settings);
        // The listener's limits as the INI file gives them.
        static Limits configured();
    };

    // Request line and headers together may not exceed this many bytes.
    static constexpr qint32 headerBudget = 4096;

    explicit HttpRequest(QSettings* settings);
    explicit HttpRequest(const Limits& limits);
    virtual ~HttpRequest();
    HttpRequest(const HttpRequest&) = delete;
    HttpRequest& operator=(const HttpRequest&) = delete;

    // Consumes what the device offers for the current state: one line, or one block of
    // the body. Bytes beyond the end of this request stay in the device.
    void feed(QIODevice* socket);

    int getStatus() const { return status; }
    void setAborted() { status = Aborted; }
    // The status with which an aborted request is refused: 413 for broken or oversized
    // requests, 501 for a body in a transfer coding (which this server does not decode).
    int refusalStatus() const { return refusal; }
    // The request handler has already accepted this request's head (host, origin, method
    // and path), so serving it need not decide that again.
    void setHeadAccepted() { headAccepted = true; }
    bool isHeadAccepted() const { return headAccepted; }

    QByteArray getMethod() const { return method; }
    QByteArray getVersion() const { return version; }
    // Percent-decoded path without the query part.
    QByteArray getPath() const;
    // The raw path as received (without the query once the request is complete).
    QByteArray getRawPath() const { return path; }

    QByteArray getHeader(const QByteArray& name) const;
    QList<QByteArray> getHeaderValues(const QByteArray& name) const;
    // How many values the header has (as many as getHeaderValues gives).
    int getHeaderCount(const QByteArray& name) const;
    QMultiMap<QByteArray, QByteArray> getAllHeaders() const;

    // The parameters of the query and of a form or multipart body. They are made from the
    // complete request on the first call that asks for them (this one or the two below), so
    // that a request whose handler reads only the body never builds them; before the request
    // is complete there are none. Like every getter, for the one thread that serves the request.
    QByteArray getParameter(const QByteArray& name) const;
    QList<QByteArray> getParameterValues(const QByteArray& name) const;
    QMultiMap<QByteArray, QByteArray> getAllParameters() const;

    // The temporary file of an uploaded form field, at its start; owned by the request. The
    // files are copied out of a multipart body together with the parameters, on first ask.
    QTemporaryFile* getUploadFile(const QByteArray& fieldName) const;

    // The body's length as announced by the head (a multipart body is kept in a file, not
    // in getBody()).
    qint64 announcedBodySize() const { return expectedBodySize; }
    // True when the client waits for "100 Continue" before it sends the body.
    bool expectsContinue() const;
    // True when the connection ends with this request's answer: "Connection: close", or an
    // HTTP/1.0 request without "Connection: keep-alive".
    bool closesConnection() const;

    QByteArray getCookie(const QByteArray& name) const;
    QMap<QByteArray, QByteArray>& getAllCookies() { return cookies; }

    // The body. One larger than the limits' bodyInMemory went to a private file while it arrived
    // (removed with the request, gone with the process), and is read from there into memory on
    // the first call; until the request is complete only what is in memory.
    QByteArray getBody() const;
    // The body went to a file.
    bool isBodySpooled() const { return spool != nullptr; }

    // The watcher of the body as it arrives from the socket (set when the head is accepted); it
    // lives as long as the request, or longer where someone shares it.
    void setBodyWatcher(std::shared_ptr<HttpBodyWatcher> watcher) { bodyWatcher = std::move(watcher); }
    const std::shared_ptr<HttpBodyWatcher>& getBodyWatcher() const { return bodyWatcher; }

    void writeTo(PayloadStreamer& out) const;
    // Reads the forwarding form under the limits a request from a socket has: readHeadFrom()
    // takes the request line and headers and decides on them (a head over the header budget, a
    // header name or value the parser would refuse, a body in a transfer coding or a broken
    // Content-Length abort the request, see refusalStatus()); it then waits in ReadingBody, so
    // that the caller can decide on the head before readBodyFrom() takes the body in, whose
    // announced length is held to the limits before a byte of it is read. Complete, the
    // parameters and cookies are collected as for a request from a socket.
    void readHeadFrom(PayloadStreamer& in);
    void readBodyFrom(PayloadStreamer& in);
    // Both.
    void readFrom(PayloadStreamer& in);

    static QByteArray percentDecode(const QByteArray& text);
    // True when one of the header values, each a comma-separated list, holds the token (in
    // any case): "keep-alive, Close" holds "close".
    static bool listsToken(const QList<QByteArray>& values, const QByteArray& token);
    // True when a header value holds a byte other than visible ones, blanks and tabs: a NUL or
    // another control byte would make the same value read differently in the checks that
    // compare it.
    static bool hasControlByte(const QByteArray& value);

private:
    // Bytes of a line of the head, where they were read into.
    struct LineView {
        const char* text = nullptr;
        int size = 0;
    };
    static LineView trimmedView(const char* text, int size);
    bool readLine(QIODevice* socket, char* chunk, LineView* line);
    bool takeLine(const char* text, int size, LineView* line);
    void readRequestLine(QIODevice* socket);
    void readHeader(QIODevice* socket);
    void endOfHeaders();
    void readBody(QIODevice* socket);
    void readPlainBody(QIODevice* socket, qint64 available);
    // The body moves from memory to a file; false (the request aborted) when none can be made.
    bool startSpool();
    void tellWatcher();
    void parseMultipart() const;
    // Makes the parameters (and uploaded files) once the request is complete.
    void ensureParameters() const;
    void addHeader(const QByteArray& name, const QByteArray& value);
    void removeHeaders(const QByteArray& name);
    // The newest value of exactly this name (bytes compared as they are), or null.
    const QByteArray* newestExact(const QByteArray& name) const;
    void abort(const char* warning, int refusalStatus = 413);
    void completed();
    void collectCookies();

    // Headers of a browser's request: room for them comes with the request.
    static constexpr int usualHeaderCount = 16;
    // Names as received, oldest first. A request has a handful of headers: a scan is
    // cheaper than maps, and the multi-map of getAllHeaders() is built from it on demand.
    QVarLengthArray<QPair<QByteArray, QByteArray>, usualHeaderCount> headers;
    // Made on demand by ensureParameters().
    mutable QMultiMap<QByteArray, QByteArray> parameters;
    mutable QMap<QByteArray, QTemporaryFile*> uploadedFiles;
    mutable bool parametersMade = false;
    // The query part of the path, kept apart once the request is complete.
    QByteArray query;
    QMap<QByteArray, QByteArray> cookies;
    // Read from the spool on the first getBody() once complete.
    mutable QByteArray body;
    std::unique_ptr<Platform::Files::SpoolFile> spool;
    const char* spoolView = nullptr;  // the spool mapped for the watcher, or null
    mutable bool spoolRead = false;   // getBody() has read the spool
    bool watcherDone = false;         // the watcher was told the body's end
    std::shared_ptr<HttpBodyWatcher> bodyWatcher;
    QByteArray method;
    QByteArray path;
    QByteArray version;
    ParseState status = ReadingRequestLine;
    int refusal = 413;
    bool headAccepted = false;
    Limits limits;
    qint64 currentSize = 0;
    qint64 expectedBodySize = 0;
    QByteArray currentHeaderName;
    QByteArray boundary;
    QTemporaryFile* tempFile = nullptr;
    QByteArray lineBuffer;
};
