#pragma once

#include <functional>
#include <string>
#include <thread>

namespace Platform {

// Redirects the process's standard output and error (file descriptors 1 and 2, so C,
// C++ and child-process output alike) into pipes that a reader thread drains. Each
// complete line is handed to the sink; a trailing piece without a line feed is handed
// over once no more bytes have arrived for idleMs. stop() restores the original streams.
class StdStreamCapture {
public:
    enum class Stream { Output, Error };
    using Sink = std::function<void(Stream, const std::string&)>;

    StdStreamCapture();
    ~StdStreamCapture();
    StdStreamCapture(const StdStreamCapture&) = delete;
    StdStreamCapture& operator=(const StdStreamCapture&) = delete;

    bool start(Sink sink, int idleMs = 100);
    void stop();
    bool active() const { return running_; }

    // Writes to the standard error stream the process had before start() (or fd 2 when
    // not capturing), so that diagnostics about logging never feed back into the capture.
    static void writeOriginalError(const char* data, size_t size);

private:
    void readLoop();

    Sink sink_;
    int idleMs_ = 100;
    int savedOut_ = -1;
    int savedErr_ = -1;
    int outPipe_ = -1;  // read ends
    int errPipe_ = -1;
    int wakePipe_[2] = {-1, -1};
    bool running_ = false;
    std::thread reader_;
};

}  // namespace Platform
