#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "crypto/URLStream.h"

namespace Platform {
namespace Http {
class Transfer;
struct Proxy;
}  // namespace Http
}  // namespace Platform

// The URL stream of this program: "http", "https" and "ftp" URLs over the HTTP client of
// the platform layer, "file:///" URLs from the local file system. A stream is opened by its
// constructor (a POST stream has sent its request and has the response status); failures
// never throw, they make every Read return -2. An HTTP answer whose status is not 2xx is a
// failure, and every stream is held to the download time and size limits.
class URLStreamWin : public URLStream {
public:
    // GET (or an FTP or file read). proxy: a proxy list ("host:port", or entries like
    // "http=host:port https=host:port socks=host:port"); null uses the application proxy.
    URLStreamWin(const char* url, const char* proxy);
    // The same within at most timeLimitMs (when shorter than the download settings' time).
    URLStreamWin(const char* url, const char* proxy, long timeLimitMs);
    // POST of body with the extra header lines (separated by line ends) to an "http" or
    // "https" URL, directly, with a 10000 ms receive time-out.
    URLStreamWin(const char* url, const char* headers, const std::vector<unsigned char>& body);
    ~URLStreamWin() override;

    URLStreamWin(const URLStreamWin&) = delete;
    URLStreamWin& operator=(const URLStreamWin&) = delete;

    int Read(unsigned char* buffer, int size) override;

    // Why the stream failed, as the transfer tells it ("HTTP status 404", "the program is
    // stopping"); empty while it has not failed, or when nothing says more than that it did.
    std::string failureText() const;

    // What carries a GET stream opened without a proxy list: the lookup's proxy for the URL.
    // Until a program installs one (useApplicationProxy) or after null, the environment's
    // settings.
    using ProxyLookup = Platform::Http::Proxy (*)(const std::string& url);
    static void setProxyLookup(ProxyLookup lookup);

private:
    void startTransfer(bool post, const char* url, const char* proxy, const char* headers,
                       const std::vector<unsigned char>* body);

    std::unique_ptr<Platform::Http::Transfer> transfer;  // the network transfer, if any
    std::FILE* localFile = nullptr;                      // the file of a "file:///" URL
    long long maxBytes = 0;
    long timeLimitMs = 0;  // 0: the download settings' time
    // A GET whose content the program's caller fetched (NetworkHandOver), and how much is read.
    bool fetched = false;
    std::string fetchedContent;
    std::size_t fetchedAt = 0;
    bool failed = false;
    bool ftp = false;
    std::string failure;  // why it failed, where something says
};
