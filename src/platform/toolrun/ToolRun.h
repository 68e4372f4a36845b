#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// Running an outside program by its argument list (never through a shell), with its standard
// output written to a file or discarded, a time limit, and a stop that another thread may
// ask for while the run waits. A run may also be held by the operating system to an address
// space and a processor time, set in the child before the program starts, so that a program
// decoding a document from outside can never take more than it was given.
namespace Platform {
namespace ToolRun {

enum class Outcome {
    Finished,    // the program ended by itself (its exit code is not judged)
    NotStarted,  // the program could not be started; error says why
    TimedOut,    // killed after the time limit
    Stopped,     // killed because stop() was called
    Crashed,     // ended by a signal it did not ask for (a fault, an abort, the processor-time limit)
};

// What the operating system holds a child to; 0 leaves a bound unset.
struct Limits {
    std::uint64_t addressSpaceBytes = 0;  // every mapping the program makes, libraries included (but see below)
    unsigned cpuSeconds = 0;              // processor time; past it the program gets SIGXCPU, then SIGKILL

    bool any() const { return addressSpaceBytes != 0 || cpuSeconds != 0; }
};

// Whether addressSpaceBytes bounds the child's address space. Not in a build under the address
// sanitizer: its shadow memory reserves terabytes of address space before main, so a program
// under an address-space limit could not start. There the same number bounds the child's
// resident memory instead, which the sanitizer's allocator holds it to (the child then ends by
// the sanitizer's abort). Tests of what the address-space bound does ask this first.
bool addressSpaceIsBounded();

// The most address space a child of this process can be given: bytes, or less when this process
// is itself held to less (a child cannot be allowed more than its parent). startProcess() holds a
// child to this as well.
std::uint64_t addressSpaceWithin(std::uint64_t bytes);

// How a child's standard streams and bounds are set. Descriptors given here stay the caller's;
// the child gets copies. -1 (the default) is /dev/null. rulesDescriptor, when not -1, is a
// Confine::ExecRules' descriptor: the program is held to those rules from before it starts.
struct StartOptions {
    int inputDescriptor = -1;
    int outputDescriptor = -1;
    // The program's standard error; -1: this process's, inherited.
    int errorDescriptor = -1;
    Limits limits;
    int rulesDescriptor = -1;
    // Forked by the calling thread rather than the one every other child is forked by: for a
    // program of one thread that starts a child and then replaces itself with another program,
    // which ends every thread but the calling one (and a child with its forking thread).
    bool forkOnCallingThread = false;
};

// Starts program with arguments (the program's own name is added as the first), standard error
// inherited (or errorDescriptor), every other descriptor of this process closed to it (they are opened close-on-exec),
// default signal handling and an empty signal mask. Returns the child's pid, or -1 with error
// set. The caller reaps the child. A building block for a long-lived worker; Tool runs one.
//
// A child never outlives this process: it is killed (SIGKILL) when this process ends, however it
// ends, and one whose parent had already gone when it started ends before it becomes the
// program. Children are forked by one thread of this process that lives as long as the process,
// since the kernel tells a child of the end of the thread that forked it, not of the process.
int startProcess(const std::string& program, const std::vector<std::string>& arguments, const StartOptions& options,
                 std::string& error);

// A descriptor (close-on-exec) that becomes readable when the child pid ends, to wait on beside
// others; -1 where the kernel has none.
int processDescriptor(int pid);

// One run of a program. Move-less: other threads reach it by reference while it runs.
class Tool {
public:
    Tool() = default;
    Tool(const Tool&) = delete;
    Tool& operator=(const Tool&) = delete;
    ~Tool();

    // Starts program with arguments (the program's own name is added as the first), standard
    // input from inputFile (empty: /dev/null), standard output into outputFile (created 0600,
    // truncated; empty: discarded), standard error inherited, held to limits. Waits until it
    // ends, at most timeoutMs (killed then), or until stop() is called. A Tool runs once.
    // rulesDescriptor as in StartOptions.
    Outcome run(const std::string& program, const std::vector<std::string>& arguments, const std::string& outputFile,
                int timeoutMs, const Limits& limits = {}, const std::string& inputFile = {}, int rulesDescriptor = -1);

    // Kills the running program (or the one about to start) and makes run() return Stopped.
    void stop();

    const std::string& error() const { return failure; }
    // The exit code of a Finished run, the signal of a Crashed one; 0 otherwise.
    int exitCode() const { return code; }
    int signal() const { return endingSignal; }

private:
    std::mutex lock;
    int pid = 0;
    bool stopAsked = false;
    std::string failure;
    int code = 0;
    int endingSignal = 0;
};

}  // namespace ToolRun
}  // namespace Platform
