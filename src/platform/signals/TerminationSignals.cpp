/*
 * Carries termination signals from a handler to the event loop through a pipe. onSignal writes the
 * signal number as one byte, the notifier wakes readPipe, and readPipe emits received for each
 * byte. The global writeEnd links the handler to the object and also marks that one exists.
 */
#include "platform/signals/TerminationSignals.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace Platform {

namespace {

constexpr int kHandled[] = {SIGTERM, SIGINT, SIGHUP};
constexpr int kHandledCount = int(sizeof(kHandled) / sizeof(kHandled[0]));

// The pipe's write end for the handler; -1 while no object exists.
std::atomic<int> writeEnd{-1};
struct sigaction previous[kHandledCount];

void onSignal(int signalNumber)
{
    // write may change errno, and the interrupted code may be about to read its own value.
    const int savedErrno = errno;
    const int fd = writeEnd.load();
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(signalNumber);
        // A full pipe already holds a request to end: losing this one changes nothing.
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = savedErrno;
}

}  // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent)
{
    int ends[2];
    // A second object stops here with active false, so its destructor leaves the first one's
    // handlers alone. O_NONBLOCK keeps the handler from waiting on a full pipe and lets readPipe
    // stop at an empty one.
    if (writeEnd.load() >= 0 || ::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    readEnd = ends[0];
    // Stored before the handlers go in, so the first signal already has a pipe to go to.
    writeEnd.store(ends[1]);

    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls go on, so no other code of the program sees EINTR for these.
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < kHandledCount; ++i)
        ::sigaction(kHandled[i], &action, &previous[i]);

    notifier = new QSocketNotifier(readEnd, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &TerminationSignals::readPipe);
    active = true;
}

TerminationSignals::~TerminationSignals()
{
    if (!active)
        return;
    // Former handlers return before the pipe closes, so later signals no longer go to it.
    for (int i = 0; i < kHandledCount; ++i)
        ::sigaction(kHandled[i], &previous[i], nullptr);
    // Deleted while its descriptor is still open, so the event loop never watches a closed one.
    delete notifier;
    const int fd = writeEnd.exchange(-1);
    ::close(fd);
    ::close(readEnd);
}

void TerminationSignals::readPipe()
{
    unsigned char numbers[16];
    for (;;) {
        // Reads until the pipe is empty: 20 waiting bytes come as 16, then 4, then an error that
        // ends the loop.
        const ssize_t got = ::read(readEnd, numbers, sizeof numbers);
        if (got <= 0)
            return;
        for (ssize_t i = 0; i < got; ++i)
            emit received(numbers[i]);
    }
}

QByteArray TerminationSignals::nameOf(int signalNumber)
{
    switch (signalNumber) {
        case SIGTERM:
            return QByteArrayLiteral("SIGTERM");
        case SIGINT:
            return QByteArrayLiteral("SIGINT");
        case SIGHUP:
            return QByteArrayLiteral("SIGHUP");
        default:
            return QByteArray::number(signalNumber);
    }
}

}  // namespace Platform
