#include "platform/toolrun/ToolRun.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <system_error>
#include <thread>

#include "platform/confine/Confine.h"
#include "platform/confine/FileDescriptor.h"

extern char** environ;

namespace Platform {
namespace ToolRun {

namespace {

#ifdef ZENTREL_SANITIZED_BUILD
constexpr bool addressSpaceLimitApplies = false;
#else
constexpr bool addressSpaceLimitApplies = true;
#endif
constexpr char sanitizerOptions[] = "ASAN_OPTIONS=";
constexpr int bytesPerMiBShift = 20;

// The child's environment where it differs from this process's (empty: the same). Under the
// address sanitizer, the memory bound goes to the sanitizer's allocator as a limit on resident
// memory, after whatever options this process was given.
std::vector<std::string> childEnvironment(const Limits& limits)
{
    std::vector<std::string> environment;
    if (addressSpaceLimitApplies || limits.addressSpaceBytes == 0)
        return environment;
    std::string options = sanitizerOptions;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, sanitizerOptions, sizeof sanitizerOptions - 1) == 0)
            options = std::string(*entry) + ":";
        else
            environment.emplace_back(*entry);
    }
    const std::uint64_t mebibytes = std::max<std::uint64_t>(1, limits.addressSpaceBytes >> bytesPerMiBShift);
    environment.push_back(options + "hard_rss_limit_mb=" + std::to_string(mebibytes));
    return environment;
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

// Closes every descriptor from `first` on except `keep`; the kernel's close_range where it has
// one. Only system calls: this runs in a child forked from a program with many threads.
void closeDescriptorsFrom(int first, int keep)
{
#ifdef SYS_close_range
    if (keep > first)
        ::syscall(SYS_close_range, static_cast<unsigned>(first), static_cast<unsigned>(keep - 1), 0u);
    if (::syscall(SYS_close_range, static_cast<unsigned>(keep + 1), ~0u, 0u) == 0)
        return;
#endif
    const long last = ::sysconf(_SC_OPEN_MAX);
    for (long descriptor = first; descriptor < last; ++descriptor)
        if (descriptor != keep)
            ::close(static_cast<int>(descriptor));
}

// Tells the parent why the child could not become the program, and ends the child.
[[noreturn]] void failedToBecome(int report)
{
    const int error = errno;
    const ssize_t written = ::write(report, &error, sizeof error);
    ::_exit(written == static_cast<ssize_t>(sizeof error) ? 127 : 126);
}

// The child's part between fork and exec: nothing that allocates or takes a lock, since another
// thread of the parent may have held one at the fork. A failure is written to `report` as errno.
[[noreturn]] void becomeProgram(const char* program, char* const* argv, char* const* envp, const StartOptions& options,
                                int report, pid_t parent)
{
    // The child ends with this process; if it already has, the child was handed to another
    // parent before the signal was asked for, and ends at once.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0)
        failedToBecome(report);
    if (::getppid() != parent)
        ::_exit(126);
    // The program gets the default signal handling and mask, whatever this process changed.
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    for (int number = 1; number < NSIG; ++number)
        ::sigaction(number, &standard, nullptr);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    const int input = options.inputDescriptor >= 0 ? options.inputDescriptor : ::open("/dev/null", O_RDONLY);
    const int output = options.outputDescriptor >= 0 ? options.outputDescriptor : ::open("/dev/null", O_WRONLY);
    if (input < 0 || output < 0 || ::dup2(input, STDIN_FILENO) < 0 || ::dup2(output, STDOUT_FILENO) < 0)
        failedToBecome(report);
    if (options.errorDescriptor >= 0 && ::dup2(options.errorDescriptor, STDERR_FILENO) < 0)
        failedToBecome(report);
    if (options.rulesDescriptor >= 0 && !Confine::applyBeforeExec(options.rulesDescriptor))
        failedToBecome(report);
    closeDescriptorsFrom(STDERR_FILENO + 1, report);

    if (addressSpaceLimitApplies && options.limits.addressSpaceBytes != 0) {
        rlimit own{};
        rlim_t bytes = options.limits.addressSpaceBytes;
        if (::getrlimit(RLIMIT_AS, &own) == 0 && own.rlim_max != RLIM_INFINITY && own.rlim_max < bytes)
            bytes = own.rlim_max;
        const rlimit bound{bytes, bytes};
        if (::setrlimit(RLIMIT_AS, &bound) != 0)
            failedToBecome(report);
    }
    if (options.limits.cpuSeconds != 0) {
        // The soft limit sends SIGXCPU; the hard one a second later ends a program that caught it.
        const rlimit bound{options.limits.cpuSeconds, options.limits.cpuSeconds + 1};
        if (::setrlimit(RLIMIT_CPU, &bound) != 0)
            failedToBecome(report);
    }
    ::execve(program, argv, envp);
    failedToBecome(report);
}

// The thread every child is forked by: it lives as long as this process, so the parent-death
// signal comes when the process ends. Its queue and the thread are never destroyed (a thread
// blocked on them at exit must find them).
class ForkingThread {
public:
    static ForkingThread& instance()
    {
        static ForkingThread* const single = new ForkingThread;
        return *single;
    }

    // Runs work on the forking thread and waits until it has run.
    void run(const std::function<void()>& work)
    {
        if (std::this_thread::get_id() == thread.get_id()) {
            work();
            return;
        }
        bool done = false;
        std::unique_lock<std::mutex> guard(lock);
        queue.push_back([&] {
            work();
            std::lock_guard<std::mutex> finished(lock);
            done = true;
            doneChanged.notify_all();
        });
        queued.notify_one();
        doneChanged.wait(guard, [&] { return done; });
    }

private:
    ForkingThread() : thread([this] { serve(); }) { thread.detach(); }

    void serve()
    {
        for (;;) {
            std::function<void()> work;
            {
                std::unique_lock<std::mutex> guard(lock);
                queued.wait(guard, [this] { return !queue.empty(); });
                work = std::move(queue.front());
                queue.pop_front();
            }
            work();
        }
    }

    std::mutex lock;
    std::condition_variable queued;
    std::condition_variable doneChanged;
    std::deque<std::function<void()>> queue;
    std::thread thread;
};

}  // namespace

bool addressSpaceIsBounded()
{
    return addressSpaceLimitApplies;
}

std::uint64_t addressSpaceWithin(std::uint64_t bytes)
{
    rlimit own{};
    if (::getrlimit(RLIMIT_AS, &own) == 0 && own.rlim_max != RLIM_INFINITY && own.rlim_max < bytes)
        return own.rlim_max;
    return bytes;
}

int processDescriptor(int pid)
{
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

int startProcess(const std::string& program, const std::vector<std::string>& arguments, const StartOptions& options,
                 std::string& error)
{
    // Everything the child needs is made before the fork.
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> pointers;
    for (std::string& argument : argv)
        pointers.push_back(&argument[0]);
    pointers.push_back(nullptr);
    std::vector<std::string> environment = childEnvironment(options.limits);
    std::vector<char*> environmentPointers;
    for (std::string& entry : environment)
        environmentPointers.push_back(&entry[0]);
    environmentPointers.push_back(nullptr);
    char* const* envp = environment.empty() ? environ : environmentPointers.data();

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        error = std::strerror(errno);
        return -1;
    }
    pid_t child = -1;
    int forkError = 0;
    const auto forkChild = [&] {
        const pid_t parent = ::getpid();
        child = ::fork();
        if (child == 0)
            becomeProgram(program.c_str(), pointers.data(), envp, options, report[1], parent);
        forkError = errno;
    };
    if (options.forkOnCallingThread) {
        forkChild();
    } else {
        try {
            ForkingThread::instance().run(forkChild);
        } catch (const std::system_error& e) {
            // The system gave no thread to fork from (its first use makes it).
            ::close(report[0]);
            ::close(report[1]);
            error = "no thread to start it from: " + e.code().message();
            return -1;
        }
    }
    ::close(report[1]);
    if (child < 0) {
        error = std::strerror(forkError);
        ::close(report[0]);
        return -1;
    }
    // The report's end closes at exec; an errno arrives only when the child could not get there.
    int childError = 0;
    ssize_t got = 0;
    do
        got = ::read(report[0], &childError, sizeof childError);
    while (got < 0 && errno == EINTR);
    ::close(report[0]);
    if (got == static_cast<ssize_t>(sizeof childError)) {
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        error = std::strerror(childError);
        return -1;
    }
    return child;
}

Tool::~Tool()
{
    stop();
}

Outcome Tool::run(const std::string& program, const std::vector<std::string>& arguments, const std::string& outputFile,
                  int timeoutMs, const Limits& limits, const std::string& inputFile, int rulesDescriptor)
{
    StartOptions options;
    options.limits = limits;
    options.rulesDescriptor = rulesDescriptor;
    const auto openFailed = [this](const std::string& path) {
        failure = path + ": " + std::strerror(errno);
        return Outcome::NotStarted;
    };
    FileDescriptor input;
    if (!inputFile.empty()) {
        input.reset(::open(inputFile.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        if (input.get() < 0)
            return openFailed(inputFile);
        options.inputDescriptor = input.get();
    }
    FileDescriptor output;
    if (!outputFile.empty()) {
        output.reset(::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (output.get() < 0)
            return openFailed(outputFile);
        options.outputDescriptor = output.get();
    }

    int child = 0;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (stopAsked)
            return Outcome::Stopped;
        child = startProcess(program, arguments, options, failure);
        if (child > 0)
            pid = child;
    }
    input.reset();
    output.reset();
    if (child <= 0)
        return Outcome::NotStarted;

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
    if (WIFSIGNALED(status)) {
        endingSignal = WTERMSIG(status);
        failure = std::string("ended by signal ") + ::strsignal(endingSignal);
        return Outcome::Crashed;
    }
    code = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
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
