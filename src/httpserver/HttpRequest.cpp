#include "httpserver/HttpRequest.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryFile>
#include <QtEndian>
#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "base/LogCategories.h"
#include "base/LogFormat.h"
#include "base/SettingsRegistry.h"
#include "channels/PayloadStreamer.h"
#include "httpserver/HttpCookie.h"
#include "httpserver/MapStreaming.h"
#include "platform/files/SpoolFile.h"

namespace {

// Largest piece of a multipart body moved from the socket to its file in one step, and
// the longest line read back from that file.
constexpr qint64 multipartBlock = 65536;
constexpr qint64 multipartLine = 65535;
// Largest piece of a plain body taken from the socket in one step, and the most memory
// reserved up front for an announced body (the rest grows as bytes really arrive).
constexpr qint64 bodyBlock = 1 << 20;
constexpr qint64 bodyReserve = 1 << 20;

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return c - 'A' + 10;
}

bool isAllDigits(const QByteArray& text)
{
    if (text.isEmpty())
        return false;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

// A header name may hold neither white space nor control bytes; "Content-Length :" must
// not pass as some other header while the body is read as the next request.
bool isValidHeaderName(const char* name, int size)
{
    for (int i = 0; i < size; ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (c <= 0x20 || c == 0x7f)
            return false;
    }
    return true;
}

int indexOf(const char* text, int size, char c, int from)
{
    if (from >= size)
        return -1;
    const void* at = std::memchr(text + from, c, size_t(size - from));
    return at ? int(static_cast<const char*>(at) - text) : -1;
}

// Words that nearly every request carries. A request whose word has exactly these bytes
// shares the constant instead of a copy of its own: the same bytes, without an allocation.
template <size_t N>
QByteArray knownOrCopy(const char* text, int size, const std::array<QByteArray, N>& known)
{
    for (const QByteArray& word : known) {
        if (word.size() == size && std::memcmp(word.constData(), text, size_t(size)) == 0)
            return word;
    }
    return QByteArray(text, size);
}

const std::array<QByteArray, 6> knownMethods{QByteArrayLiteral("GET"),     QByteArrayLiteral("POST"),
                                             QByteArrayLiteral("OPTIONS"), QByteArrayLiteral("HEAD"),
                                             QByteArrayLiteral("PUT"),     QByteArrayLiteral("DELETE")};
const std::array<QByteArray, 2> knownVersions{QByteArrayLiteral("HTTP/1.1"), QByteArrayLiteral("HTTP/1.0")};
const std::array<QByteArray, 16> knownHeaderNames{
    QByteArrayLiteral("Host"),           QByteArrayLiteral("Connection"),      QByteArrayLiteral("User-Agent"),
    QByteArrayLiteral("Accept"),         QByteArrayLiteral("Accept-Encoding"), QByteArrayLiteral("Accept-Language"),
    QByteArrayLiteral("Origin"),         QByteArrayLiteral("Referer"),         QByteArrayLiteral("Content-Type"),
    QByteArrayLiteral("Content-Length"), QByteArrayLiteral("Cookie"),          QByteArrayLiteral("Cache-Control"),
    QByteArrayLiteral("Sec-Fetch-Site"), QByteArrayLiteral("Sec-Fetch-Mode"),  QByteArrayLiteral("Sec-Fetch-Dest"),
    QByteArrayLiteral("Pragma")};

QTemporaryFile* newTempFile()
{
    auto* file = new QTemporaryFile(QDir::tempPath() + QStringLiteral("/zentrel-upload-XXXXXX"));
    if (!file->open())
        qCritical("HttpRequest: cannot create temp file, %s", qPrintable(file->errorString()));
    return file;
}

}  // namespace

HttpRequest::Limits HttpRequest::Limits::fromSettings(QSettings* settings)
{
    Limits limits;
    if (settings) {
        limits.maxRequestSize = settings->value("maxRequestSize", "160000000").toInt();
        limits.maxMultiPartSize = settings->value("maxMultiPartSize", "160000000").toInt();
    }
    return limits;
}

HttpRequest::Limits HttpRequest::Limits::configured()
{
    constexpr qint64 largest = std::numeric_limits<qint32>::max();
    Limits limits;
    limits.maxRequestSize = qint32(qBound<qint64>(0, Setting::read(Setting::listenerMaxRequestSize), largest));
    limits.maxMultiPartSize = qint32(qBound<qint64>(0, Setting::read(Setting::listenerMaxMultiPartSize), largest));
    return limits;
}

HttpRequest::HttpRequest(QSettings* settings) : HttpRequest(Limits::fromSettings(settings)) {}

HttpRequest::HttpRequest(const Limits& limits) : limits(limits) {}

HttpRequest::~HttpRequest()
{
    for (QTemporaryFile* file : qAsConst(uploadedFiles)) {
        file->close();
        delete file;
    }
    if (tempFile) {
        tempFile->close();
        delete tempFile;
    }
}

void HttpRequest::abort(const char* warning, int refusalStatus)
{
    qWarning("%s", warning);
    status = Aborted;
    refusal = refusalStatus;
}

void HttpRequest::feed(QIODevice* socket)
{
    switch (status) {
        case ReadingRequestLine:
            readRequestLine(socket);
            break;
        case ReadingHeaders:
            readHeader(socket);
            break;
        case ReadingBody:
            readBody(socket);
            break;
        default:
            break;
    }
    if (status == Aborted)
        return;
    if ((status == ReadingRequestLine || status == ReadingHeaders) && currentSize >= headerBudget) {
        // The budget is used up, yet the headers have not ended: nothing more fits.
        abort("HttpRequest: header section too large");
        return;
    }
    if ((boundary.isEmpty() && currentSize > limits.maxRequestSize) ||
        (!boundary.isEmpty() && currentSize > limits.maxMultiPartSize)) {
        abort("HttpRequest: received too many bytes");
        return;
    }
    if (status == Complete)
        completed();
}

// The bytes without the white space around them.
HttpRequest::LineView HttpRequest::trimmedView(const char* text, int size)
{
    const auto isBlank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    int begin = 0;
    while (begin < size && isBlank(text[begin]))
        ++begin;
    while (size > begin && isBlank(text[size - 1]))
        --size;
    return LineView{text + begin, size - begin};
}

// Reads towards the end of a line of the request head, at most up to the header budget.
// True once the line is complete: it is then in chunk (headerBudget + 1 bytes), without its
// line end and the white space around it, and line points at it.
bool HttpRequest::readLine(QIODevice* socket, char* chunk, LineView* line)
{
    const qint64 room = headerBudget - currentSize;
    if (room <= 0)
        return false;
    // Up to the line end, at most what the budget leaves.
    const qint64 taken = socket->readLine(chunk, room + 1);
    if (taken <= 0)
        return false;
    currentSize += taken;
    if (chunk[taken - 1] != '\n') {
        lineBuffer.append(chunk, int(taken));
        return false;
    }
    if (!lineBuffer.isEmpty()) {
        // The pieces of one line never exceed the budget, so they fit the chunk together.
        lineBuffer.append(chunk, int(taken));
        const int size = lineBuffer.size();
        std::memcpy(chunk, lineBuffer.constData(), size_t(size));
        lineBuffer.clear();
        return takeLine(chunk, size, line);
    }
    // The whole line came in one piece (the usual case): it is parsed where it is.
    return takeLine(chunk, int(taken), line);
}

// A line with its line end: removes the end ("\n" or "\r\n"), refuses a carriage return
// left inside, and gives the rest without white space around it.
bool HttpRequest::takeLine(const char* text, int size, LineView* line)
{
    --size;
    if (size > 0 && text[size - 1] == '\r')
        --size;
    if (size > 0 && std::memchr(text, '\r', size_t(size))) {
        abort("HttpRequest: received broken HTTP request, stray carriage return");
        return false;
    }
    *line = trimmedView(text, size);
    return true;
}

void HttpRequest::readRequestLine(QIODevice* socket)
{
    char chunk[headerBudget + 1];
    LineView line;
    if (!readLine(socket, chunk, &line) || line.size == 0)
        return;
    // Exactly three pieces between single blanks: method, path, version.
    const char* const text = line.text;
    const int size = line.size;
    const int first = indexOf(text, size, ' ', 0);
    const int second = first < 0 ? -1 : indexOf(text, size, ' ', first + 1);
    if (second < 0 || indexOf(text, size, ' ', second + 1) >= 0 ||
        !memmem(text + second + 1, size_t(size - second - 1), "HTTP", 4)) {
        abort("HttpRequest: received broken HTTP request, invalid first line");
        return;
    }
    const LineView word = trimmedView(text, first);
    method = knownOrCopy(word.text, word.size, knownMethods);
    path = QByteArray(text + first + 1, second - first - 1);
    version = knownOrCopy(text + second + 1, size - second - 1, knownVersions);
    status = ReadingHeaders;
}

namespace {

bool sameName(const QByteArray& a, const QByteArray& b)
{
    return a.size() == b.size() && a.compare(b, Qt::CaseInsensitive) == 0;
}

}  // namespace

void HttpRequest::addHeader(const QByteArray& name, const QByteArray& value)
{
    headers.append(qMakePair(name, value));
}

void HttpRequest::removeHeaders(const QByteArray& name)
{
    headers.erase(std::remove_if(headers.begin(), headers.end(),
                                 [&name](const QPair<QByteArray, QByteArray>& h) { return sameName(h.first, name); }),
                  headers.end());
}

const QByteArray* HttpRequest::newestExact(const QByteArray& name) const
{
    for (auto it = headers.crbegin(); it != headers.crend(); ++it) {
        if (it->first == name)
            return &it->second;
    }
    return nullptr;
}

void HttpRequest::readHeader(QIODevice* socket)
{
    char chunk[headerBudget + 1];
    LineView line;
    if (!readLine(socket, chunk, &line))
        return;
    // A line that begins with a blank continues the previous one (obsolete line folding). Read
    // as a header of its own, or joined to the one before, it would frame the request other
    // than an intermediary that reads it the other way does: refused, as HTTP/1.1 allows.
    if (chunk[0] == ' ' || chunk[0] == '\t') {
        abort("HttpRequest: received broken HTTP request, folded header line", 400);
        return;
    }
    const int colon = indexOf(line.text, line.size, ':', 0);
    if (colon > 0) {
        if (!isValidHeaderName(line.text, colon)) {
            abort("HttpRequest: received broken HTTP request, invalid header name");
            return;
        }
        const QByteArray name = knownOrCopy(line.text, colon, knownHeaderNames);
        currentHeaderName = name;
        // Never null: a header given without a value is there, with an empty one.
        const LineView value = trimmedView(line.text + colon + 1, line.size - colon - 1);
        addHeader(name, QByteArray(value.text, value.size));
    } else if (line.size > 0) {
        // A continuation of the previous header line.
        if (const QByteArray* previous = newestExact(currentHeaderName))
            addHeader(currentHeaderName, *previous + ' ' + QByteArray(line.text, line.size));
    } else {
        endOfHeaders();
    }
}

void HttpRequest::endOfHeaders()
{
    const QByteArray contentType = getHeader(QByteArrayLiteral("Content-Type"));
    if (contentType.startsWith("multipart/form-data")) {
        const int at = contentType.indexOf("boundary=");
        if (at >= 0)
            boundary = contentType.mid(at + 9);
    }
    if (!getHeaderValues(QByteArrayLiteral("Transfer-Encoding")).isEmpty()) {
        // Without decoding the coding the body would be read as the next request.
        abort("HttpRequest: request bodies in a transfer coding are not supported", 501);
        return;
    }
    const QList<QByteArray> lengths = getHeaderValues(QByteArrayLiteral("Content-Length"));
    if (!lengths.isEmpty()) {
        for (const QByteArray& length : lengths) {
            if (!isAllDigits(length) || length != lengths.first()) {
                abort("HttpRequest: received broken HTTP request, invalid Content-Length");
                return;
            }
        }
        bool ok = false;
        expectedBodySize = lengths.first().toLongLong(&ok);
        if (!ok)  // too many digits for any limit
            expectedBodySize = std::numeric_limits<qint64>::max() / 2;
    }
    if (expectedBodySize == 0) {
        status = Complete;
    } else if (boundary.isEmpty() && currentSize + expectedBodySize > limits.maxRequestSize) {
        abort("HttpRequest: expected body is too large");
    } else if (!boundary.isEmpty() && currentSize + expectedBodySize > limits.maxMultiPartSize) {
        // Head and body, as for any other body: the parts are not read before a handler asks.
        abort("HttpRequest: expected multipart body is too large");
    } else {
        if (boundary.isEmpty())
            body.reserve(int(qMin(qMin(expectedBodySize + 1, bodyReserve), limits.bodyInMemory + 1)));
        status = ReadingBody;
    }
}

void HttpRequest::readBody(QIODevice* socket)
{
    const qint64 available = qMax<qint64>(socket->bytesAvailable(), 0);
    if (boundary.isEmpty()) {
        readPlainBody(socket, available);
        return;
    }

    if (!tempFile)
        tempFile = newTempFile();
    qint64 fileSize = tempFile->size();
    const qint64 want = qMin(qMin(expectedBodySize - fileSize, multipartBlock), available);
    if (want > 0) {
        const QByteArray block = socket->read(want);
        const qint64 written = tempFile->write(block);
        if (written > 0)
            fileSize += written;
        else if (!block.isEmpty()) {
            abort("HttpRequest: Error writing temp file for multipart body");
            return;
        }
    }
    if (fileSize >= limits.maxMultiPartSize) {
        abort("HttpRequest: received too many multipart bytes");
    } else if (fileSize >= expectedBodySize) {
        tempFile->flush();
        if (tempFile->error() != QFileDevice::NoError)
            qCritical("HttpRequest: Error writing temp file for multipart body");
        // The parts are copied out only when something asks for them.
        tempFile->close();
        status = Complete;
    }
}

void HttpRequest::readPlainBody(QIODevice* socket, qint64 available)
{
    const qint64 had = spool ? qint64(spool->size()) : qint64(body.size());
    const qint64 want = qMin(qMin(expectedBodySize - had, available), bodyBlock);
    qint64 taken = 0;
    if (want > 0) {
        if (!spool && had + want > limits.bodyInMemory && !startSpool())
            return;
        if (spool) {
            char block[multipartBlock];
            while (taken < want) {
                const qint64 got = socket->read(block, qMin<qint64>(qint64(sizeof block), want - taken));
                if (got <= 0)
                    break;
                if (!spool->append(block, size_t(got))) {
                    qCritical("HttpRequest: cannot write the body's file: %s", spool->errorText().c_str());
                    abort("HttpRequest: a large body cannot be kept");
                    return;
                }
                taken += got;
            }
        } else {
            // Read in place: a block read apart and appended is one more copy of the body.
            body.resize(int(had + want));
            taken = qMax<qint64>(socket->read(body.data() + had, want), 0);
            body.resize(int(had + taken));
        }
        currentSize += taken;
    }
    if (had + taken >= expectedBodySize)
        status = Complete;
    if (want > 0 || status == Complete)
        tellWatcher();
}

// A body larger than what is kept in memory goes to a file as it arrives, so that bodies that
// come slowly, or many at once, hold little memory while they wait to be whole.
bool HttpRequest::startSpool()
{
    spool = std::make_unique<Platform::Files::SpoolFile>(QFile::encodeName(QDir::tempPath()).toStdString());
    if (!spool->isOpen() || !spool->append(body.constData(), size_t(body.size()))) {
        qCritical("HttpRequest: cannot keep a large body in a file: %s", spool->errorText().c_str());
        spool.reset();
        abort("HttpRequest: a large body cannot be kept");
        return false;
    }
    body = QByteArray();
    // A watcher reads the body as it grows: it sees the file through a mapping of the size
    // announced, in which the bytes appear as they are written.
    if (bodyWatcher != nullptr) {
        spoolView = spool->mapped(size_t(expectedBodySize));
        if (spoolView == nullptr)
            qWarning("HttpRequest: the body's file cannot be watched: %s", spool->errorText().c_str());
    }
    return true;
}

void HttpRequest::tellWatcher()
{
    if (bodyWatcher == nullptr || watcherDone)
        return;
    const bool complete = status == Complete;
    watcherDone = complete;
    if (!spool) {
        bodyWatcher->bodyGrew(body, complete);
    } else if (spoolView != nullptr) {
        // Valid for the call only; the body a handler reads later holds the same bytes.
        bodyWatcher->bodyGrew(QByteArray::fromRawData(spoolView, int(spool->size())), complete);
    } else {
        // Nothing more can be shown: what the watcher began with the body stops here.
        bodyWatcher->bodyGrew(QByteArray(), true);
        watcherDone = true;
    }
}

QByteArray HttpRequest::getBody() const
{
    if (spool && !spoolRead && status == Complete) {
        spoolRead = true;
        const qint64 size = qint64(spool->size());
        QByteArray whole(int(size), Qt::Uninitialized);
        if (spool->readAt(0, whole.data(), size_t(size))) {
            body = whole;
        } else {
            qCritical("HttpRequest: cannot read the body's file back");
            body = QByteArray();
        }
    }
    return body;
}

void HttpRequest::parseMultipart() const
{
    qCDebug(lcHttpServer, "HttpRequest: parsing multipart temp file");
    // The spooled body was closed when it was complete; the same file opens again.
    if (!tempFile->isOpen() && !tempFile->open()) {
        qCritical("HttpRequest: cannot open temp file, %s", qPrintable(tempFile->errorString()));
        return;
    }
    tempFile->seek(0);
    const QByteArray delimiter = "--" + boundary;
    const QByteArray closing = boundary + "--";
    bool finished = false;
    while (!tempFile->atEnd() && !finished && tempFile->error() == QFileDevice::NoError) {
        QByteArray fieldName;
        QByteArray fileName;
        while (!tempFile->atEnd() && tempFile->error() == QFileDevice::NoError) {
            const QByteArray line = tempFile->readLine(multipartLine + 1).trimmed();
            if (line.startsWith("Content-Disposition:")) {
                if (line.contains("form-data")) {
                    int start = line.indexOf(" name=\"");
                    int end = start >= 0 ? line.indexOf('"', start + 7) : -1;
                    if (start >= 0 && end >= start + 7)
                        fieldName = line.mid(start + 7, end - start - 7);
                    start = line.indexOf(" filename=\"");
                    end = start >= 0 ? line.indexOf('"', start + 11) : -1;
                    if (start >= 0 && end >= start + 11)
                        fileName = line.mid(start + 11, end - start - 11);
                } else {
                    qCDebug(lcHttpServer, "HttpRequest: ignoring unsupported content part %s",
                            escapeForLog(line).constData());
                }
            } else if (line.isEmpty()) {
                break;
            }
        }

        QByteArray fieldValue;
        QTemporaryFile* uploadFile = nullptr;
        while (!tempFile->atEnd() && tempFile->error() == QFileDevice::NoError) {
            const QByteArray line = tempFile->readLine(multipartLine + 1);
            if (line.startsWith(delimiter)) {
                if (fileName.isEmpty() && !fieldName.isEmpty()) {
                    fieldValue.chop(2);
                    parameters.insert(fieldName, fieldValue);
                    // Form fields may carry PINs and passwords: name and length only.
                    qCDebug(lcHttpServer, "HttpRequest: set parameter %s (%i bytes)",
                            escapeForLog(fieldName).constData(), int(fieldValue.size()));
                } else if (!fileName.isEmpty() && !fieldName.isEmpty()) {
                    // A part without any content line still yields an (empty) file.
                    if (!uploadFile)
                        uploadFile = newTempFile();
                    uploadFile->resize(qMax<qint64>(uploadFile->size() - 2, 0));
                    uploadFile->flush();
                    uploadFile->seek(0);
                    parameters.insert(fieldName, fileName);
                    qCDebug(lcHttpServer, "HttpRequest: set parameter %s (%i bytes)",
                            escapeForLog(fieldName).constData(), int(fileName.size()));
                    if (QTemporaryFile* replaced = uploadedFiles.value(fieldName)) {
                        replaced->close();
                        delete replaced;
                    }
                    uploadedFiles.insert(fieldName, uploadFile);
                    qCDebug(lcHttpServer, "HttpRequest: uploaded file size is %i", int(uploadFile->size()));
                    uploadFile = nullptr;
                }
                if (line.contains(closing))
                    finished = true;
                break;
            }
            if (fieldName.isEmpty())
                continue;
            if (fileName.isEmpty()) {
                fieldValue.append(line);
            } else {
                if (!uploadFile)
                    uploadFile = newTempFile();
                uploadFile->write(line);
                if (uploadFile->error() != QFileDevice::NoError)
                    qCritical("HttpRequest: error writing temp file, %s", qPrintable(uploadFile->errorString()));
            }
        }
        // A file part cut off by the end of the body is not kept.
        delete uploadFile;
    }
    if (tempFile->error() != QFileDevice::NoError)
        qCritical("HttpRequest: cannot read temp file, %s", qPrintable(tempFile->errorString()));
    tempFile->close();
}

// The request is complete: the query leaves the path, the cookies leave the headers. The
// parameters wait until something asks for them.
void HttpRequest::completed()
{
    const int question = path.indexOf('?');
    if (question >= 0) {
        query = path.mid(question + 1);
        path = path.left(question);
    }
    collectCookies();
}

void HttpRequest::ensureParameters() const
{
    if (parametersMade || status != Complete)
        return;
    parametersMade = true;
    if (tempFile)
        parseMultipart();
    QByteArray rawParameters = query;
    const QByteArray content = getBody();
    if (!content.isEmpty()) {
        const QByteArray contentType = getHeader(QByteArrayLiteral("Content-Type"));
        if (contentType.isEmpty() || contentType.startsWith("application/x-www-form-urlencoded")) {
            if (!rawParameters.isEmpty())
                rawParameters.append('&');
            rawParameters.append(content);
        }
    }
    if (rawParameters.isEmpty())
        return;
    const QList<QByteArray> pieces = rawParameters.split('&');
    for (const QByteArray& piece : pieces) {
        const int eq = piece.indexOf('=');
        if (eq >= 0) {
            parameters.insert(percentDecode(piece.left(eq).trimmed()), percentDecode(piece.mid(eq + 1).trimmed()));
        } else if (!piece.isEmpty()) {
            parameters.insert(percentDecode(piece), QByteArray(""));
        }
    }
}

void HttpRequest::collectCookies()
{
    const QByteArray cookieName = QByteArrayLiteral("Cookie");
    const QList<QByteArray> lines = getHeaderValues(cookieName);
    if (lines.isEmpty())
        return;
    for (const QByteArray& line : lines) {
        const QList<QByteArray> pieces = HttpCookie::splitAttributes(line);
        for (const QByteArray& piece : pieces) {
            const int eq = piece.indexOf('=');
            if (eq >= 0)
                cookies.insert(piece.left(eq).trimmed(), piece.mid(eq + 1).trimmed());
            else
                cookies.insert(piece, QByteArray(""));
        }
    }
    removeHeaders(cookieName);
}

QByteArray HttpRequest::getPath() const
{
    // Before the request is complete the query is still part of the raw path.
    const int question = path.indexOf('?');
    return percentDecode(question >= 0 ? path.left(question) : path);
}

QByteArray HttpRequest::getHeader(const QByteArray& name) const
{
    for (auto it = headers.crbegin(); it != headers.crend(); ++it) {
        if (sameName(it->first, name))
            return it->second;
    }
    return QByteArray();
}

QList<QByteArray> HttpRequest::getHeaderValues(const QByteArray& name) const
{
    QList<QByteArray> values;
    for (auto it = headers.crbegin(); it != headers.crend(); ++it) {
        if (sameName(it->first, name))
            values.append(it->second);
    }
    return values;
}

bool HttpRequest::listsToken(const QList<QByteArray>& values, const QByteArray& token)
{
    for (const QByteArray& value : values) {
        for (const QByteArray& item : value.split(',')) {
            const QByteArray trimmed = item.trimmed();
            if (trimmed.size() == token.size() && qstrnicmp(trimmed.constData(), token.constData(), token.size()) == 0)
                return true;
        }
    }
    return false;
}

bool HttpRequest::expectsContinue() const
{
    // HTTP/1.0 knows no interim answers: such a client is never sent one.
    return version != "HTTP/1.0" &&
           listsToken(getHeaderValues(QByteArrayLiteral("Expect")), QByteArrayLiteral("100-continue"));
}

bool HttpRequest::closesConnection() const
{
    const QList<QByteArray> values = getHeaderValues(QByteArrayLiteral("Connection"));
    if (listsToken(values, QByteArrayLiteral("close")))
        return true;
    return version == "HTTP/1.0" && !listsToken(values, QByteArrayLiteral("keep-alive"));
}

int HttpRequest::getHeaderCount(const QByteArray& name) const
{
    return int(std::count_if(headers.cbegin(), headers.cend(),
                             [&name](const QPair<QByteArray, QByteArray>& h) { return sameName(h.first, name); }));
}

QMultiMap<QByteArray, QByteArray> HttpRequest::getAllHeaders() const
{
    // Inserted oldest first, so each name lists its newest value first.
    QMultiMap<QByteArray, QByteArray> map;
    for (const auto& header : headers)
        map.insert(header.first, header.second);
    return map;
}

QByteArray HttpRequest::getParameter(const QByteArray& name) const
{
    ensureParameters();
    return parameters.value(name);
}

QList<QByteArray> HttpRequest::getParameterValues(const QByteArray& name) const
{
    ensureParameters();
    return parameters.values(name);
}

QMultiMap<QByteArray, QByteArray> HttpRequest::getAllParameters() const
{
    ensureParameters();
    return parameters;
}

QTemporaryFile* HttpRequest::getUploadFile(const QByteArray& fieldName) const
{
    ensureParameters();
    QTemporaryFile* file = uploadedFiles.value(fieldName);
    if (file)
        file->seek(0);
    return file;
}

QByteArray HttpRequest::getCookie(const QByteArray& name) const
{
    return cookies.value(name);
}

bool HttpRequest::hasControlByte(const QByteArray& value)
{
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && byte != '\t') || byte == 0x7f)
            return true;
    }
    return false;
}

QByteArray HttpRequest::percentDecode(const QByteArray& text)
{
    // Most paths hold nothing to decode: the same bytes, shared.
    if (!text.isNull() && !text.contains('%') && !text.contains('+'))
        return text;
    QByteArray out;
    out.reserve(text.size());
    const int n = text.size();
    for (int i = 0; i < n; ++i) {
        const char c = text.at(i);
        if (c == '+') {
            out.append(' ');
        } else if (c == '%' && i + 2 < n && isHexDigit(text.at(i + 1)) && isHexDigit(text.at(i + 2))) {
            out.append(char(hexValue(text.at(i + 1)) * 16 + hexValue(text.at(i + 2))));
            i += 2;
        } else {
            out.append(c);
        }
    }
    return out;
}

void HttpRequest::writeTo(PayloadStreamer& out) const
{
    QDataStream& stream = out.stream();
    stream << method << path << version;
    writeMapLastFirst(stream, getAllHeaders());
    stream << getBody();
}

void HttpRequest::readFrom(PayloadStreamer& in)
{
    readHeadFrom(in);
    readBodyFrom(in);
}

void HttpRequest::readHeadFrom(PayloadStreamer& in)
{
    QDataStream& stream = in.stream();
    stream >> method >> path >> version;
    headers.clear();
    // Counted as the head would be on the wire: "method path version", each header as
    // "name: value", every line with its line end, and the empty line.
    constexpr qint64 lineEnd = 2;
    currentSize = qint64(method.size()) + 1 + path.size() + 1 + version.size() + lineEnd;
    const auto refuse = [this](const char* warning, int refusalStatus) {
        headers.clear();
        abort(warning, refusalStatus);
    };
    quint32 count = 0;
    stream >> count;
    for (quint32 i = 0; i < count && stream.status() == QDataStream::Ok && currentSize <= headerBudget; ++i) {
        QByteArray name;
        QByteArray value;
        stream >> name >> value;
        if (stream.status() != QDataStream::Ok)
            break;
        currentSize += qint64(name.size()) + 2 + value.size() + lineEnd;
        if (name.isEmpty() || !isValidHeaderName(name.constData(), name.size()))
            return refuse("HttpRequest: received broken HTTP request, invalid header name", 413);
        if (hasControlByte(value))
            return refuse("HttpRequest: refused a forwarded request with a control byte in a header", 400);
        addHeader(name, value);
    }
    if (stream.status() != QDataStream::Ok)
        return refuse("HttpRequest: received broken forwarded request", 413);
    if (currentSize + lineEnd > headerBudget)
        return refuse("HttpRequest: header section too large", 413);
    currentSize += lineEnd;
    if (!getHeaderValues(QByteArrayLiteral("Transfer-Encoding")).isEmpty())
        return refuse("HttpRequest: request bodies in a transfer coding are not supported", 501);
    const QList<QByteArray> lengths = getHeaderValues(QByteArrayLiteral("Content-Length"));
    for (const QByteArray& length : lengths) {
        if (!isAllDigits(length) || length != lengths.first())
            return refuse("HttpRequest: received broken HTTP request, invalid Content-Length", 413);
    }
    const QByteArray contentType = getHeader(QByteArrayLiteral("Content-Type"));
    if (contentType.startsWith("multipart/form-data")) {
        const int at = contentType.indexOf("boundary=");
        if (at >= 0)
            boundary = contentType.mid(at + 9);
    }
    status = ReadingBody;
}

void HttpRequest::readBodyFrom(PayloadStreamer& in)
{
    if (status != ReadingBody)
        return;
    QDataStream& stream = in.stream();
    // The body's length comes first (all ones for none); a body over the limits is never read.
    const QByteArray announced = stream.device() ? stream.device()->peek(sizeof(quint32)) : QByteArray();
    if (announced.size() == int(sizeof(quint32))) {
        const quint32 length = qFromBigEndian<quint32>(announced.constData());
        if (length != std::numeric_limits<quint32>::max()) {
            if (boundary.isEmpty() && currentSize + qint64(length) > limits.maxRequestSize) {
                abort("HttpRequest: expected body is too large");
                return;
            }
            if (!boundary.isEmpty() && qint64(length) > limits.maxMultiPartSize) {
                abort("HttpRequest: expected multipart body is too large");
                return;
            }
        }
    }
    stream >> body;
    if (stream.status() != QDataStream::Ok) {
        body.clear();
        abort("HttpRequest: received broken forwarded request");
        return;
    }
    status = Complete;
    completed();
}
