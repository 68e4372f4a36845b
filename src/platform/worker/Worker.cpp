/*
 * Runs helper programs and exchanges length-prefixed messages with them over a Unix socket pair;
 * both halves of the protocol are here. The caller starts a helper, which becomes the Process
 * object's one child, and then passes requests through exchange(), which keeps the helper for the
 * next request after a whole answer and otherwise kills and reaps it. Inside the helper,
 * takeChannel() must come first, since readRequest(), writeAnswer() and ask() use the descriptor
 * it sets. ask() sends an ordinary answer frame, and the caller's questions callback decides
 * whether it is a question. One process-wide flag and event descriptor let stopAll() interrupt
 * exchanges in any thread.
 */
#include "platform/worker/Worker.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "platform/process/Process.h"
#include "platform/worker/HelperErrors.h"
#include "platform/worker/MemoryFile.h"

namespace Platform {
namespace Worker {

namespace {

// A frame is its data's length in this many bytes, lowest byte first, then the data. Caller and
// helper both rely on it, so the two programs must be built with the same value.
constexpr std::size_t headerSize = 8;
// The helper's socket once takeChannel() has moved it off the standard streams.
int channel = -1;
// Bytes asked of the socket at a time while an answer of unknown length arrives.
constexpr std::size_t readBlock = std::size_t(1) << 20;
// The socket's buffers: a document of some megabytes passes in few rounds of poll.
constexpr int socketBuffer = 4 << 20;

using Clock = std::chrono::steady_clock;

// How often, at the most, the helper's processor time is read while a request under a processor
// budget is in work: a helper of several threads may overrun its budget by about this much each.
constexpr std::int64_t processorCheckMs = 100;
// The floor of the check interval: without it the halving of a nearly spent budget would make
// exchange() poll with a timeout of 0 and spin.
constexpr std::int64_t processorCheckLeastMs = 5;
// How long a helper that closed its side of the socket is given to end by itself.
constexpr int endingGraceMs = 2000;

// Readable once stopAll() was called: every exchange polls it beside its socket.
std::once_flag stopOnce;
int stopDescriptor = -1;
// Tells an exchange that is about to begin; the descriptor above wakes one already waiting in
// poll.
std::atomic<bool> stopped{false};

// Whichever thread comes first, an exchange or stopAll(), makes the event descriptor, and the
// others wait for it in call_once. It is -1 if it could not be made; poll passes over a negative
// descriptor, so exchanges still work.
int stopSignal()
{
    std::call_once(stopOnce, [] { stopDescriptor = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); });
    return stopDescriptor;
}

// The processor time a process has spent so far, in milliseconds, from its clock; -1 when it
// cannot be read (the process has gone).
std::int64_t processorMs(clockid_t clock)
{
    timespec spent{};
    if (::clock_gettime(clock, &spent) != 0)
        return -1;
    // Whole milliseconds, the rest cut off: 2 s and 350,900,000 ns give 2350.
    return std::int64_t(spent.tv_sec) * 1000 + spent.tv_nsec / 1000000;
}

// Fills exactly headerSize bytes whatever the machine's byte order: 258 becomes 2, 1 and six
// zeros, which decodeLength() reads as 2 + 1 * 256.
void encodeLength(std::uint64_t length, char* out)
{
    for (std::size_t i = 0; i < headerSize; ++i)
        out[i] = static_cast<char>((length >> (8 * i)) & 0xff);
}

std::uint64_t decodeLength(const char* in)
{
    std::uint64_t length = 0;
    // Through unsigned char first: where char is signed, a byte such as 0xff would otherwise widen
    // to a value with all its upper bits set and spoil the length.
    for (std::size_t i = 0; i < headerSize; ++i)
        length |= std::uint64_t(static_cast<unsigned char>(in[i])) << (8 * i);
    return length;
}

// The time left in the form poll takes. Less than a millisecond counts as passed (0), and the cap
// at the largest int, about 24.8 days, is needed for the year-long deadline that stands for no
// wall bound; the poll loop simply comes round again.
int millisecondsLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : left > 0x7fffffff ? 0x7fffffff : static_cast<int>(left);
}

// Reads or writes exactly size bytes on a blocking descriptor; false at its end or on an error.
bool readAll(int descriptor, char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t got = ::read(descriptor, data, size);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        data += got;
        size -= std::size_t(got);
    }
    return true;
}

// The descriptor must be a socket, as send() is used: MSG_NOSIGNAL turns a peer that has gone into
// a false return instead of a SIGPIPE.
bool writeAll(int descriptor, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t put = ::send(descriptor, data, size, MSG_NOSIGNAL);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        data += put;
        size -= std::size_t(put);
    }
    return true;
}

// Waits until the caller's non-blocking socket has room or deadline has passed; false then.
bool waitForRoom(int socket, Clock::time_point deadline)
{
    pollfd entry{socket, POLLOUT, 0};
    const int left = millisecondsLeft(deadline);
    // A poll that times out counts as true as well: the caller tries its send again, finds no room
    // and comes back here, where no time is left and the answer is false.
    return left != 0 && (::poll(&entry, 1, left) >= 0 || errno == EINTR);
}

// The message that carries a frame's first byte, with room beside it for a descriptor.
struct FirstByte {
    explicit FirstByte(char* byte) : first{byte, 1}
    {
        message.msg_iov = &first;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
    }
    // Not to be copied: message points at this object's own first and control, and a copy would
    // still point into the old object.
    FirstByte(const FirstByte&) = delete;
    FirstByte& operator=(const FirstByte&) = delete;

    iovec first;
    // Aligned because the CMSG macros read and write cmsghdr structures in place; the size leaves
    // room for one descriptor.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
};

// Sends the first byte of a frame's header on the caller's socket with descriptor beside it: the
// helper takes the descriptor with that byte (readRequest). False when the socket broke or
// deadline passed first.
bool sendWithDescriptor(int socket, char* firstByte, int descriptor, Clock::time_point deadline)
{
    FirstByte frame(firstByte);
    msghdr& message = frame.message;
    cmsghdr* rights = CMSG_FIRSTHDR(&message);
    rights->cmsg_level = SOL_SOCKET;
    rights->cmsg_type = SCM_RIGHTS;
    rights->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(rights), &descriptor, sizeof(int));
    for (;;) {
        const ssize_t sent = ::sendmsg(socket, &message, MSG_NOSIGNAL);
        // With a single byte there is no partial send: either the byte and the descriptor beside
        // it went, or neither did and the same message can be sent again.
        if (sent == 1)
            return true;
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waitForRoom(socket, deadline))
            continue;
        return false;
    }
}

// Sends one frame on the caller's non-blocking socket, waiting for room until deadline; a
// descriptor given (not -1) goes with it.
bool sendFrame(int socket, const std::string& data, Clock::time_point deadline, int descriptor = -1)
{
    char header[headerSize];
    encodeLength(data.size(), header);
    std::size_t sentAlready = 0;
    if (descriptor >= 0) {
        if (!sendWithDescriptor(socket, header, descriptor, deadline))
            return false;
        sentAlready = 1;
    }
    // When the first header byte has gone with the descriptor, the header piece begins at its
    // second byte and has 7 left.
    const Piece pieces[] = {{header + sentAlready, headerSize - sentAlready}, {data.data(), data.size()}};
    for (const Piece& piece : pieces) {
        std::size_t written = 0;
        while (written < piece.size) {
            const ssize_t put = ::send(socket, piece.data + written, piece.size - written, MSG_NOSIGNAL);
            if (put > 0) {
                written += std::size_t(put);
                continue;
            }
            if (put < 0 && errno == EINTR)
                continue;
            if ((put < 0 && errno != EAGAIN && errno != EWOULDBLOCK) || !waitForRoom(socket, deadline))
                return false;
        }
    }
    return true;
}

}  // namespace

// The path of a program in the directory of the running one: from "/opt/bin/main" and "tool" comes
// "/opt/bin/tool". Without a slash in the own path the bare name is returned.
std::string programBeside(const std::string& name)
{
    const std::string self = ::Platform::Process::currentExecutable();
    const std::size_t slash = self.rfind('/');
    return slash == std::string::npos ? name : self.substr(0, slash + 1) + name;
}

Process::~Process()
{
    stop();
}

bool Process::start(const std::string& program, const std::vector<std::string>& arguments,
                    const ToolRun::Limits& limits, int rulesDescriptor)
{
    return startOn(program, arguments, limits, false, rulesDescriptor);
}

// Ends the helper this object had, then makes the socket pair, the optional pipe for standard
// error and the child. On failure the descriptors made here are closed, pid stays 0 and failure
// tells the reason, which exchange() leaves in place when it returns NotStarted.
bool Process::startOn(const std::string& program, const std::vector<std::string>& arguments,
                      const ToolRun::Limits& limits, bool callingThread, int rulesDescriptor)
{
    stop();
    failure.clear();
    ended = Ending();
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        failure = std::string("no socket for the helper: ") + std::strerror(errno);
        return false;
    }
    for (int side : pair) {
        ::setsockopt(side, SOL_SOCKET, SO_SNDBUF, &socketBuffer, sizeof socketBuffer);
        ::setsockopt(side, SOL_SOCKET, SO_RCVBUF, &socketBuffer, sizeof socketBuffer);
    }

    // Its standard error, where it goes to the caller: a pipe this layer's reader drains.
    int errors[2] = {-1, -1};
    if (errorLines && ::pipe2(errors, O_CLOEXEC) != 0) {
        failure = std::string("no pipe for the helper's standard error: ") + std::strerror(errno);
        ::close(pair[0]);
        ::close(pair[1]);
        return false;
    }

    ToolRun::StartOptions options;
    // One socket end serves the helper as both standard input and standard output; takeChannel()
    // looks for it on standard input.
    options.inputDescriptor = pair[1];
    options.outputDescriptor = pair[1];
    options.errorDescriptor = errors[1];
    options.limits = limits;
    options.rulesDescriptor = rulesDescriptor;
    options.forkOnCallingThread = callingThread;
    // Our copies of the helper's ends are closed right after this. While one stayed open here, the
    // helper's end would not show as a hang-up on the socket, nor as the end of the pipe.
    const int child = ToolRun::startProcess(program, arguments, options, failure);
    ::close(pair[1]);
    if (errors[1] >= 0)
        ::close(errors[1]);
    if (child < 0) {
        ::close(pair[0]);
        if (errors[0] >= 0)
            ::close(errors[0]);
        failure = program + ": " + failure;
        return false;
    }
    if (errors[0] >= 0)
        HelperErrors::instance().read(errors[0], child, errorLines);
    pid = child;
    // Made non-blocking below because exchange() sends and reads until EAGAIN; on a blocking
    // socket those loops would hang past the deadline and miss a stop.
    socket = pair[0];
    pidDescriptor = ToolRun::processDescriptor(child);
    ::fcntl(socket, F_SETFL, ::fcntl(socket, F_GETFL) | O_NONBLOCK);
    return true;
}

bool Process::keepRunning(const std::string& program, const std::vector<std::string>& arguments,
                          const ToolRun::Limits& limits, bool& startedNow, int rulesDescriptor)
{
    std::vector<std::string> asked{program};
    asked.insert(asked.end(), arguments.begin(), arguments.end());
    startedNow = false;
    // Reuse needs the same program, arguments, address space and processor limits. rulesDescriptor
    // is not compared: it matters only when a new helper is started.
    if (isRunning() && asked == startedWith && limits.addressSpaceBytes == startedLimits.addressSpaceBytes &&
        limits.cpuSeconds == startedLimits.cpuSeconds)
        return true;
    if (!start(program, arguments, limits, rulesDescriptor))
        return false;
    startedWith = asked;
    startedLimits = limits;
    startedNow = true;
    return true;
}

Outcome Process::exchange(const std::vector<Piece>& request, std::string& answer, std::size_t maxAnswer, int timeoutMs,
                          int descriptor, const Questions& questions)
{
    Budget budget;
    // A timeout of 0 or less becomes 1 ms, because a wallMs of 0 in a Budget means no wall bound
    // at all.
    budget.wallMs = timeoutMs > 0 ? timeoutMs : 1;
    return exchange(request, answer, maxAnswer, budget, descriptor, questions);
}

Outcome Process::exchange(const std::vector<Piece>& request, std::string& answer, std::size_t maxAnswer,
                          const Budget& budget, int descriptor, const Questions& questions)
{
    // Adapts callbacks that hand over no descriptor: the ignored int stays at -1. Without a
    // callback replies stays empty, so the first whole frame is taken as the answer.
    QuestionsWithDescriptor replies;
    if (questions)
        replies = [&questions](std::string& frame, int&) { return questions(frame); };
    return exchange(request, answer, maxAnswer, budget, descriptor, replies);
}

// One poll loop sends the request and gathers the answer, watching the stop descriptor, the
// helper's end and both budgets. Only Answered leaves the helper running with the stream at a
// frame boundary. After any other outcome part of a frame may be under way, so the helper is
// killed and a new one must be started before the next request.
Outcome Process::exchange(const std::vector<Piece>& request, std::string& answer, std::size_t maxAnswer,
                          const Budget& budget, int descriptor, const QuestionsWithDescriptor& questions)
{
    answer.clear();
    processorUsed = 0;
    if (pid <= 0) {
        if (failure.empty())
            failure = "no helper is running";
        return Outcome::NotStarted;
    }
    if (stopping()) {
        stop();
        failure = "the program is stopping";
        return Outcome::Stopped;
    }
    // Without a wall bound the deadline lies past any request's life.
    const Clock::time_point started = Clock::now();
    // Reads the budget afresh at each call, since the questions callback may change it while the
    // request is in work.
    const auto wallOf = [&budget] {
        return budget.wallMs > 0 ? Clock::duration(std::chrono::milliseconds(budget.wallMs))
                                 : Clock::duration(std::chrono::hours(24 * 365));
    };
    Clock::duration wall = wallOf();
    Clock::time_point deadline = started + wall;
    clockid_t processorClock{};
    const bool processorBounded = budget.processorMs > 0 && ::clock_getcpuclockid(pid, &processorClock) == 0;
    std::int64_t processorAtStart = 0;
    if (processorBounded) {
        // The helper's clock runs on across requests, so only the difference is charged: 900 ms at
        // the start and 1250 ms now make 350 ms used.
        processorAtStart = processorMs(processorClock);
        if (processorAtStart < 0)
            processorAtStart = 0;
    }
    bool processorSpent = false;
    bool stoppedNow = false;
    // Reads the helper's processor time since the start of the request into processorUsed.
    const auto countProcessor = [&] {
        if (!processorBounded)
            return;
        const std::int64_t now = processorMs(processorClock);
        // A reading of -1, when the process has gone, fails this test, and the last good figure
        // stays.
        if (now >= processorAtStart)
            processorUsed = now - processorAtStart;
    };

    std::uint64_t total = 0;
    for (const Piece& piece : request)
        total += piece.size;
    char header[headerSize];
    encodeLength(total, header);
    // The header goes out as the first piece and the request's pieces follow from where they lie,
    // without being joined. piece and written mark how far the sending has come.
    std::vector<Piece> out{{header, headerSize}};
    out.insert(out.end(), request.begin(), request.end());
    std::size_t piece = 0;
    std::size_t written = 0;
    if (descriptor >= 0) {
        if (!sendWithDescriptor(socket, header, descriptor, deadline)) {
            ::kill(pid, SIGKILL);
            reap();
            return Outcome::Ended;
        }
        // The first header byte has gone with the descriptor, so the loop goes on from the second.
        written = 1;
    }

    char answerHeader[headerSize];
    std::size_t headerRead = 0;
    std::uint64_t answerSize = 0;
    bool broken = false;
    bool tooLarge = false;
    bool hungUp = false;

    const int stopEntry = stopSignal();
    for (;;) {
        const bool writing = piece < out.size();
        // The order is relied on below: socket, stop, helper's end. The socket is watched for
        // input even while the request is being written, so that a helper that hangs up or answers
        // too early is noticed.
        pollfd entries[3] = {{socket, short(writing ? POLLOUT | POLLIN : POLLIN), 0},
                             {stopEntry, POLLIN, 0},
                             {pidDescriptor, POLLIN, 0}};
        const int count = pidDescriptor >= 0 ? 3 : 2;
        int left = millisecondsLeft(deadline);
        if (left == 0)
            break;
        if (processorBounded) {
            countProcessor();
            const std::int64_t processorLeft = budget.processorMs - processorUsed;
            if (processorLeft <= 0) {
                processorSpent = true;
                break;
            }
            // Half of what is left, between 5 and 100 ms: with 1000 ms left it looks again after
            // 100, with 150 after 75, with 6 after 5. Checks grow closer as the budget runs out.
            const std::int64_t check = std::max(processorCheckLeastMs, std::min(processorCheckMs, processorLeft / 2));
            left = int(std::min<std::int64_t>(left, check));
        }
        const int ready = ::poll(entries, nfds_t(count), left);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            continue;  // the deadline and the processor time are checked above
        // Looked at before the socket, so a stop wins over an answer that arrives in the same
        // round.
        if (entries[1].revents & POLLIN) {
            stoppedNow = true;
            break;
        }
        if (writing && (entries[0].revents & POLLOUT)) {
            while (piece < out.size()) {
                const Piece& p = out[piece];
                const ssize_t put = ::send(socket, p.data + written, p.size - written, MSG_NOSIGNAL);
                if (put < 0 && errno == EINTR)
                    continue;
                // The socket is full: go and read what has come, and let poll tell when there is
                // room again.
                if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                    break;
                if (put < 0) {
                    broken = true;  // the helper closed its side: it has ended or is ending
                    break;
                }
                written += std::size_t(put);
                // An empty piece is finished at once, as nothing of it remains to be sent.
                if (written == p.size) {
                    ++piece;
                    written = 0;
                }
            }
            if (broken)
                break;
        }
        // A hang-up or an error leads to a read too: what the helper wrote before it ended is
        // taken first, and the read then reports the end.
        if (entries[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            bool closed = false;
            for (;;) {
                ssize_t got = 0;
                if (headerRead < headerSize) {
                    got = ::read(socket, answerHeader + headerRead, headerSize - headerRead);
                    if (got > 0) {
                        headerRead += std::size_t(got);
                        if (headerRead == headerSize) {
                            answerSize = decodeLength(answerHeader);
                            // Checked before any memory is reserved for the announced length. A
                            // length of exactly maxAnswer is accepted.
                            if (answerSize > maxAnswer) {
                                broken = tooLarge = true;
                                break;
                            }
                            answer.reserve(std::size_t(answerSize));
                        }
                    }
                } else {
                    // Never more than the frame still lacks, so no byte beyond it is taken. An
                    // answer of 2.5 MiB is asked for in blocks of at most 1 MiB; 0 means it is
                    // whole.
                    const std::size_t want = std::min<std::uint64_t>(readBlock, answerSize - answer.size());
                    if (want == 0)
                        break;
                    const std::size_t had = answer.size();
                    answer.resize(had + want);
                    got = ::read(socket, &answer[had], want);
                    // Cut back to what really came, so that answer.size() is the count of bytes
                    // received on which the next block and the test for a whole answer depend.
                    answer.resize(had + std::size_t(got > 0 ? got : 0));
                }
                if (got < 0 && errno == EINTR)
                    continue;
                if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                    break;
                if (got <= 0) {
                    closed = true;
                    break;
                }
            }
            if (headerRead == headerSize && answer.size() == answerSize && !broken) {
                if (piece < out.size()) {
                    broken = true;  // an answer to a request it has not read whole
                    break;
                }
                // The callback returns true when the frame was a question and has by then replaced
                // it in answer with the reply, which goes back as a frame of its own. On false the
                // frame is the final answer.
                if (questions) {
                    const Clock::time_point asked = Clock::now();
                    int handed = -1;
                    const bool question = questions(answer, handed);
                    // The answer may have raised the budget.
                    const Clock::duration raised = wallOf();
                    // With usersMs the deadline is worked out anew from the start, so usersMs()
                    // has to give the total for the request, not an increment. Without it, the
                    // callback's own time and any rise of the budget are added: a deadline at 5000
                    // ms, a callback of 300 ms and a wall raised from 5000 to 7000 give 7300.
                    if (budget.usersMs)
                        deadline = started + raised + std::chrono::milliseconds(budget.usersMs());
                    else
                        deadline += (Clock::now() - asked) + (raised - wall);
                    wall = raised;
                    // The helper has its own copy of a descriptor sent; one with no reply to go with is not sent.
                    const bool sent = question && sendFrame(socket, answer, deadline, handed);
                    // A descriptor the callback handed over belongs to this method from then on
                    // and is closed whether or not it was sent.
                    closeDescriptor(handed);
                    if (question) {
                        if (!sent) {
                            broken = true;
                            break;
                        }
                        // Back to the state before a first frame, so that the helper's next
                        // question or its answer is read from its header on.
                        headerRead = 0;
                        answerSize = 0;
                        answer.clear();
                        continue;
                    }
                }
                countProcessor();
                return Outcome::Answered;
            }
            if (closed)
                broken = hungUp = true;  // it closed its side without a whole answer: it is ending
            if (broken) {
                break;
            }
        }
        if (count == 3 && (entries[2].revents & POLLIN)) {
            broken = true;  // ended; whatever it wrote before was read above
            break;
        }
    }

    // Before the kill and the reaping, after which the helper's clock can no longer be read.
    countProcessor();
    // No flag set means that the loop was left because the deadline had passed.
    const bool timedOut = !broken && !processorSpent && !stoppedNow;
    if (hungUp && pidDescriptor >= 0) {
        // Its own end, not the kill below, tells how it ended (a signal, an exit code). A helper
        // that closed its side and still runs is not waited for long, nor at all once the program
        // is stopping.
        const Clock::time_point ending = std::min(deadline, Clock::now() + std::chrono::milliseconds(endingGraceMs));
        pollfd end[2] = {{pidDescriptor, POLLIN, 0}, {stopEntry, POLLIN, 0}};
        int left = 0;
        // Only an interrupted poll repeats; the helper's end, a stop or the time running out
        // finishes the wait. If the helper has ended, the kill that follows changes nothing, and
        // reap() still collects its own status.
        while ((left = millisecondsLeft(ending)) > 0 && ::poll(end, 2, left) < 0 && errno == EINTR) {
        }
    }
    ::kill(pid, SIGKILL);
    // The process number stays taken until this point, so the kill above cannot have reached
    // another process.
    reap();
    // Part of an answer, or a question, may lie in it; the caller gets none of that with a failed
    // outcome.
    answer.clear();
    if (stoppedNow) {
        failure = "the program is stopping";
        return Outcome::Stopped;
    }
    if (processorSpent)
        return Outcome::ProcessorSpent;
    return timedOut ? Outcome::TimedOut : tooLarge ? Outcome::TooLarge : Outcome::Ended;
}

void stopAll()
{
    // The flag is set before the descriptor is written: an exchange woken by it already finds
    // stopping() true, and one that begins later returns Stopped at its first check.
    stopped.store(true);
    const int descriptor = stopSignal();
    if (descriptor >= 0) {
        const std::uint64_t one = 1;
        // Never read: the descriptor stays readable for every later poll.
        while (::write(descriptor, &one, sizeof one) < 0 && errno == EINTR) {
        }
    }
}

bool stopping()
{
    return stopped.load();
}

// For callers that wait on descriptors of their own. Poll it but do not read it: a read would set
// the event count back to 0 and hide the stop from every later poll.
int stopDescriptor()
{
    return stopSignal();
}

// Not a mere query: a helper found to have ended is reaped here, which closes its descriptors and
// fills in ended.
bool Process::isRunning()
{
    if (pid <= 0)
        return false;
    // Must start zeroed: with WNOHANG, si_pid stays 0 while the child still runs. WNOWAIT leaves
    // the ended child for reap() to collect.
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
        reap();
    return pid > 0;
}

// Collects the child's status and peak memory and returns the object to having no helper. It
// blocks until the child has ended, so callers either kill it first or know that it has ended. A
// second call does nothing.
void Process::reap()
{
    if (pid <= 0)
        return;
    int status = 0;
    rusage usage{};
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    ended = Ending();
    if (WIFSIGNALED(status))
        ended.signal = WTERMSIG(status);
    else if (WIFEXITED(status))
        ended.exitCode = WEXITSTATUS(status);
    // On Linux ru_maxrss is already in KiB.
    ended.peakKiB = usage.ru_maxrss;
    pid = 0;
    if (socket >= 0)
        ::close(socket);
    socket = -1;
    if (pidDescriptor >= 0)
        ::close(pidDescriptor);
    pidDescriptor = -1;
}

// Moves only the soft limit on the helper's address space and leaves the hard one, so the bound
// can be raised again later. A bytes of 0 or less lifts the soft limit back to the hard one.
bool Process::boundGrowth(std::int64_t bytes)
{
    if (pid <= 0 || !ToolRun::addressSpaceIsBounded())
        return false;
    rlimit limit{};
    // With no new limit given this only reads the present one.
    if (::prlimit(pid, RLIMIT_AS, nullptr, &limit) != 0)
        return false;
    rlim_t wanted = limit.rlim_max;
    if (bytes > 0) {
        // What the helper holds now: the first number of its statm, in pages.
        const std::string statm = "/proc/" + std::to_string(pid) + "/statm";
        const int file = ::open(statm.c_str(), O_RDONLY | O_CLOEXEC);
        if (file < 0)
            return false;
        char text[64] = {};
        const ssize_t got = ::read(file, text, sizeof text - 1);
        ::close(file);
        const long pageSize = ::sysconf(_SC_PAGESIZE);
        const long long pages = got > 0 ? std::strtoll(text, nullptr, 10) : 0;
        if (pages <= 0 || pageSize <= 0)
            return false;
        const rlim_t held = rlim_t(pages) * rlim_t(pageSize);
        // Held plus growth, at most the hard limit: 25,600 pages of 4096 bytes are 100 MiB, and
        // with 50 MiB of growth the bound is 150 MiB.
        wanted = std::min<rlim_t>(limit.rlim_max, held + rlim_t(bytes));
    }
    const rlimit bound{wanted, limit.rlim_max};
    return ::prlimit(pid, RLIMIT_AS, &bound, nullptr) == 0;
}

// The kill has to come first, as reap() waits for the child to end. Without a helper nothing
// happens.
void Process::stop()
{
    if (pid > 0)
        ::kill(pid, SIGKILL);
    reap();
}

// Prepares a helper to outlive an exec of this same process: the environment variable carries its
// process number and socket, for instance "4711,9", for takeOver() to find. This object must still
// exist at the exec, because its destructor kills the helper.
bool Process::startForHandOver(const std::string& program, const std::vector<std::string>& arguments,
                               const ToolRun::Limits& limits, const std::string& variable)
{
    if (!startOn(program, arguments, limits, true))
        return false;
    // Clears close-on-exec, which socketpair() had set; otherwise the exec would close the socket.
    if (::fcntl(socket, F_SETFD, 0) != 0) {
        failure = std::string("the helper's socket cannot be handed over: ") + std::strerror(errno);
        stop();
        return false;
    }
    const std::string value = std::to_string(pid) + "," + std::to_string(socket);
    if (::setenv(variable.c_str(), value.c_str(), 1) != 0) {
        failure = std::string("the helper cannot be named: ") + std::strerror(errno);
        stop();
        return false;
    }
    return true;
}

// Adopts the helper that startForHandOver() named. The variable is removed on the first try,
// whatever comes of it, so it is neither inherited by later children nor used twice.
bool Process::takeOver(const std::string& variable, const std::string& program,
                       const std::vector<std::string>& arguments, const ToolRun::Limits& limits)
{
    const char* value = std::getenv(variable.c_str());
    if (value == nullptr)
        return false;
    int child = 0;
    int descriptor = -1;
    char rest = 0;
    // The %c catches trailing text: "4711,9" gives 2 fields, "4711,9x" gives 3 and is refused.
    // Descriptors 0 to 2 are the standard streams and not accepted.
    const bool named = std::sscanf(value, "%d,%d%c", &child, &descriptor, &rest) == 2 && child > 0 && descriptor > 2;
    ::unsetenv(variable.c_str());
    if (!named)
        return false;
    // A child of this process that has not ended (nothing is reaped here), and a socket.
    siginfo_t info{};
    struct stat status {};
    const bool running =
        ::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
    if (!running || ::fstat(descriptor, &status) != 0 || !S_ISSOCK(status.st_mode))
        return false;
    // Only once the handed-over helper has passed the checks is the one this object may have had
    // given up.
    stop();
    failure.clear();
    ended = Ending();
    pid = child;
    socket = descriptor;
    ::fcntl(socket, F_SETFD, FD_CLOEXEC);
    ::fcntl(socket, F_SETFL, ::fcntl(socket, F_GETFL) | O_NONBLOCK);
    pidDescriptor = ToolRun::processDescriptor(child);
    // Recorded as if started here, so that keepRunning() with the same program, arguments and
    // limits goes on with this helper.
    startedWith = {program};
    startedWith.insert(startedWith.end(), arguments.begin(), arguments.end());
    startedLimits = limits;
    return true;
}

// Takes a regular file only, which a memory file is. An empty one gives an empty text and true
// without a read. The descriptor is left open for the caller to close.
bool readHandedFile(int descriptor, std::string& text)
{
    struct stat status {};
    if (descriptor < 0 || ::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0)
        return false;
    text.resize(std::size_t(status.st_size));
    return text.empty() || MemoryFile::readAt(descriptor, 0, &text[0], text.size());
}

// To be called before anything else uses the standard streams. It returns false when standard
// input is not a socket, that is, when the program was not started as a helper.
bool takeChannel()
{
    struct stat input {};
    if (::fstat(STDIN_FILENO, &input) != 0 || !S_ISSOCK(input.st_mode))
        return false;
    // The copy gets a number above the standard streams and close-on-exec, so programs the helper
    // runs do not inherit the channel.
    channel = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const int nothing = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    // Standard input now reads as empty and standard output goes to standard error; a stray print
    // by a library would otherwise land between frames and break the protocol.
    if (channel < 0 || nothing < 0 || ::dup2(nothing, STDIN_FILENO) < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0)
        return false;
    ::close(nothing);
    // The standard error it shares with the caller may be a pipe the caller stops reading (a
    // log capture that ends); a diagnostic a library writes there must not end the helper.
    ::signal(SIGPIPE, SIG_IGN);
    return true;
}

// Blocks until the caller sends a frame. The first byte is received alone because a descriptor
// travels beside it; the rest comes by plain reads. False also means that the caller closed its
// side. If the frame breaks off after the first byte, descriptor may already be set and is the
// caller's to close, as ask() does.
bool readRequest(std::string& request, int& descriptor)
{
    descriptor = -1;
    char header[headerSize];
    FirstByte frame(header);
    msghdr& message = frame.message;
    ssize_t got = -1;
    while ((got = ::recvmsg(channel, &message, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
    }
    if (got != 1)
        return false;
    for (cmsghdr* item = CMSG_FIRSTHDR(&message); item != nullptr; item = CMSG_NXTHDR(&message, item)) {
        if (item->cmsg_level == SOL_SOCKET && item->cmsg_type == SCM_RIGHTS && item->cmsg_len == CMSG_LEN(sizeof(int)))
            std::memcpy(&descriptor, CMSG_DATA(item), sizeof(int));
    }
    if (!readAll(channel, header + 1, headerSize - 1))
        return false;
    request.resize(std::size_t(decodeLength(header)));
    return readAll(channel, &request[0], request.size());
}

bool writeAnswer(const std::string& answer)
{
    char header[headerSize];
    encodeLength(answer.size(), header);
    return writeAll(channel, header, headerSize) && writeAll(channel, answer.data(), answer.size());
}

// For replies that need no descriptor: one that comes all the same is closed, so it does not leak.
bool ask(const std::string& question, std::string& reply)
{
    int descriptor = -1;
    const bool replied = ask(question, reply, descriptor);
    closeDescriptor(descriptor);
    return replied;
}

// Sends a question as an answer frame and waits for the reply as for a request. The alarm set by
// endAfter() is paused meanwhile, so the wait is not charged to the helper: with 18 s left at the
// call, 18 s are left after it. If none was set, alarm(0) sets none again.
bool ask(const std::string& question, std::string& reply, int& descriptor)
{
    const unsigned left = ::alarm(0);
    descriptor = -1;
    const bool replied = writeAnswer(question) && readRequest(reply, descriptor);
    ::alarm(left);
    if (!replied) {
        closeDescriptor(descriptor);
        descriptor = -1;
    }
    return replied;
}

// Uses the process's one alarm: a later call replaces an earlier one and 0 cancels it. SIGALRM
// ends a process that has no handler for it.
void endAfter(unsigned seconds)
{
    ::alarm(seconds);
}

void closeDescriptor(int descriptor)
{
    if (descriptor >= 0)
        ::close(descriptor);
}

std::int64_t peakBoundedMemory()
{
    // Matches what the limit counts: the peak of the address space where that is bounded, else the
    // peak of resident memory. The result is in bytes, 0 when it cannot be read.
    const std::string field = ToolRun::addressSpaceIsBounded() ? "VmPeak:" : "VmHWM:";
    // Opened at the first call and kept: a helper calls this before its file rules, which
    // leave /proc closed, and reads its status from the start again each time.
    static const int status = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (status < 0)
        return 0;
    constexpr std::size_t statusBytes = 8192;
    char text[statusBytes + 1];
    std::size_t length = 0;
    for (ssize_t got = 0; length < statusBytes; length += std::size_t(got)) {
        // Read by offset, so the kept descriptor needs no rewinding. An interrupted read counts as
        // 0 bytes and is tried again at the same place.
        got = ::pread(status, text + length, statusBytes - length, off_t(length));
        if (got < 0 && errno == EINTR)
            got = 0;
        else if (got <= 0)
            break;
    }
    text[length] = '\0';
    // The newline ties the match to the start of a line, so the name cannot be found within
    // another field.
    const std::string lead = "\n" + field;
    const char* found = std::strstr(text, lead.c_str());
    if (found == nullptr)
        return 0;
    // The kernel gives the figure in kB of 1024 bytes: "VmPeak:   204800 kB" becomes 209,715,200.
    // strtoll skips the blanks before the number and stops after it.
    return std::int64_t(std::strtoll(found + lead.size(), nullptr, 10)) * 1024;
}

// SIGKILL for 9; a number without a name is returned as its digits.
std::string signalName(int signal)
{
    const char* name = ::sigabbrev_np(signal);
    return name ? std::string("SIG") + name : std::to_string(signal);
}

// Has the allocator give free heap memory back to the system, which it may otherwise keep for
// later allocations.
void returnFreeMemory()
{
    ::malloc_trim(0);
}

}  // namespace Worker
}  // namespace Platform
