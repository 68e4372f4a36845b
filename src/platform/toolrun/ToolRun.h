#pragma once

#include <mutex>
#include <string>
#include <vector>

// Running an outside program by its argument list (never through a shell), with its standard
// output written to a file or discarded, a time limit, and a stop that another thread may
// ask for while the run waits.
namespace Platform {
namespace ToolRun {

enum class Outcome {
    Finished,    // the program ended by itself (its exit code is not judged)
    NotStarted,  // the program could not be started; error says why
    TimedOut,    // killed after the time limit
    Stopped,     // killed because stop() was called
};

// One run of a program. Move-less: other threads reach it by reference while it runs.
class Tool {
public:
    Tool() = default;
    Tool(const Tool&) = delete;
    Tool& operator=(const Tool&) = delete;
    ~Tool();

    // Starts program with arguments (the program's own name is added as the first), standard
    // input from /dev/null, standard output into outputFile (created 0600, truncated; empty:
    // discarded), standard error inherited. Waits until it ends, at most timeoutMs (killed
    // then), or until stop() is called. A Tool runs once.
    Outcome run(const std::string& program, const std::vector<std::string>& arguments, const std::string& outputFile,
                int timeoutMs);

    // Kills the running program (or the one about to start) and makes run() return Stopped.
    void stop();

    const std::string& error() const { return failure; }

private:
    std::mutex lock;
    int pid = 0;
    bool stopAsked = false;
    std::string failure;
};

}  // namespace ToolRun
}  // namespace Platform
