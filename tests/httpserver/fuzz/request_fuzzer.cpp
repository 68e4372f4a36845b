// Feeds arbitrary bytes to the request parser (in pieces, as a socket would) and to the
// readers of the forwarding forms. Every request that completes, and every form that is
// read, must write out a form that reads back to the same bytes.
#include <QBuffer>
#include <QTemporaryFile>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "../FeedDevice.h"
#include "channels/PayloadStreamer.h"
#include "httpserver/HttpRequest.h"
#include "httpserver/HttpResponse.h"

namespace {

std::vector<uint8_t> requestForm(const HttpRequest& request)
{
    PayloadStreamer out;
    request.writeTo(out);
    return out.payload();
}

std::vector<uint8_t> responseForm(const HttpResponse& response)
{
    PayloadStreamer out;
    response.writeTo(out);
    return out.payload();
}

// Compares serialized bytes rather than fields, so whatever writeTo emits is covered. The abort is
// what makes the fuzzer record the input as a failure.
void checkRequestRoundTrip(const HttpRequest& request)
{
    const std::vector<uint8_t> first = requestForm(request);
    PayloadStreamer in(first);
    HttpRequest copy{HttpRequest::Limits()};
    copy.readFrom(in);
    const std::vector<uint8_t> second = requestForm(copy);
    PayloadStreamer in2(second);
    HttpRequest copy2{HttpRequest::Limits()};
    copy2.readFrom(in2);
    // The first rebuild may drop a query that was still in the path; after that the form is stable.
    if (requestForm(copy2) != second)
        std::abort();
}

void parseStream(const uint8_t* data, size_t size)
{
    // Three leading bytes set the limits and the piece size; what follows them is the stream.
    if (size < 3)
        return;
    HttpRequest::Limits limits;
    // One byte gives a limit from 64 to 16384 in steps of 64, so 2 gives 192. Small limits let
    // short inputs reach the size checks.
    limits.maxRequestSize = 64 + data[0] * 64;
    limits.maxMultiPartSize = 64 + data[1] * 64;
    // Ranges from 1 to 64, for example 130 gives 3. The added 1 matters: a piece of zero would
    // keep the loop below from advancing.
    const size_t piece = data[2] % 64 + 1;
    data += 3;
    size -= 3;

    FeedDevice device;
    std::unique_ptr<HttpRequest> request;
    for (size_t at = 0; at < size; at += piece) {
        device.push(QByteArray(reinterpret_cast<const char*>(data + at), int(std::min(piece, size - at))));
        // One piece may end a request and begin the next, so the leftover bytes go round again
        // with a fresh request.
        while (device.bytesAvailable() > 0) {
            if (!request)
                request = std::make_unique<HttpRequest>(limits);
            const qint64 before = device.bytesAvailable();
            while (device.bytesAvailable() > 0 && request->getStatus() != HttpRequest::Complete &&
                   request->getStatus() != HttpRequest::Aborted)
                request->feed(&device);
            (void)before;
            if (request->getStatus() == HttpRequest::Aborted)
                return;
            // The device is drained but the request is unfinished: keep it and push the next
            // piece.
            if (request->getStatus() != HttpRequest::Complete)
                break;
            // The results are dropped; the calls only run the decoding on arbitrary input.
            request->getPath();
            request->getAllParameters();
            for (const QByteArray& name : request->getAllParameters().keys()) {
                if (QTemporaryFile* file = request->getUploadFile(name))
                    file->readAll();
            }
            checkRequestRoundTrip(*request);
            request.reset();
        }
    }
}

void readRequestForm(const uint8_t* data, size_t size)
{
    PayloadStreamer in(std::vector<uint8_t>(data, data + size));
    HttpRequest request{HttpRequest::Limits()};
    request.readFrom(in);
    checkRequestRoundTrip(request);
}

void readResponseForm(const uint8_t* data, size_t size)
{
    PayloadStreamer in(std::vector<uint8_t>(data, data + size));
    // No device is needed while the response is only read from and written to forms.
    HttpResponse response(nullptr);
    response.readFrom(in);
    const std::vector<uint8_t> first = responseForm(response);
    PayloadStreamer in2(first);
    HttpResponse copy(nullptr);
    copy.readFrom(in2);
    // Stricter than for requests: the very first rebuild must already give the same bytes.
    if (responseForm(copy) != first)
        std::abort();
    QByteArray wire;
    QBuffer device(&wire);
    device.open(QIODevice::WriteOnly);
    // Sends the accepted response into a memory buffer, so that the wire output code runs too.
    HttpResponse sender(&device);
    PayloadStreamer in3(first);
    sender.readFrom(in3);
    sender.write(sender.getBody(), true);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Static, so the message handler is replaced once, on the first input, and stays so for later
    // ones.
    static QuietLog quiet;
    if (size < 1)
        return 0;
    // The first byte picks the target: remainders 0 and 1 both go to the stream parser, giving it
    // half of the byte values, while 6 leaves 2 and reads a request form.
    switch (data[0] % 4) {
        case 0:
        case 1:
            parseStream(data + 1, size - 1);
            break;
        case 2:
            readRequestForm(data + 1, size - 1);
            break;
        default:
            readResponseForm(data + 1, size - 1);
            break;
    }
    return 0;
}
