#include "httpserver/HttpResponse.h"

#include <QAbstractSocket>
#include <QDataStream>
#include <QVarLengthArray>
#include <cstring>

#include "channels/PayloadStreamer.h"
#include "httpserver/MapStreaming.h"
#include "platform/eventloop/StreamSocket.h"

namespace {

// Bytes that may wait in the device's buffer before a send waits for the client; small
// replies go out in one piece, large ones never pile up in memory.
constexpr qint64 pendingLimit = 65536;

// The header names every answer looks at, made once rather than on every look.
const QByteArray connectionName = QByteArrayLiteral("Connection");
const QByteArray contentLengthName = QByteArrayLiteral("Content-Length");
const QByteArray transferEncodingName = QByteArrayLiteral("Transfer-Encoding");
const QByteArray chunkedValue = QByteArrayLiteral("chunked");
// Room reserved for a head (most are far smaller) and for a chunk's framing: its size
// line, its line end and the last chunk.
constexpr int headroom = 512;
constexpr int chunkFraming = 32;

// The size line of a chunk: its length in lower-case hexadecimal and a line end.
void appendChunkSize(QByteArray& out, int size)
{
    char digits[2 * sizeof(int) + 2];
    char* p = digits + sizeof digits;
    *--p = '\n';
    *--p = '\r';
    auto value = unsigned(size);
    do {
        *--p = "0123456789abcdef"[value & 0xf];
        value >>= 4;
    } while (value);
    out.append(p, int(digits + sizeof digits - p));
}

}  // namespace

HttpResponse::HttpResponse(QIODevice* device) : device(device) {}

void HttpResponse::setHeader(const QByteArray& name, const QByteArray& value)
{
    headers.insert(name, value);
}

void HttpResponse::setHeader(const QByteArray& name, int value)
{
    headers.insert(name, QByteArray::number(value));
}

void HttpResponse::setStatus(int code, const QByteArray& text)
{
    statusCode = code;
    statusText = text;
}

void HttpResponse::setCookie(const HttpCookie& cookie)
{
    if (!cookie.getName().isEmpty())
        cookies.insert(cookie.getName(), cookie);
}

void HttpResponse::setBody(const QByteArray& data)
{
    bodyBuffer = data;
}

void HttpResponse::writeBuffer()
{
    write(bodyBuffer, false);
}

void HttpResponse::appendHead(QByteArray& text) const
{
    // Sized first and copied in one go: a head is a few dozen small pieces.
    const QByteArray code = QByteArray::number(statusCode);
    QVarLengthArray<QByteArray, 4> cookieTexts;
    for (auto it = cookies.constBegin(); it != cookies.constEnd(); ++it)
        cookieTexts.append(it.value().toHeaderValue());
    int size = 9 + code.size() + 1 + statusText.size() + 2 + 2;
    for (auto it = headers.constBegin(); it != headers.constEnd(); ++it)
        size += it.key().size() + 2 + it.value().size() + 2;
    for (const QByteArray& cookie : cookieTexts)
        size += 12 + cookie.size() + 2;

    const int start = text.size();
    text.resize(start + size);
    char* out = text.data() + start;
    const auto put = [&out](const char* bytes, int n) {
        std::memcpy(out, bytes, size_t(n));
        out += n;
    };
    // Line breaks inside a header text become blanks: they would let a value start a
    // header or a body of its own.
    const auto putSafe = [&out](const QByteArray& piece) {
        const char* bytes = piece.constData();
        const int n = piece.size();
        std::memcpy(out, bytes, size_t(n));
        if (std::memchr(bytes, '\r', size_t(n)) || std::memchr(bytes, '\n', size_t(n))) {
            for (int i = 0; i < n; ++i) {
                if (out[i] == '\r' || out[i] == '\n')
                    out[i] = ' ';
            }
        }
        out += n;
    };
    put("HTTP/1.1 ", 9);
    put(code.constData(), code.size());
    put(" ", 1);
    putSafe(statusText);
    put("\r\n", 2);
    for (auto it = headers.constBegin(); it != headers.constEnd(); ++it) {
        putSafe(it.key());
        put(": ", 2);
        putSafe(it.value());
        put("\r\n", 2);
    }
    for (const QByteArray& cookie : cookieTexts) {
        put("Set-Cookie: ", 12);
        putSafe(cookie);
        put("\r\n", 2);
    }
    put("\r\n", 2);
}

void HttpResponse::write(const QByteArray& data, bool lastPart)
{
    // Head, body part and chunk framing leave in one send; the bytes are the same.
    QByteArray out;
    bool chunked;
    if (!sentHeaders) {
        const QByteArray connection = headers.value(connectionName);
        if (!headers.contains(contentLengthName) && !headers.contains(transferEncodingName) && connection != "close" &&
            connection != "Close") {
            if (lastPart)
                headers.insert(contentLengthName, QByteArray::number(data.size()));
            else
                headers.insert(transferEncodingName, chunkedValue);
        }
        const QByteArray coding = headers.value(transferEncodingName);
        chunked = coding == "chunked" || coding == "Chunked";
        out.reserve(headroom + data.size() + (chunked ? chunkFraming : 0));
        appendHead(out);
        sentHeaders = true;
    } else {
        const QByteArray coding = headers.value(transferEncodingName);
        chunked = coding == "chunked" || coding == "Chunked";
    }
    if (chunked) {
        if (!data.isEmpty()) {
            out.reserve(out.size() + data.size() + chunkFraming);
            appendChunkSize(out, data.size());
            out += data;
            out += "\r\n";
        }
        if (lastPart)
            out += "0\r\n\r\n";
    } else if (out.isEmpty()) {
        out = data;  // shares the bytes
    } else {
        out += data;
    }
    if (!out.isEmpty())
        send(out);
    if (lastPart) {
        if (!chunked && !headers.contains(contentLengthName) && device)
            dropConnection(false);
        sentLastPart = true;
    }
}

void HttpResponse::dropConnection(bool hard)
{
    if (auto* stream = qobject_cast<Platform::StreamSocket*>(device)) {
        if (hard)
            stream->abort();
        else
            stream->disconnectFromHost();
    } else if (auto* socket = qobject_cast<QAbstractSocket*>(device)) {
        if (hard)
            socket->abort();
        else
            socket->disconnectFromHost();
    } else if (device) {
        device->close();
    }
}

bool HttpResponse::waitForRoom()
{
    // Wait while the device holds more than the limit; each wait must see progress
    // within the write timeout, so a client that stops reading cannot hold us forever.
    while (device->isOpen() && device->bytesToWrite() > pendingLimit) {
        if (!device->waitForBytesWritten(writeTimeout)) {
            qWarning("HttpResponse: client took no data for %i ms, dropping the connection", writeTimeout);
            dropConnection(true);
            return false;
        }
    }
    return device->isOpen();
}

bool HttpResponse::send(const QByteArray& data)
{
    if (!device)
        return false;
    qint64 offset = 0;
    while (device->isOpen() && offset < data.size()) {
        if (!waitForRoom())
            return false;
        const qint64 written = device->write(data.constData() + offset, data.size() - offset);
        if (written < 0)
            return false;
        offset += written;
    }
    return offset == data.size();
}

void HttpResponse::redirect(const QByteArray& url)
{
    setStatus(303, "See Other");
    setHeader("Location", url);
    write("Redirect", true);
}

void HttpResponse::writeTo(PayloadStreamer& out) const
{
    QDataStream& stream = out.stream();
    stream << statusCode << statusText;
    writeMapLastFirst(stream, headers);
    writeMapLastFirst(stream, cookies);
    stream << bodyBuffer;
}

void HttpResponse::readFrom(PayloadStreamer& in)
{
    QDataStream& stream = in.stream();
    stream >> statusCode >> statusText;

    headers.clear();
    quint32 count = 0;
    stream >> count;
    for (quint32 i = 0; i < count && stream.status() == QDataStream::Ok; ++i) {
        QByteArray name;
        QByteArray value;
        stream >> name >> value;
        if (stream.status() == QDataStream::Ok)
            headers.insert(name, value);
    }
    if (stream.status() != QDataStream::Ok)
        headers.clear();

    cookies.clear();
    count = 0;
    stream >> count;
    for (quint32 i = 0; i < count && stream.status() == QDataStream::Ok; ++i) {
        QByteArray name;
        HttpCookie cookie;
        stream >> name >> cookie;
        if (stream.status() == QDataStream::Ok)
            cookies.insert(name, cookie);
    }
    if (stream.status() != QDataStream::Ok)
        cookies.clear();

    stream >> bodyBuffer;
}
