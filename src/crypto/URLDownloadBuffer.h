#pragma once

#include <list>
#include <memory>
#include <string>

class URLStream;

// Collects the content of URL downloads in memory, chunk by chunk, until it is cleared.
class URLDownloadBuffer {
public:
    URLDownloadBuffer();
    // Downloads read stream (not owned) instead of opening the URL.
    explicit URLDownloadBuffer(URLStream* stream);
    ~URLDownloadBuffer();

    URLDownloadBuffer(const URLDownloadBuffer&) = delete;
    URLDownloadBuffer& operator=(const URLDownloadBuffer&) = delete;

    // Reads the stream (or a new GET stream for url when none was given) to its end and
    // appends what it delivers. True when the stream ended well after delivering data; an
    // empty download or a failed stream gives false (chunks appended before a failure stay).
    bool Download(const std::string& url);

    void Append(const unsigned char* data, int length);

    // Copies all chunks to destination, which holds at least GetTotalLength() bytes, and
    // returns the count written. With pemDecode a PEM CRL is replaced by its DER bytes at
    // the start of destination (their count is returned); a PEM CRL that is cut off or
    // broken gives 0. Other data stays as it is. A null destination gives 0.
    int CopyData(unsigned char* destination, bool pemDecode);

    void Clear();

    int GetTotalLength() const { return totalLength; }

private:
    struct Chunk {
        int length;
        std::unique_ptr<unsigned char[]> data;
    };
    std::list<Chunk> chunks;
    int totalLength = 0;
    URLStream* stream = nullptr;  // not owned
};
