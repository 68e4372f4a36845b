/*
 * Gathers downloaded bytes as separately allocated chunks and flattens them into a caller's buffer
 * on request. Download pulls 512-byte pieces from a stream and passes them to Append, which also
 * keeps the running total. A caller sizes its buffer from that total before CopyData, which can
 * turn a PEM CRL into DER in place. Content accumulates over several downloads until Clear.
 */
#include "crypto/URLDownloadBuffer.h"

#include <climits>
#include <cstring>
#include <vector>

#include "base/LogFormat.h"
#include "crypto/PemCRL.h"
#include "crypto/URLStream.h"

URLDownloadBuffer::URLDownloadBuffer() = default;

URLDownloadBuffer::URLDownloadBuffer(URLStream* stream) : stream(stream) {}

URLDownloadBuffer::~URLDownloadBuffer()
{
    Clear();
}

bool URLDownloadBuffer::Download(const std::string& url)
{
    // Holds only a stream opened here, so every return path deletes it; a stream given to the
    // constructor stays with its owner.
    std::unique_ptr<URLStream> own;
    URLStream* source = stream;
    if (!source) {
        own.reset(CreateURLStream(url.c_str()));
        source = own.get();
        if (!source)
            return false;
    }
    bool appended = false;
    unsigned char buffer[512];
    for (;;) {
        const int n = source->Read(buffer, sizeof buffer);
        if (n == 0)
            continue;
        // DOWNLOAD_FINISHED is itself negative (-1), so it has to be tested before the general
        // error check below.
        if (n == DOWNLOAD_FINISHED)
            break;
        if (n < 0)
            return false;
        Append(buffer, n);
        appended = true;
    }
    return appended;
}

void URLDownloadBuffer::Append(const unsigned char* data, int length)
{
    if (!data || length <= 0)
        return;
    // Written as a subtraction because totalLength + length could overflow int, while totalLength
    // stays between 0 and INT_MAX.
    if (length > INT_MAX - totalLength) {
        logDebugFormat("URLDownloadBuffer: more than %d bytes, data dropped", INT_MAX);
        return;
    }
    Chunk chunk{length, std::make_unique<unsigned char[]>(static_cast<size_t>(length))};
    std::memcpy(chunk.data.get(), data, static_cast<size_t>(length));
    chunks.push_back(std::move(chunk));
    totalLength += length;
}

int URLDownloadBuffer::CopyData(unsigned char* destination, bool pemDecode)
{
    if (!destination)
        return 0;
    unsigned char* out = destination;
    for (const Chunk& chunk : chunks) {
        std::memcpy(out, chunk.data.get(), static_cast<size_t>(chunk.length));
        out += chunk.length;
    }
    if (!pemDecode)
        return totalLength;
    std::vector<unsigned char> der;
    // Decoding needs the flattened copy, since a PEM line may be split between two chunks.
    switch (decodePemCRL(destination, static_cast<size_t>(totalLength), der)) {
        case PemCRLForm::NotPem:
            return totalLength;
        case PemCRLForm::Malformed:
            logDebugFormat("Downloaded PEM CRL is incomplete or broken, not used");
            return 0;
        case PemCRLForm::Decoded:
            break;
    }
    logDebugFormat("Downloaded PEM CRL using HTTP, FTP of FILE protocol, decoding...");
    // The DER fits over the text it came from: base64 spends four characters on three bytes.
    std::memcpy(destination, der.data(), der.size());
    return static_cast<int>(der.size());
}

void URLDownloadBuffer::Clear()
{
    chunks.clear();
    totalLength = 0;
}
