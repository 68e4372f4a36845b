/*
 * Finds, checks, stops and replaces processes through /proc and signals. A scan of the numeric
 * /proc entries puts each id through one test of state, user, program name and, on request,
 * runtime folder. Stopping opens a descriptor for each process found, repeats the test, and then
 * signals in two stages, polite first and forced after. Where descriptors are not available, the
 * same steps work by process id and repeat the test to see whether the process is gone.
 */
#include "platform/process/Process.h"

#include <dirent.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace Platform {
namespace Process {

namespace {

using Clock = std::chrono::steady_clock;

// The limit is checked before each block of 4096 bytes, so the result can pass a limit that is not
// a multiple of that. The last, shorter block still counts, because the loop goes by the bytes
// received. A file that opens but is empty gives true and an empty text.
bool readSmallFile(const std::string& path, std::string& out, size_t limit)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    out.clear();
    char buffer[4096];
    while (out.size() < limit && in.read(buffer, sizeof buffer).gcount() > 0)
        out.append(buffer, static_cast<size_t>(in.gcount()));
    return true;
}

// The caller's XDG_RUNTIME_DIR; null when unset.
const char* ownRuntimeFolder()
{
    return std::getenv("XDG_RUNTIME_DIR");
}

// The environment is a run of NUL-terminated entries, and the first one with the variable decides.
// An environment that cannot be read counts as no match, even when the caller has the variable
// unset.
bool runtimeFolderMatches(int pid)
{
    std::string environ;
    if (!readSmallFile("/proc/" + std::to_string(pid) + "/environ", environ, 1 << 20))
        return false;
    const char* own = ownRuntimeFolder();
    static const std::string prefix = "XDG_RUNTIME_DIR=";
    size_t start = 0;
    while (start < environ.size()) {
        size_t end = environ.find('\0', start);
        if (end == std::string::npos)
            end = environ.size();
        // The prefix includes the equals sign, so a longer variable name cannot match. For
        // "XDG_RUNTIME_DIR=/run/user/1000" the entry has 30 characters and the prefix 16, which
        // leaves 14 to compare.
        if (environ.compare(start, prefix.size(), prefix) == 0)
            return own && environ.compare(start + prefix.size(), end - start - prefix.size(), own) == 0;
        start = end + 1;
    }
    return own == nullptr;
}

// The process is alive (not a zombie), belongs to the caller's real user (as real and
// effective user) and runs a program of the selected name.
bool matches(int pid, const Selection& selection)
{
    std::string status;
    if (!readSmallFile("/proc/" + std::to_string(pid) + "/status", status, 1 << 16))
        return false;
    std::istringstream lines(status);
    std::string line;
    bool userOk = false;
    bool alive = false;
    const unsigned long uid = ::getuid();
    while (std::getline(lines, line)) {
        if (line.compare(0, 6, "State:") == 0) {
            const size_t p = line.find_first_not_of(" \t", 6);
            alive = p != std::string::npos && line[p] != 'Z' && line[p] != 'X';
        } else if (line.compare(0, 4, "Uid:") == 0) {
            std::istringstream ids(line.substr(4));
            unsigned long real = 0, effective = 0;
            // The line lists the real user id first and the effective one second. A set-uid
            // program started by the user but running as root therefore does not match.
            userOk = static_cast<bool>(ids >> real >> effective) && real == uid && effective == uid;
        }
    }
    if (!alive || !userOk)
        return false;

    char target[4096];
    const ssize_t n = ::readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), target, sizeof target - 1);
    if (n <= 0)
        return false;
    std::string exe(target, static_cast<size_t>(n));
    // Linux adds this to the link's target once the file has been removed or replaced on disk.
    // Without stripping it, a program still running after its file was updated would not be found
    // by name.
    static const std::string deleted = " (deleted)";
    if (exe.size() > deleted.size() && exe.compare(exe.size() - deleted.size(), deleted.size(), deleted) == 0)
        exe.erase(exe.size() - deleted.size());
    if (exe.substr(exe.rfind('/') + 1) != selection.name)
        return false;
    // The environment is read last, and only when the selection asks for it.
    return !selection.sameRuntimeFolder || runtimeFolderMatches(pid);
}

int openPidFd(int pid)
{
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    errno = ENOSYS;
    return -1;
#endif
}

// One process being stopped. With a pid file descriptor the signals reach exactly the
// process that was checked, even if its id is reused meanwhile.
struct Target {
    // A descriptor of -1 means that signals and checks go by process id instead.
    int pid = -1;
    int fd = -1;
    bool gone = false;
};

void sendSignal(const Target& t, int signal)
{
#ifdef SYS_pidfd_send_signal
    if (t.fd >= 0) {
        ::syscall(SYS_pidfd_send_signal, t.fd, signal, nullptr, 0);
        // No fall-back to kill when this call fails: the process may have ended, and its number
        // may already belong to another.
        return;
    }
#endif
    ::kill(t.pid, signal);
}

bool isGone(const Target& t, const Selection& selection)
{
    // A process descriptor becomes readable when the process ends, so a poll that does not wait is
    // enough. Without one, an id reused by a program that does not match also counts as gone.
    if (t.fd >= 0) {
        pollfd p{t.fd, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }
    return !matches(t.pid, selection);
}

// Waits until every target is gone or the deadline passes; true when all are gone.
bool waitForTargets(std::vector<Target>& targets, const Selection& selection, Clock::time_point deadline)
{
    for (;;) {
        bool all = true;
        for (Target& t : targets) {
            if (!t.gone)
                t.gone = isGone(t, selection);
            all = all && t.gone;
        }
        if (all)
            return true;
        // Tested after the targets were looked at, so even a timeout of 0 gets one check. An empty
        // list has already returned true.
        if (Clock::now() >= deadline)
            return false;
        ::usleep(10000);
    }
}

}  // namespace

unsigned int currentSessionId()
{
    return static_cast<unsigned int>(::getuid());
}

std::vector<int> find(const Selection& selection)
{
    std::vector<int> pids;
    if (selection.name.empty())
        return pids;
    DIR* dir = ::opendir("/proc");
    if (!dir)
        return pids;
    const int self = static_cast<int>(::getpid());
    while (dirent* entry = ::readdir(dir)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        // Entries such as "self" or "meminfo" leave unparsed characters behind and are skipped, as
        // is the calling process.
        if (!end || *end != '\0' || pid <= 0 || pid == self)
            continue;
        if (matches(static_cast<int>(pid), selection))
            pids.push_back(static_cast<int>(pid));
    }
    ::closedir(dir);
    return pids;
}

bool isRunning(const Selection& selection)
{
    return !find(selection).empty();
}

bool runsProgram(int pid, const std::string& name)
{
    return pid > 0 && matches(pid, Selection{name, false});
}

bool terminate(const Selection& selection, int timeoutMs)
{
    const Clock::time_point start = Clock::now();
    const Clock::time_point deadline = start + std::chrono::milliseconds(timeoutMs);
    // With a timeout of 5000 ms, SIGTERM goes out at once, SIGKILL after 2500 ms to those still
    // there, and the wait ends at 5000 ms.
    const Clock::time_point graceEnd = start + std::chrono::milliseconds(timeoutMs / 2);

    std::vector<Target> targets;
    for (int pid : find(selection)) {
        Target t;
        t.pid = pid;
        t.fd = openPidFd(pid);
        // Check again now that the descriptor pins the process: the id may have been
        // reused between the scan and the open.
        if (!matches(pid, selection)) {
            if (t.fd >= 0)
                ::close(t.fd);
            continue;
        }
        targets.push_back(t);
    }

    for (const Target& t : targets)
        sendSignal(t, SIGTERM);
    bool done = waitForTargets(targets, selection, graceEnd);
    if (!done) {
        for (const Target& t : targets) {
            if (!t.gone)
                sendSignal(t, SIGKILL);
        }
        done = waitForTargets(targets, selection, deadline);
    }
    for (const Target& t : targets) {
        if (t.fd >= 0)
            ::close(t.fd);
    }
    // Speaks for the processes found by the one scan at the start; one launched later is neither
    // signalled nor counted.
    return done;
}

// Scans /proc anew every 20 ms, so a matching process that starts during the wait prolongs it.
bool waitUntilGone(const Selection& selection, int timeoutMs)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (!isRunning(selection))
            return true;
        if (Clock::now() >= deadline)
            return false;
        ::usleep(20000);
    }
}

std::string currentExecutable()
{
    std::vector<char> path(4096);
    const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
    // readlink cuts a long path without saying so. A completely filled buffer is therefore treated
    // as a failure rather than returned as a shortened path.
    if (length <= 0 || size_t(length) >= path.size())
        return {};
    return std::string(path.data(), size_t(length));
}

std::string replaceCurrent(const std::string& program, const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    // execv finds the end of the list by this null pointer. The others point into the caller's
    // strings, which live until the call returns.
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    return std::strerror(errno);
}

}  // namespace Process
}  // namespace Platform
