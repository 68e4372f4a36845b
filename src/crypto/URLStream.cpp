/*
 * Creates the URL streams the program uses and drains a stream into memory under a time and a size
 * limit. The factories hide the concrete class, so callers depend on the abstract interface alone.
 * ReadURLStream polls Read until the end marker and reports every failure as an exception,
 * dropping what it had collected.
 */
#include "crypto/URLStream.h"

#include <chrono>
#include <new>
#include <stdexcept>

#include "crypto/URLStreamWin.h"

URLStream* CreateURLStream(const char* url)
{
    return new (std::nothrow) URLStreamWin(url, nullptr);
}

URLStream* CreatePostURLStream(const char* url, const char* headers, const std::vector<unsigned char>& body)
{
    return new (std::nothrow) URLStreamWin(url, headers, body);
}

std::vector<unsigned char> ReadURLStream(URLStream* stream, int timeLimitMs, std::size_t maxBytes)
{
    if (!stream)
        throw std::runtime_error("Error while reading URI stream");
    const auto start = std::chrono::steady_clock::now();
    std::vector<unsigned char> result;
    unsigned char buffer[1024];
    for (;;) {
        const int n = stream->Read(buffer, sizeof buffer);
        if (n == DOWNLOAD_FINISHED)
            return result;
        if (n < 0)
            throw std::runtime_error("Error while reading URI stream");
        if (n > 0) {
            // result never grows past maxBytes, so the subtraction cannot wrap. With a limit of
            // 2048 and 1500 bytes held, 548 more are accepted and 549 throw.
            if (std::size_t(n) > maxBytes - result.size())
                throw std::runtime_error("URI stream too large");
            result.insert(result.end(), buffer, buffer + n);
            continue;
        }
        // Only a stream with nothing to deliver is timed: one that keeps delivering runs on.
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        if (elapsed > timeLimitMs)
            throw std::runtime_error("Timeout error while reading URI stream");
    }
}
