/*
 * Reads a URL from one of three sources: a local file, content fetched in one go by a handed-over
 * function, or a platform HTTP transfer. The constructor picks the source and opens it; Read then
 * serves bytes from whichever was set up and translates its end and error states into the
 * URLStream codes. Failures are recorded in a flag instead of being thrown, and once set the flag
 * makes each later Read fail. The helpers before the class code work out the proxy and split
 * header text for the transfer's request.
 */
#include "crypto/URLStreamWin.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <sstream>
#include <string>

#include "base/LogFormat.h"
#include "crypto/DownloadSettings.h"
#include "crypto/NetworkHandOver.h"
#include "crypto/ParseURL.h"
#include "platform/files/RegularFile.h"
#include "platform/http/HttpTransfer.h"
#include "platform/worker/Worker.h"

namespace {

const char* const getAgent = "Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; Trident/5.0)";
const char* const postAgent = "Torvex Brevanta";
constexpr long postReceiveTimeoutMs = 10000;
constexpr int readError = -2;

// Characters go through unsigned char because std::tolower is undefined for negative values, which
// a plain char above 127 can have.
bool startsWithNoCase(const std::string& text, const char* prefix)
{
    const size_t n = std::strlen(prefix);
    if (text.size() < n)
        return false;
    for (size_t i = 0; i < n; ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    }
    return true;
}

std::string lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// host[:port] (optionally behind "scheme://") into a proxy of the given kind.
Platform::Http::Proxy proxyFromServer(std::string server, Platform::Http::Proxy::Kind kind)
{
    Platform::Http::Proxy proxy;
    proxy.kind = kind;
    const size_t schemeEnd = server.find("://");
    if (schemeEnd != std::string::npos)
        server = server.substr(schemeEnd + 3);
    while (!server.empty() && server.back() == '/')
        server.pop_back();
    // The usual port of the proxy kind stands unless the server text names one.
    proxy.port = kind == Platform::Http::Proxy::Kind::Http ? 80 : 1080;
    std::string host = server;
    if (!server.empty() && server.front() == '[') {
        // Brackets enclose an IPv6 address, whose own colons must not be taken for the port's. For
        // "[::1]:3128" close is 4, the host is the three characters "::1" and the port is read
        // from offset 6.
        const size_t close = server.find(']');
        host = server.substr(1, close == std::string::npos ? std::string::npos : close - 1);
        if (close != std::string::npos && close + 1 < server.size() && server[close + 1] == ':')
            proxy.port = std::atoi(server.c_str() + close + 2);
    } else {
        // Outside brackets the last colon starts the port: "proxy:8080" gives host "proxy" and
        // port 8080.
        const size_t colon = server.rfind(':');
        if (colon != std::string::npos) {
            host = server.substr(0, colon);
            proxy.port = std::atoi(server.c_str() + colon + 1);
        }
    }
    proxy.host = host;
    // std::atoi gives 0 for text that is no number, so "proxy:abc" ends here as well and the proxy
    // is dropped instead of failing the stream.
    if (proxy.host.empty() || proxy.port <= 0 || proxy.port > 65535)
        proxy.kind = Platform::Http::Proxy::Kind::None;
    return proxy;
}

// A proxy list in the system's notation: whitespace- or ';'-separated entries, either a bare
// server (for every scheme) or "scheme=server"; "socks=server" names a SOCKS proxy. The entry
// for the URL's scheme wins over a bare one; no matching entry means a direct connection.
Platform::Http::Proxy proxyFromList(const std::string& list, const std::string& urlScheme)
{
    std::string bare, forScheme, socks;
    std::string normalized = list;
    // One separator character is enough for the stream extraction below, which also skips empty
    // entries such as those in "a;;b".
    for (char& c : normalized) {
        if (c == ';' || std::isspace(static_cast<unsigned char>(c)))
            c = ' ';
    }
    std::istringstream entries(normalized);
    std::string entry;
    while (entries >> entry) {
        const size_t eq = entry.find('=');
        if (eq == std::string::npos) {
            // The first entry of its sort wins; later duplicates are ignored.
            if (bare.empty())
                bare = entry;
            continue;
        }
        const std::string scheme = lower(entry.substr(0, eq));
        if (scheme == urlScheme && forScheme.empty())
            forScheme = entry.substr(eq + 1);
        else if (scheme == "socks" && socks.empty())
            socks = entry.substr(eq + 1);
    }
    using Kind = Platform::Http::Proxy::Kind;
    // The order of these tests is the precedence: scheme entry, bare server, SOCKS. For an https
    // URL, "http=a:8080;socks=b:1080" has no https entry and no bare one, so b is used as a SOCKS4
    // proxy on port 1080.
    if (!forScheme.empty())
        return proxyFromServer(forScheme, Kind::Http);
    if (!bare.empty())
        return proxyFromServer(bare, Kind::Http);
    if (!socks.empty())
        return proxyFromServer(socks, Kind::Socks4);
    Platform::Http::Proxy direct;
    direct.kind = Kind::None;
    return direct;
}

// Without a lookup installed, the environment's settings (libcurl reads them).
Platform::Http::Proxy environmentProxy(const std::string&)
{
    Platform::Http::Proxy proxy;
    proxy.kind = Platform::Http::Proxy::Kind::Environment;
    return proxy;
}

// Atomic because a lookup may be installed while another thread opens a stream. It starts with a
// real function and is never set to null, so it can be called without a test.
std::atomic<URLStreamWin::ProxyLookup> proxyLookup{&environmentProxy};

// A failed transfer's reason as a reader is told it.
std::string transferFailure(const Platform::Http::Transfer& transfer)
{
    return transfer.stopped() ? std::string("the program is stopping") : transfer.errorText();
}

// Splits at CR and at LF alike and drops empty lines, so the CRLF in "A: 1\r\nB: 2" yields two
// entries and no blank one between them.
std::vector<std::string> headerLines(const char* headers)
{
    std::vector<std::string> lines;
    if (!headers)
        return lines;
    std::string line;
    for (const char* p = headers; *p; ++p) {
        if (*p == '\r' || *p == '\n') {
            if (!line.empty())
                lines.push_back(line);
            line.clear();
        } else {
            line += *p;
        }
    }
    // The last line needs no line end to count.
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

}  // namespace

URLStreamWin::URLStreamWin(const char* url, const char* proxy) : URLStreamWin(url, proxy, 0) {}

URLStreamWin::URLStreamWin(const char* url, const char* proxy, long timeLimitMs) : timeLimitMs(timeLimitMs)
{
    const std::string text = url ? url : "";
    maxBytes = downloadSettings().maxBytes;
    if (startsWithNoCase(text, "ftp://")) {
        ftp = true;
        std::string scheme, host, path, query;
        int port = 21;
        // The parsed parts serve only as a validity check and for the log; the transfer is given
        // the URL text as it came.
        if (!ParseURL(text, scheme, host, port, path, query, true)) {
            logDebugFormat("Failed to parse the FTP url");
            failed = true;
            return;
        }
        logDebugFormat("The ftp host is %s, port is %d, file is %s", host.c_str(), port, path.c_str());
    }
    if (startsWithNoCase(text, "file:///")) {
        logDebugFormat("URL Stream Win: reading file");
        // The name is taken literally (no percent-decoding); it keeps its leading "/". Only a
        // regular file is read: a FIFO or a device would hold the reader.
        Platform::Files::RegularFile file(text.substr(7));
        if (!file.isOpen())
            logDebugFormat("URL Stream Win: %s", file.errorText().c_str());
        // From here the stream belongs to this object and the destructor closes it.
        localFile = file.releaseAsStream();
        if (!localFile)
            failed = true;
        return;
    }
    // An installed fetch function replaces the transfer for each GET that is not a local file. The
    // proxy list and the time limit passed to the constructor are not handed to it.
    if (const NetworkHandOver::Fetch fetch = NetworkHandOver::fetch()) {
        std::string reason;
        // Set even if the fetch fails; Read looks at failed first, so partial content is not
        // delivered.
        fetched = true;
        if (!fetch(text, fetchedContent, reason)) {
            logDebugFormat("URL Stream Win: %s", escapeForLog(reason).c_str());
            failed = true;
            failure = reason;
        }
        return;
    }
    logDebugFormat("URL Stream Win: reading url");
    startTransfer(false, text.c_str(), proxy, nullptr, nullptr);
}

URLStreamWin::URLStreamWin(const char* url, const char* headers, const std::vector<unsigned char>& body)
{
    const std::string text = url ? url : "";
    maxBytes = downloadSettings().maxBytes;
    std::string scheme, host, path, query;
    int port = 0;
    if (!ParseURL(text, scheme, host, port, path, query, true)) {
        logDebugFormat("Failed to parse the url");
        failed = true;
        return;
    }
    // The default port only completes the log line below; the request carries the URL, not this
    // number.
    if (port == 0)
        port = scheme == "https" ? 443 : 80;
    logDebugFormat("The host is %s, protocol is %s, port is %d, file is %s", host.c_str(), scheme.c_str(), port,
                   path.c_str());
    if (scheme != "http" && scheme != "https") {
        failed = true;
        return;
    }
    logDebugFormat("Initiating InternetConnect...");
    startTransfer(true, text.c_str(), nullptr, headers, &body);
}

// Defined here because the header merely forward-declares Transfer, and unique_ptr needs the
// complete type to delete it.
URLStreamWin::~URLStreamWin()
{
    transfer.reset();
    if (localFile)
        std::fclose(localFile);
}

// Builds the request and opens it before returning, so a constructor that calls this knows at once
// whether the stream failed. With post set, body must not be null, as it is dereferenced; headers
// may be null.
void URLStreamWin::startTransfer(bool post, const char* url, const char* proxy, const char* headers,
                                 const std::vector<unsigned char>* body)
{
    const DownloadSettings settings = downloadSettings();
    Platform::Http::Request request;
    request.url = url;
    // The caller's limit can shorten the configured time but not extend it: with 60000 configured,
    // 5000 gives 5000 and 90000 gives 60000. Zero or less leaves the configured time.
    request.totalTimeoutMs = timeLimitMs > 0 ? std::min(settings.timeoutMs, timeLimitMs) : settings.timeoutMs;
    request.maxBytes = settings.maxBytes;
    // A program that stops ends its downloads at once rather than waiting them out.
    request.stopDescriptor = Platform::Worker::stopDescriptor();
    if (post) {
        request.post = true;
        request.userAgent = postAgent;
        request.headers = headerLines(headers);
        request.body = *body;
        // A POST ignores the proxy lookup and goes out directly. Its idle limit applies in
        // addition to the total time set above.
        request.proxy.kind = Platform::Http::Proxy::Kind::None;
        request.idleTimeoutMs = postReceiveTimeoutMs;
    } else {
        request.userAgent = getAgent;
        request.bypassCaches = true;
        if (proxy) {
            // The scheme is lowercased because proxyFromList compares it with lowercased entry
            // names. A URL without a colon gives an empty scheme.
            const size_t colon = request.url.find(':');
            request.proxy = proxyFromList(proxy, lower(request.url.substr(0, colon == std::string::npos ? 0 : colon)));
        } else {
            request.proxy = proxyLookup.load()(request.url);
        }
        logDebugFormat("Initiating InternetOpenUrl...");
        logDebugFormat("Waiting for InternetOpenUrl/InternetConnect...");
    }
    transfer = std::make_unique<Platform::Http::Transfer>(request);
    if (ftp)
        logDebugFormat("Waiting for FtpOpenFile...");
    // The transfer object is kept after a failed open, since its error text and code are still
    // read below; the failed flag keeps Read away from it.
    if (!transfer->open()) {
        failed = true;
        failure = transferFailure(*transfer);
        if (post)
            logDebugFormat("HttpSendRequest error");
        else if (ftp)
            logDebugFormat("FtpOpenFile failed with error %d", transfer->errorCode());
        logDebugFormat("Request complete with error %d\n", transfer->errorCode());
        logDebugFormat("URL Stream Win: %s: %s", escapeForLog(request.url).c_str(),
                       escapeForLog(transfer->errorText()).c_str());
        return;
    }
    if (ftp)
        logDebugFormat("End FtpOpenFile, connection is %p", static_cast<void*>(transfer.get()));
    else if (!post)
        logDebugFormat("End InternetOpenUrl, connection is %p", static_cast<void*>(transfer.get()));
}

int URLStreamWin::Read(unsigned char* buffer, int size)
{
    // The failed flag is tested before any source is touched. A bad buffer or size returns the
    // same error without setting the flag, so a later correct call can still succeed. A positive
    // size also makes the casts to unsigned types below valid.
    if (failed || !buffer || size <= 0)
        return readError;
    if (fetched) {
        if (fetchedAt >= fetchedContent.size())
            return DOWNLOAD_FINISHED;
        // Content of 1000 bytes read with a 512-byte buffer comes out as 512, then 488, and the
        // third call reports the end.
        const std::size_t n = std::min(fetchedContent.size() - fetchedAt, std::size_t(size));
        std::memcpy(buffer, fetchedContent.data() + fetchedAt, n);
        fetchedAt += n;
        return static_cast<int>(n);
    }
    if (localFile) {
        // The end flag is set only once a read runs into the end of the file. A 512-byte file read
        // 512 bytes at a time therefore gives 512, then 0, then DOWNLOAD_FINISHED; callers must
        // take the 0 as "call again", not as the end.
        if (std::feof(localFile))
            return DOWNLOAD_FINISHED;
        const size_t n = std::fread(buffer, 1, static_cast<size_t>(size), localFile);
        // Checked before the count is used, so bytes that arrived together with an error are
        // discarded.
        if (std::ferror(localFile)) {
            // A folder, a vanished device: reading again would give nothing for ever.
            logDebugFormat("URL Stream Win: reading the file failed");
            failed = true;
            return readError;
        }
        // A local file is no download: it is read through as it is digested, whatever its size,
        // bounded by the work of the document that names it.
        return static_cast<int>(n);
    }
    if (!transfer)
        return readError;
    // The transfer's own Finished and Failed codes are mapped to this interface's values; other
    // results pass through unchanged.
    const int n = transfer->read(buffer, size);
    if (n == Platform::Http::Transfer::Finished) {
        if (!ftp)
            logDebugFormat("No more data to read, returning DOWNLOAD_FINISHED");
        return DOWNLOAD_FINISHED;
    }
    if (n == Platform::Http::Transfer::Failed) {
        // Makes the failure permanent: later calls return at the top without reading from the
        // transfer again.
        failed = true;
        failure = transferFailure(*transfer);
        logDebugFormat(ftp ? "InternetReadFile failed, error %u" : "InternetReadFileEx failed, error %u",
                       static_cast<unsigned>(transfer->errorCode()));
        logDebugFormat("URL Stream Win: %s", escapeForLog(transfer->errorText()).c_str());
        return readError;
    }
    return n;
}

// The text is filled only by a failed fetch or transfer. A URL that does not parse or a file that
// cannot be opened leaves it empty although the stream has failed.
std::string URLStreamWin::failureText() const
{
    return failed ? failure : std::string();
}

void URLStreamWin::setProxyLookup(ProxyLookup lookup)
{
    // Null is replaced here because startTransfer calls the stored pointer unchecked. Streams
    // already open keep the proxy chosen when they were opened.
    proxyLookup.store(lookup ? lookup : &environmentProxy);
}
