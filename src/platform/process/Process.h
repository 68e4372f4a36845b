#pragma once

#include <string>
#include <vector>

// Finding and stopping the current user's processes by program name. Only processes whose real and effective user are
// the caller's real user are ever listed or signalled, whatever rights the caller has; the calling process itself is
// never included.
namespace Platform {
namespace Process {

// The number that separates desktop sessions: the real user id.
unsigned int currentSessionId();

struct Selection {
    // Program file name (the last component of the executable path), compared exactly.
    std::string name;
    // When true, only processes whose XDG_RUNTIME_DIR equals the caller's (unset matches
    // unset): the instances that share this session's runtime folder and sockets.
    bool sameRuntimeFolder = false;
};

// Process ids of the current user's live processes that match (zombies excluded).
std::vector<int> find(const Selection& selection);

// True when find() lists at least one process.
bool isRunning(const Selection& selection);

// True when pid is a live process of the current user that runs a program named name (the
// last component of its executable path, compared exactly). The calling process counts too.
bool runsProgram(int pid, const std::string& name);

// Stops every matching process: SIGTERM first, SIGKILL for those still alive after half
// of timeoutMs. True when none of them is left within timeoutMs (also when none ran).
bool terminate(const Selection& selection, int timeoutMs);

// Waits up to timeoutMs until no matching process is left; true when none is.
bool waitUntilGone(const Selection& selection, int timeoutMs);

// The absolute path of the calling program's executable file; empty when it cannot be read.
std::string currentExecutable();

// Runs program in place of the calling process: same process id, environment and standard
// streams, with arguments as its argument list (the first being its name). Returns only when
// that failed, with the reason.
std::string replaceCurrent(const std::string& program, const std::vector<std::string>& arguments);

}  // namespace Process
}  // namespace Platform
