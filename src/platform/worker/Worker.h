#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/toolrun/ToolRun.h"

// A helper program that stays started and answers one request at a time, under limits the
// operating system holds it to. Requests and answers are frames on a socket that the helper gets
// as its standard input and output (it takes the socket over with takeChannel()): an eight-byte
// length (little-endian) followed by that many bytes. Whatever the helper does with a request,
// the caller gets its answer, or is told within the time it gave how the helper ended: the helper
// is killed when that time has passed.
namespace Platform {
namespace Worker {

enum class Outcome {
    Answered,        // the answer is complete
    NotStarted,      // no helper is running (start failed or was not called); error() says why
    TimedOut,        // the helper was killed when the time given to the request had passed
    Ended,           // the helper ended (or broke the frame) before answering; ending() tells how
    TooLarge,        // the answer was longer than the caller takes; the helper was killed
    ProcessorSpent,  // the helper spent the processor time given to the request and was killed
    Stopped,         // the program is stopping (stopAll()); the helper was killed
};

// What one request may cost the helper. processorMs is the helper's own processor time (every
// thread of it) spent on the request, so that a machine busy with other work does not make a
// request fail; wallMs is an outer bound for a helper that waits on something other than its
// caller. 0 leaves either unbounded. The time the caller spends answering the helper's questions
// (a key, a file, a download) counts against neither, unless usersMs is given: the wall bound then
// covers the whole request, the caller's answers included, all but the milliseconds usersMs
// reports (at each question) as spent waiting for the user, a PIN or a choice, which no bound of
// the request's can foresee. The caller may raise processorMs and wallMs while it answers a
// question (what it hands the helper brings time of its own): both are read again after each.
struct Budget {
    Budget() = default;
    Budget(std::int64_t processorMs, std::int64_t wallMs, std::function<std::int64_t()> usersMs = {})
        : processorMs(processorMs), wallMs(wallMs), usersMs(std::move(usersMs))
    {
    }

    std::int64_t processorMs = 0;
    std::int64_t wallMs = 0;
    std::function<std::int64_t()> usersMs;
};

// How a helper that has gone ended, from the kernel's account of it.
struct Ending {
    int signal = 0;            // the signal that ended it; 0 when it exited
    int exitCode = 0;          // its exit code when it exited
    std::int64_t peakKiB = 0;  // its peak resident memory
};

// Reads a frame the helper sent while it works on a request: true when the frame was a question
// to the caller, which the function has replaced with its reply (sent back to the helper, which
// then goes on with its request); false when the frame is the request's answer.
using Questions = std::function<bool(std::string& frame)>;
// The same, where a reply may carry a descriptor: descriptor is -1 when the function is called,
// which may set it to one it opened; that goes to the helper with the reply (ask() hands it over)
// and is closed here once sent, whether or not the helper got it, or at once with no reply.
using QuestionsWithDescriptor = std::function<bool(std::string& frame, int& descriptor)>;

// A line a helper wrote to its standard error, without its line feed. Where a helper's standard
// error goes to its caller (Process::setErrorLines), what it writes is handed over line by line as
// it comes, read by a thread of this layer so that the helper never waits for its caller: a line
// longer than errorLineBytes is cut there (cut set, the rest dropped), and of one helper's whole
// life at most errorBytesPerHelper bytes are handed over; the line that comes to that bound is the
// last (last set), and what follows is read and dropped.
struct ErrorLine {
    int pid = 0;
    std::string text;
    bool cut = false;
    bool last = false;
};
using ErrorLines = std::function<void(const ErrorLine& line)>;
constexpr std::size_t errorLineBytes = 1024;
constexpr std::size_t errorBytesPerHelper = std::size_t(64) << 10;

// One piece of a request, written in order after the others without being copied first.
struct Piece {
    const char* data;
    std::size_t size;
};

// The path of the helper program name beside the running program (where the service and the
// request tool find their helpers).
std::string programBeside(const std::string& name);

// The caller's side: one helper process at a time. Not shared between threads: the caller holds
// it under a lock of its own.
class Process {
public:
    Process() = default;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process();

    // Starts program with arguments (the program's own name is added as the first) under limits,
    // the socket as its standard input and output, standard error inherited; held to the rules of
    // rulesDescriptor (Confine::ExecRules) when that is not -1. A helper still running is stopped
    // first. False with error() when it could not be started.
    bool start(const std::string& program, const std::vector<std::string>& arguments, const ToolRun::Limits& limits,
               int rulesDescriptor = -1);

    // Starts program as start() does unless a helper started with the same program, arguments and
    // limits still runs; startedNow tells whether it was started here. False with error() when it
    // could not be started.
    bool keepRunning(const std::string& program, const std::vector<std::string>& arguments,
                     const ToolRun::Limits& limits, bool& startedNow, int rulesDescriptor = -1);

    // Where the standard error of a helper started from now on goes: to lines, called on the
    // reading thread (see ErrorLine); none (the default) leaves it inherited from this process.
    void setErrorLines(ErrorLines lines) { errorLines = std::move(lines); }

    // True while the helper runs; one that has ended since (while idle) is reaped here.
    bool isRunning();
    int processId() const { return pid; }

    // Sends one request and waits for its answer, at most timeoutMs from now: an answer longer
    // than maxAnswer bytes is not read (TooLarge). A descriptor given (not -1) goes to the
    // helper with the request (readRequest hands it over). Any outcome but Answered leaves no
    // helper running (it is killed and reaped).
    // With questions, every frame the helper sends before its answer goes to it first; the time
    // the caller takes to reply is not counted in timeoutMs (a question may wait for the user).
    Outcome exchange(const std::vector<Piece>& request, std::string& answer, std::size_t maxAnswer, int timeoutMs,
                     int descriptor = -1, const Questions& questions = Questions());
    // The same under a budget of processor and wall time: ProcessorSpent when the helper has
    // spent budget.processorMs on the request, TimedOut when budget.wallMs has passed.
    Outcome exchange(const std::vector<Piece>& request, std::string& answer, std::size_t maxAnswer,
                     const Budget& budget, int descriptor = -1, const Questions& questions = Questions());
    Outcome exchange(const std::vector<Piece>& request, std::string& answer, std::size_t maxAnswer,
                     const Budget& budget, int descriptor, const QuestionsWithDescriptor& questions);

    // The processor time the helper spent on the last exchange, in milliseconds (what it had
    // spent when it answered, or when it was killed).
    std::int64_t processorMsUsed() const { return processorUsed; }

    // Lets the running helper take at most bytes more address space than it holds now (within
    // the bound it was started with), until boundGrowth(0) gives it that bound back: for one
    // piece of its work that was granted so much memory. Nothing (false) where the tool layer
    // bounds resident memory instead of the address space (ToolRun::addressSpaceIsBounded), or
    // when the bound could not be set.
    bool boundGrowth(std::int64_t bytes);

    // Kills and reaps a running helper.
    void stop();

    // Starting a helper early, in a program of one thread that then replaces itself with the one
    // that uses it (the helper starts while that program loads): startForHandOver() starts it as
    // start() does, forked by the calling thread (which the replacement keeps), and names it in
    // the environment variable (its socket stays open across the replacement); the helper is
    // still stopped by this object should the replacement fail. takeOver(), in the program that
    // replaced it, takes the helper the variable names (and removes the variable), as if
    // keepRunning() had started it with program, arguments and limits: true when one was taken.
    // A variable that names no child of this process with a socket is ignored.
    bool startForHandOver(const std::string& program, const std::vector<std::string>& arguments,
                          const ToolRun::Limits& limits, const std::string& variable);
    bool takeOver(const std::string& variable, const std::string& program, const std::vector<std::string>& arguments,
                  const ToolRun::Limits& limits);

    const std::string& error() const { return failure; }
    const Ending& ending() const { return ended; }

private:
    bool startOn(const std::string& program, const std::vector<std::string>& arguments, const ToolRun::Limits& limits,
                 bool callingThread, int rulesDescriptor = -1);
    // Waits for the helper to end (after it was killed or closed its side) and reaps it.
    void reap();

    int pid = 0;
    int socket = -1;
    ErrorLines errorLines;
    std::vector<std::string> startedWith;  // the program and its arguments
    ToolRun::Limits startedLimits;
    int pidDescriptor = -1;
    std::string failure;
    Ending ended;
    std::int64_t processorUsed = 0;
};

// Ends every exchange under way, in any thread, at once with Outcome::Stopped (its helper is
// killed), and every later one before it starts: for a program that is quitting, so that a request
// in a helper never holds the program's end. Cannot be undone.
void stopAll();
// Whether stopAll() was called.
bool stopping();
// A descriptor that turns readable when stopAll() is called, and stays so: what the program waits
// for on its own (a download for a helper among them) polls it, to end at once as well; -1 when
// none could be made.
int stopDescriptor();

// The helper's side. takeChannel() moves the socket off the standard streams (standard input
// then reads /dev/null, standard output goes to standard error), so that nothing a library
// prints can break a frame, and ignores SIGPIPE, so that a standard error nobody reads any more
// cannot end it; false when there is no socket. readRequest() is false at the end of
// the channel (the caller went away) or on a frame that is not whole; descriptor is the one that
// came with the request (the helper closes it), or -1.
bool takeChannel();
bool readRequest(std::string& request, int& descriptor);
bool writeAnswer(const std::string& answer);
// Asks the caller a question in the middle of a request and waits for its reply (a frame the
// caller's Questions function made). The time endAfter() gives stands still meanwhile. False when
// the channel ended.
bool ask(const std::string& question, std::string& reply);
// The same, with the descriptor that came with the reply (the caller closes it), or -1.
bool ask(const std::string& question, std::string& reply, int& descriptor);
// Closes a descriptor readRequest handed over (nothing for -1).
void closeDescriptor(int descriptor);
// The whole content of a file readRequest handed over (a MemoryFile), read from its descriptor
// without opening anything; false when it cannot be read.
bool readHandedFile(int descriptor, std::string& text);

// Ends this process (SIGALRM) when seconds of wall time have passed, unless called again before;
// 0 cancels. Bounds a helper whose caller has gone while it works on a request.
void endAfter(unsigned seconds);

// The most this process has held so far of the memory its bound counts, in bytes: its address
// space, or its resident memory where the tool layer bounds that instead (a sanitized build);
// 0 when unknown.
std::int64_t peakBoundedMemory();

// The short name of a signal ("SIGKILL"), or its number as text.
std::string signalName(int signal);

// Hands the free memory of this process's heap back to the system, so that an idle helper holds
// only what it keeps, not what its largest request took.
void returnFreeMemory();

}  // namespace Worker
}  // namespace Platform
