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

// Digits of a chunk's size in lower-case hexadecimal.
int chunkSizeDigits(int size)
{
    int digits = 1;
    for (auto value = unsigned(size) >> 4; value; value >>= 4)
        ++digits;
    return digits;
}

// The size line of a chunk: its length in lower-case hexadecimal and a line end.
char* putChunkSize(char* out, int size)
{
    const int digits = chunkSizeDigits(size);
    auto value = unsigned(size);
    for (int i = digits - 1; i >= 0; --i) {
        out[i] = "0123456789abcdef"[value & 0xf];
        value >>= 4;
    }
    out += digits;
    *out++ = '\r';
    *out++ = '\n';
    return out;
}

// The number in decimal, as QByteArray::number gives it, at the start of digits (room for
// any int); its length.
int putDecimal(char* digits, int number)
{
    char reversed[12];
    int n = 0;
    const bool negative = number < 0;
    auto value = negative ? 0u - unsigned(number) : unsigned(number);
    do {
        reversed[n++] = char('0' + value % 10);
        value /= 10;
    } while (value);
    if (negative)
        reversed[n++] = '-';
    for (int i = 0; i < n; ++i)
        digits[i] = reversed[n - 1 - i];
    return n;
}

char* put(char* out, const char* bytes, int n)
{
    std::memcpy(out, bytes, size_t(n));
    return out + n;
}

// Line breaks inside a header text become blanks: they would let a value start a header
// or a body of its own.
char* putSafe(char* out, const QByteArray& piece)
{
    const char* bytes = piece.constData();
    const int n = piece.size();
    std::memcpy(out, bytes, size_t(n));
    if (std::memchr(bytes, '\r', size_t(n)) || std::memchr(bytes, '\n', size_t(n))) {
        for (int i = 0; i < n; ++i) {
            if (out[i] == '\r' || out[i] == '\n')
                out[i] = ' ';
        }
    }
    return out + n;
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

HttpResponse::Head HttpResponse::headOf() const
{
    Head head;
    head.codeSize = putDecimal(head.code, statusCode);
    for (auto it = cookies.constBegin(); it != cookies.constEnd(); ++it)
        head.cookieTexts.append(it.value().toHeaderValue());
    head.size = 9 + head.codeSize + 1 + statusText.size() + 2 + 2;
    for (auto it = headers.constBegin(); it != headers.constEnd(); ++it)
        head.size += it.key().size() + 2 + it.value().size() + 2;
    for (const QByteArray& cookie : head.cookieTexts)
        head.size += 12 + cookie.size() + 2;
    return head;
}

char* HttpResponse::putHead(char* out, const Head& head) const
{
    out = put(out, "HTTP/1.1 ", 9);
    out = put(out, head.code, head.codeSize);
    out = put(out, " ", 1);
    out = putSafe(out, statusText);
    out = put(out, "\r\n", 2);
    for (auto it = headers.constBegin(); it != headers.constEnd(); ++it) {
        out = putSafe(out, it.key());
        out = put(out, ": ", 2);
        out = putSafe(out, it.value());
        out = put(out, "\r\n", 2);
    }
    for (const QByteArray& cookie : head.cookieTexts) {
        out = put(out, "Set-Cookie: ", 12);
        out = putSafe(out, cookie);
        out = put(out, "\r\n", 2);
    }
    return put(out, "\r\n", 2);
}

void HttpResponse::write(const QByteArray& data, bool lastPart)
{
    // The headers that decide the framing, found in one pass over the few there are.
    bool hasContentLength = false;
    bool hasTransferEncoding = false;
    bool connectionCloses = false;
    QByteArray coding;
    for (auto it = headers.constBegin(); it != headers.constEnd(); ++it) {
        const QByteArray& name = it.key();
        if (name == contentLengthName) {
            hasContentLength = true;
        } else if (name == transferEncodingName) {
            hasTransferEncoding = true;
            coding = it.value();
        } else if (name == connectionName) {
            connectionCloses = it.value() == "close" || it.value() == "Close";
        }
    }
    Head head;
    if (!sentHeaders) {
        if (!hasContentLength && !hasTransferEncoding && !connectionCloses) {
            if (lastPart) {
                char digits[12];
                headers.insert(contentLengthName, QByteArray(digits, putDecimal(digits, data.size())));
                hasContentLength = true;
            } else {
                headers.insert(transferEncodingName, chunkedValue);
                coding = chunkedValue;
            }
        }
        head = headOf();
        sentHeaders = true;
    }
    const bool chunked = coding == "chunked" || coding == "Chunked";
    if (headOnly) {
        // The answer to HEAD: the head that the body would have, without the body.
        if (head.size > 0) {
            QByteArray out(head.size, Qt::Uninitialized);
            putHead(out.data(), head);
            send(out);
        }
        if (lastPart) {
            if (!chunked && !hasContentLength && device)
                dropConnection(false);
            sentLastPart = true;
        }
        return;
    }
    if (!chunked && head.size == 0) {
        if (!data.isEmpty())
            send(data);
    } else {
        // Head, body part and chunk framing leave in one send; the bytes are the same.
        int size = head.size;
        if (!chunked)
            size += data.size();
        else if (!data.isEmpty())
            size += chunkSizeDigits(data.size()) + 2 + data.size() + 2;
        if (chunked && lastPart)
            size += 5;
        const auto compose = [&](char* out) {
            if (head.size > 0)
                out = putHead(out, head);
            if (!chunked) {
                put(out, data.constData(), data.size());
                return;
            }
            if (!data.isEmpty()) {
                out = putChunkSize(out, data.size());
                out = put(out, data.constData(), data.size());
                out = put(out, "\r\n", 2);
            }
            if (lastPart)
                put(out, "0\r\n\r\n", 5);
        };
        // A socket of ours with room takes the bytes where they wait for sending, without
        // a copy made first (the same condition under which send() writes them at once).
        auto* stream = qobject_cast<Platform::StreamSocket*>(device);
        if (size > 0 && stream && stream->isOpen() && stream->bytesToWrite() <= pendingLimit) {
            if (char* out = stream->writeRoom(size_t(size))) {
                compose(out);
                stream->commitWrite(size_t(size));
            }
        } else if (size > 0) {
            QByteArray out(size, Qt::Uninitialized);
            compose(out.data());
            send(out);
        }
    }
    if (lastPart) {
        if (!chunked && !hasContentLength && device)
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
