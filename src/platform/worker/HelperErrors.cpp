/*
 * One detached thread polls the helpers' pipes and splits what arrives into lines. read() adds a
 * pipe to the shared list under the lock and then raises an event, so that serve() rebuilds its
 * poll set with the new pipe in it. serve() lets drain() and endLine() collect finished lines
 * under the lock and calls the handlers after releasing it, so a handler may itself call read().
 */
#include "platform/worker/HelperErrors.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace Platform {
namespace Worker {

namespace {

constexpr std::size_t readBlock = 4096;

}  // namespace

HelperErrors& HelperErrors::instance()
{
    // Never destroyed: its thread may be reading when the process ends.
    static HelperErrors* const single = new HelperErrors;
    return *single;
}

// The thread can start in the initializer list because lock, pipes and wake are declared before it
// and are ready when serve() runs.
HelperErrors::HelperErrors() : wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), thread([this] { serve(); })
{
    thread.detach();
}

// The descriptor is made non-blocking because drain() reads until nothing is left and would
// otherwise stall all helpers on a quiet one.
void HelperErrors::read(int descriptor, int pid, const ErrorLines& lines)
{
    ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) | O_NONBLOCK);
    Pipe pipe;
    pipe.descriptor = descriptor;
    pipe.line.pid = pid;
    pipe.lines = lines;
    {
        std::lock_guard<std::mutex> guard(lock);
        pipes.push_back(std::move(pipe));
    }
    const std::uint64_t one = 1;
    while (::write(wake, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void HelperErrors::endLine(Pipe& pipe, std::vector<std::pair<ErrorLines, ErrorLine>>& ready)
{
    ErrorLine& line = pipe.line;
    if (line.text.empty() && !line.cut)
        return;  // an empty line says nothing
    // The line feed counts too: "abc" adds 4.
    pipe.handed += line.text.size() + 1;
    if (pipe.handed >= errorBytesPerHelper) {
        line.last = true;
        pipe.bounded = true;
    }
    ready.emplace_back(pipe.lines, line);
    line.text.clear();
    line.cut = false;
}

bool HelperErrors::drain(Pipe& pipe, std::vector<std::pair<ErrorLines, ErrorLine>>& ready)
{
    char block[readBlock];
    for (;;) {
        const ssize_t got = ::read(pipe.descriptor, block, sizeof block);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        if (got <= 0)
            return false;
        // A bounded pipe is still read and its bytes dropped, so the helper does not block on a
        // full pipe.
        for (ssize_t i = 0; i < got && !pipe.bounded; ++i) {
            const char byte = block[i];
            if (byte == '\n')
                endLine(pipe, ready);
            else if (pipe.line.text.size() < errorLineBytes)
                pipe.line.text += byte;
            else
                pipe.line.cut = true;
        }
    }
}

void HelperErrors::serve()
{
    std::vector<pollfd> entries;
    std::vector<std::pair<ErrorLines, ErrorLine>> ready;
    for (;;) {
        entries.assign(1, pollfd{wake, POLLIN, 0});
        {
            std::lock_guard<std::mutex> guard(lock);
            for (const Pipe& pipe : pipes)
                entries.push_back(pollfd{pipe.descriptor, POLLIN, 0});
        }
        if (::poll(entries.data(), nfds_t(entries.size()), -1) < 0)
            continue;  // interrupted
        if (entries[0].revents & POLLIN) {
            std::uint64_t count = 0;
            while (::read(wake, &count, sizeof count) < 0 && errno == EINTR) {
            }
        }
        {
            std::lock_guard<std::mutex> guard(lock);
            // The pipes polled are the first ones of the list: later ones were added since.
            for (std::size_t at = entries.size() - 1; at >= 1; --at) {
                if ((entries[at].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
                    continue;
                Pipe& pipe = pipes[at - 1];
                if (drain(pipe, ready))
                    continue;
                // A bounded pipe has already handed over the line marked last.
                if (!pipe.bounded)
                    endLine(pipe, ready);
                ::close(pipe.descriptor);
                // Since the loop runs backwards, this shifts only pipes already looked at or added
                // since the poll.
                pipes.erase(pipes.begin() + std::ptrdiff_t(at - 1));
            }
        }
        for (const auto& [lines, line] : ready)
            lines(line);
        ready.clear();
    }
}

}  // namespace Worker
}  // namespace Platform
