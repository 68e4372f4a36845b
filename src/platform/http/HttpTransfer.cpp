/*
 * Runs one libcurl transfer on a multi handle of its own, so that it advances only inside open()
 * and read(). Both call State::drive(), during which libcurl calls onHeader and onBody; these
 * judge the status and put body bytes into the pending buffer, from which read() copies. The first
 * failure, wherever it is found, goes through State::fail() and is final. Nothing here locks, so
 * calls on one Transfer must not overlap.
 */
#include "platform/http/HttpTransfer.h"

#include <curl/curl.h>
#include <poll.h>
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace Platform {
namespace Http {

struct Transfer::State {
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    curl_slist* headerList = nullptr;
    char errorBuffer[CURL_ERROR_SIZE] = {};

    std::vector<unsigned char> pending;  // received and not yet handed out
    // Index of the first unread byte: with 100 bytes pending and 30 read, available() gives 70.
    size_t pendingPos = 0;
    long long received = 0;
    long long maxBytes = 0;
    int stopDescriptor = -1;
    bool stopped = false;

    bool started = false;  // the response has begun
    bool done = false;     // the library finished the transfer (successfully unless failed)
    bool failed = false;
    bool httpResponse = false;     // an HTTP status line was seen
    bool locationInBlock = false;  // the current header block carries a Location
    long status = 0;
    int code = 0;
    std::string error;

    // Keeps the first cause only. When a callback fails the transfer and returns 0, libcurl ends
    // with a write error of its own, which collectFinished() passes here too; the early return
    // keeps it from covering the real reason.
    void fail(const std::string& why, int curlCode = 0)
    {
        if (failed)
            return;
        failed = true;
        error = why;
        code = curlCode;
        pending.clear();
        pendingPos = 0;
    }

    size_t available() const { return pending.size() - pendingPos; }

    long responseCode() const
    {
        long c = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &c);
        return c;
    }

    // A final HTTP status that is not 2xx fails the transfer before any of its body is kept.
    bool acceptStatus(long c)
    {
        status = c;
        if (c >= 200 && c < 300)
            return true;
        fail("HTTP status " + std::to_string(c), CURLE_HTTP_RETURNED_ERROR);
        return false;
    }

    // The multi handle reports the end of a transfer only through these messages. The status is
    // checked again because onHeader lets a 3xx block with a Location pass as a followed redirect;
    // if that was the last answer after all, it fails here.
    void collectFinished()
    {
        int queued = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
            if (msg->msg != CURLMSG_DONE)
                continue;
            done = true;
            const CURLcode result = msg->data.result;
            if (result != CURLE_OK) {
                fail(errorBuffer[0] ? std::string(errorBuffer) : std::string(curl_easy_strerror(result)),
                     static_cast<int>(result));
            } else if (httpResponse && !failed) {
                acceptStatus(responseCode());
            }
        }
    }

    // Fails the transfer when its stop descriptor is readable; the wait (polled beside the
    // transfer's sockets) ends as soon as it turns so.
    bool stopRequested(const curl_waitfd* polled)
    {
        if (stopDescriptor < 0 || failed)
            return false;
        bool readable = polled != nullptr && (polled->revents & CURL_WAIT_POLLIN) != 0;
        if (!readable) {
            pollfd entry{stopDescriptor, POLLIN, 0};
            readable = ::poll(&entry, 1, 0) > 0 && (entry.revents & POLLIN) != 0;
        }
        if (readable) {
            stopped = true;
            fail("the transfer was stopped", CURLE_ABORTED_BY_CALLBACK);
        }
        return readable;
    }

    // One round of work, wait, work. The wait is skipped once there is data or an end, so a reader
    // is not held up for bytes that are already here. The stop descriptor is checked on both sides
    // of the wait.
    void drive(int waitMs)
    {
        if (stopRequested(nullptr))
            return;
        int running = 0;
        curl_multi_perform(multi, &running);
        collectFinished();
        if (done || failed || available() > 0)
            return;
        curl_waitfd stop{stopDescriptor, CURL_WAIT_POLLIN, 0};
        // A negative waitMs becomes 0, as curl_multi_poll() refuses negative timeouts.
        curl_multi_poll(multi, stopDescriptor >= 0 ? &stop : nullptr, stopDescriptor >= 0 ? 1 : 0, std::max(0, waitMs),
                        nullptr);
        if (stopRequested(&stop))
            return;
        curl_multi_perform(multi, &running);
        collectFinished();
    }
};

namespace {

// Gets one header line per call, not null-terminated, hence the length checks before the
// comparisons. For a 302 with a Location followed by a 200, the first blank line changes nothing
// and the second sets started.
size_t onHeader(char* data, size_t size, size_t count, void* user)
{
    auto* s = static_cast<Transfer::State*>(user);
    const size_t len = size * count;
    if (len >= 5 && std::memcmp(data, "HTTP/", 5) == 0) {
        s->httpResponse = true;
        s->locationInBlock = false;
    } else if (len >= 9 && strncasecmp(data, "location:", 9) == 0) {
        s->locationInBlock = true;
    } else if (s->httpResponse && ((len == 2 && data[0] == '\r') || (len == 1 && data[0] == '\n'))) {
        // End of one header block: 1xx answers, proxy tunnels and followed redirects come
        // before the final one.
        const long c = s->responseCode();
        const bool followedRedirect = c >= 300 && c < 400 && s->locationInBlock;
        if (c >= 200 && !followedRedirect) {
            // A return value other than len makes libcurl abort, so a 404 ends here without its
            // body.
            if (!s->acceptStatus(c))
                return 0;
            s->started = true;
        }
    }
    return len;
}

size_t onBody(char* data, size_t size, size_t count, void* user)
{
    auto* s = static_cast<Transfer::State*>(user);
    const size_t len = size * count;
    if (s->failed)
        return 0;
    if (s->httpResponse && !s->started && !s->acceptStatus(s->responseCode()))
        return 0;
    // Counts the whole transfer, not just what is pending. With maxBytes 1000, 900 received and a
    // chunk of 200, the sum of 1100 fails the transfer and nothing of the chunk is kept.
    s->received += static_cast<long long>(len);
    if (s->maxBytes > 0 && s->received > s->maxBytes) {
        s->fail("response larger than " + std::to_string(s->maxBytes) + " bytes", CURLE_FILESIZE_EXCEEDED);
        return 0;
    }
    if (s->pendingPos == s->pending.size()) {
        s->pending.clear();
        s->pendingPos = 0;
    }
    s->pending.insert(s->pending.end(), data, data + len);
    s->started = true;
    return len;
}

// With socks4a and socks5h the proxy resolves the target's name, not this machine. An IPv6 host is
// bracketed unless it already is, so that its colons are not mistaken for the one before the port.
std::string proxyUrl(const Proxy& proxy)
{
    const char* scheme = "http://";
    if (proxy.kind == Proxy::Kind::Socks4)
        scheme = "socks4a://";
    else if (proxy.kind == Proxy::Kind::Socks5)
        scheme = "socks5h://";
    std::string host = proxy.host;
    if (host.find(':') != std::string::npos && host.front() != '[')
        host = "[" + host + "]";
    return scheme + host + ":" + std::to_string(proxy.port);
}

void globalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

// Only prepares the transfer; network work starts with drive(). A failure does not throw but is
// kept in the state, so open() returns false at once. libcurl copies the string options, but uses
// the error buffer, the header list and the State by address, so these must outlive the easy
// handle.
Transfer::Transfer(const Request& request) : state_(std::make_unique<State>())
{
    globalInit();
    State& s = *state_;
    s.maxBytes = request.maxBytes;
    s.stopDescriptor = request.stopDescriptor;
    s.easy = curl_easy_init();
    s.multi = curl_multi_init();
    if (!s.easy || !s.multi) {
        s.fail("the HTTP client could not be created");
        return;
    }
    CURL* e = s.easy;
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, s.errorBuffer);
    curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https,ftp");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!request.userAgent.empty())
        curl_easy_setopt(e, CURLOPT_USERAGENT, request.userAgent.c_str());
    if (request.totalTimeoutMs > 0)
        curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, request.totalTimeoutMs);
    if (request.idleTimeoutMs > 0) {
        // Less than 1 byte per second over this time counts as idle. The option takes whole
        // seconds, so milliseconds are rounded up: 1500 gives (1500 + 999) / 1000 = 2.
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, std::max(1L, (request.idleTimeoutMs + 999) / 1000));
    }
    // Lets libcurl refuse a body whose announced size is too large; onBody still counts, since a
    // size is not always announced.
    if (request.maxBytes > 0)
        curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.maxBytes));

    // Passive binary FTP is the library's default (no PORT address is set).
    switch (request.proxy.kind) {
        case Proxy::Kind::Environment:
            break;
        case Proxy::Kind::None:
            curl_easy_setopt(e, CURLOPT_PROXY, "");
            break;
        default:
            curl_easy_setopt(e, CURLOPT_PROXY, proxyUrl(request.proxy).c_str());
            if (!request.proxy.user.empty()) {
                curl_easy_setopt(e, CURLOPT_PROXYUSERNAME, request.proxy.user.c_str());
                curl_easy_setopt(e, CURLOPT_PROXYPASSWORD, request.proxy.password.c_str());
            }
            break;
    }

    std::vector<std::string> headers = request.headers;
    if (request.bypassCaches) {
        headers.emplace_back("Cache-Control: no-cache");
        headers.emplace_back("Pragma: no-cache");
    }
    if (request.post) {
        // A name with nothing after the colon removes libcurl's own header, so a post does not
        // wait for a 100 Continue.
        headers.emplace_back("Expect:");
        curl_easy_setopt(e, CURLOPT_POST, 1L);
        // Must come before COPYPOSTFIELDS, which copies this many bytes; otherwise the body would
        // be measured up to its first zero byte.
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS,
                         request.body.empty() ? "" : reinterpret_cast<const char*>(request.body.data()));
    }
    for (const std::string& h : headers) {
        if (!h.empty())
            s.headerList = curl_slist_append(s.headerList, h.c_str());
    }
    if (s.headerList)
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, s.headerList);

    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &s);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &s);

    if (curl_multi_add_handle(s.multi, e) != CURLM_OK)
        s.fail("the transfer could not be started");
}

Transfer::~Transfer()
{
    // The easy handle leaves the multi handle before either is cleaned up, and the header list
    // goes last because the easy handle refers to it. Either handle may be null after a failed
    // constructor.
    State& s = *state_;
    if (s.multi && s.easy)
        curl_multi_remove_handle(s.multi, s.easy);
    if (s.easy)
        curl_easy_cleanup(s.easy);
    if (s.multi)
        curl_multi_cleanup(s.multi);
    curl_slist_free_all(s.headerList);
}

bool Transfer::open()
{
    State& s = *state_;
    // Has no limit of its own: the timeouts set in the constructor end it as failures. Body bytes
    // that arrive meanwhile stay pending for read().
    while (!s.failed && !s.done && !s.started)
        s.drive(100);
    return !s.failed;
}

// Serves pending bytes first and drives the network only when none are left. With 10000 bytes
// pending and a size of 4096, three calls return 4096, 4096 and 1808.
int Transfer::read(unsigned char* buffer, int size, int waitMs)
{
    State& s = *state_;
    if (!buffer || size <= 0)
        return Failed;
    if (s.failed)
        return Failed;
    if (s.available() == 0 && !s.done) {
        s.drive(waitMs);
        if (s.failed)
            return Failed;
    }
    if (s.available() > 0) {
        const size_t n = std::min(s.available(), static_cast<size_t>(size));
        std::memcpy(buffer, s.pending.data() + s.pendingPos, n);
        s.pendingPos += n;
        if (s.pendingPos == s.pending.size()) {
            s.pending.clear();
            s.pendingPos = 0;
        }
        return static_cast<int>(n);
    }
    return s.done ? Finished : 0;
}

bool Transfer::failed() const
{
    return state_->failed;
}

// done alone is not enough, as bytes can still be pending after libcurl has finished.
bool Transfer::finished() const
{
    return state_->done && !state_->failed && state_->available() == 0;
}

std::string Transfer::errorText() const
{
    return state_->error;
}

bool Transfer::stopped() const
{
    return state_->stopped;
}

int Transfer::errorCode() const
{
    return state_->code;
}

long Transfer::httpStatus() const
{
    return state_->status;
}

}  // namespace Http
}  // namespace Platform
