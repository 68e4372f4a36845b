#pragma once

#include <memory>
#include <string>
#include <vector>

// One HTTP, HTTPS or FTP transfer, driven by its reader: the response body is handed out
// piece by piece, and the network is only worked on while the owner asks for data. Every
// transfer has a total time limit and a size limit; an HTTP answer whose final status is not
// 2xx is a failure and none of its body is ever handed out. TLS peers are always verified
// (TLS 1.2 at least); FTP is passive and binary; redirects are followed over HTTP(S) only.
namespace Platform {
namespace Http {

struct Proxy {
    enum class Kind {
        Environment,  // whatever the process environment (http_proxy, no_proxy, ...) says
        None,         // direct, the environment is ignored
        Http,
        Socks4,
        Socks5
    };
    Kind kind = Kind::Environment;
    std::string host;
    int port = 0;
    std::string user;
    std::string password;
};

struct Request {
    std::string url;  // "http", "https" or "ftp"; other schemes fail
    std::string userAgent;
    bool post = false;
    std::vector<std::string> headers;  // extra header lines, without line ends
    std::vector<unsigned char> body;   // sent when post is set
    bool bypassCaches = false;         // ask caches on the way for a fresh copy
    Proxy proxy;
    long totalTimeoutMs = 60000;  // the whole transfer, connecting included
    long idleTimeoutMs = 0;       // fails when no byte arrives for this long; 0: off
    long long maxBytes = 0;       // largest accepted body; 0: no limit
    // A descriptor that turns readable when the transfer must end at once (the program stops):
    // the transfer then fails, however long it had left. -1: none.
    int stopDescriptor = -1;
};

class Transfer {
public:
    // Results of read() besides a byte count.
    static constexpr int Finished = -1;
    static constexpr int Failed = -2;

    explicit Transfer(const Request& request);
    ~Transfer();
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    // Works on the transfer until the response has begun (status and headers of a 2xx HTTP
    // answer, the first data, or the end). False when the transfer failed.
    bool open();

    // Up to size bytes into buffer: the count, 0 when nothing arrived within waitMs (call
    // again), Finished at the end of the data, Failed once the transfer failed.
    int read(unsigned char* buffer, int size, int waitMs = 50);

    bool failed() const;
    bool finished() const;
    // Why the transfer failed (empty while it did not).
    std::string errorText() const;
    // Whether it failed because its stop descriptor turned readable.
    bool stopped() const;
    // The library's result code of a failed transfer (0 otherwise).
    int errorCode() const;
    // Final HTTP status, 0 for FTP or before the status is known.
    long httpStatus() const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace Http
}  // namespace Platform
