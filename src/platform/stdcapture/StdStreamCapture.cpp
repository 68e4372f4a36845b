#include "platform/stdcapture/StdStreamCapture.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

namespace Platform {

namespace {
std::atomic<int> g_originalError{-1};

void writeAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
}
}  // namespace

StdStreamCapture::StdStreamCapture() = default;

StdStreamCapture::~StdStreamCapture()
{
    stop();
}

void StdStreamCapture::writeOriginalError(const char* data, size_t size)
{
    int fd = g_originalError.load();
    writeAll(fd >= 0 ? fd : 2, data, size);
}

bool StdStreamCapture::start(Sink sink, int idleMs)
{
    if (running_)
        return true;
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return false;
    if (::pipe2(err, O_CLOEXEC) != 0 || ::pipe2(wakePipe_, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return false;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    savedOut_ = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
    savedErr_ = ::fcntl(2, F_DUPFD_CLOEXEC, 3);
    g_originalError = savedErr_;
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    ::close(out[1]);
    ::close(err[1]);
    outPipe_ = out[0];
    errPipe_ = err[0];
    // Line-buffer stdout so that printf output arrives without waiting for a full buffer.
    std::setvbuf(stdout, nullptr, _IOLBF, 4096);
    sink_ = std::move(sink);
    idleMs_ = idleMs;
    running_ = true;
    reader_ = std::thread(&StdStreamCapture::readLoop, this);
    return true;
}

void StdStreamCapture::stop()
{
    if (!running_)
        return;
    std::fflush(stdout);
    std::fflush(stderr);
    // Put the original streams back; this closes the pipes' write ends held by fd 1 and 2.
    ::dup2(savedOut_, 1);
    ::dup2(savedErr_, 2);
    char c = 'q';
    writeAll(wakePipe_[1], &c, 1);
    reader_.join();
    g_originalError = -1;
    for (int* fd : {&savedOut_, &savedErr_, &outPipe_, &errPipe_, &wakePipe_[0], &wakePipe_[1]}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
    running_ = false;
}

void StdStreamCapture::readLoop()
{
    std::string pending[2];
    const Stream kinds[2] = {Stream::Output, Stream::Error};
    bool open[2] = {true, true};
    bool quitting = false;
    char buf[4096];
    auto emitLines = [&](int i, bool flushPartial) {
        std::string& p = pending[i];
        size_t start = 0;
        for (size_t nl; (nl = p.find('\n', start)) != std::string::npos; start = nl + 1)
            sink_(kinds[i], p.substr(start, nl - start));
        p.erase(0, start);
        if (flushPartial && !p.empty()) {
            sink_(kinds[i], p);
            p.clear();
        }
    };
    while (open[0] || open[1]) {
        // A pipe whose end has come is polled no more: it would report its hang-up at every
        // poll, and the wait for the other pipe to fall quiet would never end.
        pollfd fds[3] = {
            {open[0] ? outPipe_ : -1, POLLIN, 0}, {open[1] ? errPipe_ : -1, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
        int n = ::poll(fds, 3, quitting ? 0 : idleMs_);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            emitLines(0, true);
            emitLines(1, true);
            if (quitting)
                break;
            continue;
        }
        if (fds[2].revents) {
            // Drained, so that the next poll tells whether output is still coming: children
            // that inherited the streams keep the pipes open, so their end never comes.
            char c;
            if (::read(wakePipe_[0], &c, 1) < 0 && errno == EINTR)
                continue;
            quitting = true;
        }
        for (int i = 0; i < 2; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP)))
                continue;
            ssize_t r = ::read(fds[i].fd, buf, sizeof buf);
            if (r > 0) {
                pending[i].append(buf, static_cast<size_t>(r));
                emitLines(i, false);
            } else if (r == 0) {
                open[i] = false;
            }
        }
    }
    emitLines(0, true);
    emitLines(1, true);
}

}  // namespace Platform
