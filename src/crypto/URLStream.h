#pragma once

#include <cstddef>
#include <vector>

// The content of one URL, handed out piece by piece.
class URLStream {
public:
    virtual ~URLStream() = default;

    // Up to size bytes into buffer. Returns the count (> 0), 0 when nothing is available yet
    // (call again), DOWNLOAD_FINISHED at the end of the data, or -2 on an error. Callers stop
    // at DOWNLOAD_FINISHED or -2.
    virtual int Read(unsigned char* buffer, int size) = 0;
};

constexpr int DOWNLOAD_FINISHED = -1;

// A new GET stream for the URL ("http", "https", "ftp" or "file:///"), through the
// application proxy; the caller owns it. Null only when memory runs out.
URLStream* CreateURLStream(const char* url);

// A new POST stream: the request (extra header lines, body) is sent before this returns and
// the stream then delivers the response body; the caller owns it.
URLStream* CreatePostURLStream(const char* url, const char* headers, const std::vector<unsigned char>& body);

// The stream's whole content. Throws std::runtime_error "Error while reading URI stream" when
// the stream fails, "Timeout error while reading URI stream" when it keeps having nothing to
// deliver after timeLimitMs from the start, and "URI stream too large" when it delivers more
// than maxBytes.
std::vector<unsigned char> ReadURLStream(URLStream* stream, int timeLimitMs,
                                         std::size_t maxBytes = static_cast<std::size_t>(-1));
