#include "platform/toolrun/ToolRun.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

extern char** environ;

namespace Platform {
namespace ToolRun {

namespace {

// A descriptor that becomes readable when the process ends; -1 where the kernel has none.
int processDescriptor(int pid)
{
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

// Waits until pid has ended or waitMs passed; true when it has ended. The process is left
// unreaped, so its id cannot be given to another process while a stop may still signal it.
bool endedWithin(int pid, int descriptor, int waitMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        siginfo_t info{};
        const int done = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
        if ((done == 0 && info.si_pid == pid) || (done < 0 && errno != EINTR))
            return true;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return false;
        if (descriptor >= 0) {
            pollfd entry{descriptor, POLLIN, 0};
            ::poll(&entry, 1, static_cast<int>(left));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(left < 2 ? left : 2));
        }
    }
}

}  // namespace

Tool::~Tool()
{
    stop();
}

Outcome Tool::run(const std::string& program, const std::vector<std::string>& arguments, const std::string& outputFile,
                  int timeoutMs)
{
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> pointers;
    for (std::string& argument : argv)
        pointers.push_back(&argument[0]);
    pointers.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (outputFile.empty())
        ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    else
        ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputFile.c_str(),
                                           O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    // The tool gets the default signal handling, whatever this process has changed.
    sigset_t all;
    ::sigfillset(&all);
    ::posix_spawnattr_setsigdefault(&attributes, &all);
    sigset_t none;
    ::sigemptyset(&none);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    int child = 0;
    int spawned = 0;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (stopAsked) {
            ::posix_spawn_file_actions_destroy(&actions);
            ::posix_spawnattr_destroy(&attributes);
            return Outcome::Stopped;
        }
        spawned = ::posix_spawn(&child, program.c_str(), &actions, &attributes, pointers.data(), environ);
        if (spawned == 0)
            pid = child;
    }
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
        failure = std::strerror(spawned);
        return Outcome::NotStarted;
    }

    const int descriptor = processDescriptor(child);
    const bool ended = endedWithin(child, descriptor, timeoutMs < 0 ? 0x7fffffff : timeoutMs);
    if (!ended) {
        ::kill(child, SIGKILL);
        endedWithin(child, descriptor, 0x7fffffff);
    }
    if (descriptor >= 0)
        ::close(descriptor);
    bool stopped = false;
    {
        std::lock_guard<std::mutex> guard(lock);
        pid = 0;
        stopped = stopAsked;
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (stopped)
        return Outcome::Stopped;
    if (!ended) {
        failure = "no answer within " + std::to_string(timeoutMs) + " ms";
        return Outcome::TimedOut;
    }
    return Outcome::Finished;
}

void Tool::stop()
{
    std::lock_guard<std::mutex> guard(lock);
    stopAsked = true;
    // pid is cleared (under this lock) before the process is reaped, so it names our child.
    if (pid > 0)
        ::kill(pid, SIGKILL);
}

}  // namespace ToolRun
}  // namespace Platform
