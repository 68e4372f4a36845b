#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <string>
#include <thread>

#include "TestEnv.h"
#include "platform/toolrun/ToolRun.h"

using Platform::ToolRun::Limits;
using Platform::ToolRun::Outcome;
using Platform::ToolRun::Tool;

namespace {

constexpr std::uint64_t MiB = 1024u * 1024u;
constexpr int generousMs = 60000;

std::string readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string("<unreadable>");
}

}  // namespace

// What a run ends as, for programs that finish, fail, crash or are held by the limits the
// operating system sets before they start.
TEST(ToolRun, OutcomesAndLimits)
{
    const QString folder = TestEnv::makeDir("toolrun");
    const std::string python = "/usr/bin/python3";
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        Limits limits;
        Outcome outcome;
        int exitCode;
        int signal;
    } cases[] = {
        {"fits its address space", {"-c", "x = bytearray(64 * 1024 * 1024)"}, {512 * MiB, 0}, Outcome::Finished, 0, 0},
        {"past its address space",
         {"-c", "x = bytearray(1024 * 1024 * 1024)"},
         {256 * MiB, 0},
         Outcome::Finished,
         1,
         0},
        {"unbounded", {"-c", "x = bytearray(512 * 1024 * 1024)"}, {}, Outcome::Finished, 0, 0},
        {"exit code", {"-c", "raise SystemExit(3)"}, {}, Outcome::Finished, 3, 0},
        {"fault", {"-c", "import os, signal; os.kill(os.getpid(), signal.SIGSEGV)"}, {}, Outcome::Crashed, 0, SIGSEGV},
        {"past its processor time", {"-c", "while True: pass"}, {0, 1}, Outcome::Crashed, 0, SIGXCPU},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A sanitized build hands the bound to the sanitizer in the child, which python has not.
        if (c.limits.addressSpaceBytes != 0 && !Platform::ToolRun::addressSpaceIsBounded())
            continue;
        Tool tool;
        EXPECT_EQ(tool.run(python, c.arguments, {}, generousMs, c.limits), c.outcome) << tool.error();
        EXPECT_EQ(tool.exitCode(), c.exitCode);
        EXPECT_EQ(tool.signal(), c.signal);
    }

    Tool missing;
    EXPECT_EQ(missing.run((folder + "/missing").toStdString(), {}, {}, generousMs), Outcome::NotStarted);
    EXPECT_EQ(missing.error(), "No such file or directory");
}

// Standard input comes from the named file, standard output goes to the named file, and no
// other descriptor of this process reaches the program.
TEST(ToolRun, StreamsAndDescriptors)
{
    const QString folder = TestEnv::makeDir("toolrun");
    const QString input = TestEnv::writeFile(folder + "/in.txt", "seen through stdin\n");
    const QString output = folder + "/out.txt";
    Tool copy;
    ASSERT_EQ(copy.run("/bin/cat", {}, output.toStdString(), generousMs, {}, input.toStdString()), Outcome::Finished);
    EXPECT_EQ(readAll(output), "seen through stdin\n");
    struct stat made {};
    ASSERT_EQ(::stat(output.toLocal8Bit().constData(), &made), 0);
    EXPECT_EQ(made.st_mode & 0777, 0600u);

    // A descriptor opened without close-on-exec, as a library might.
    constexpr int leaked = 57;
    const int opened = ::open(input.toLocal8Bit().constData(), O_RDONLY);
    ASSERT_EQ(::dup2(opened, leaked), leaked);
    ::close(opened);
    Tool list;
    ASSERT_EQ(list.run("/bin/ls", {"/proc/self/fd"}, output.toStdString(), generousMs), Outcome::Finished);
    ::close(leaked);
    const std::string descriptors = readAll(output);
    EXPECT_EQ(descriptors.find(std::to_string(leaked)), std::string::npos) << descriptors;
    EXPECT_NE(descriptors.find("0\n1\n2\n"), std::string::npos) << descriptors;
}

// A stop from another thread ends the program at once; a program past its time is killed.
TEST(ToolRun, StopAndTimeLimit)
{
    Tool stopped;
    std::thread stopper;
    Outcome outcome{};
    std::thread runner([&] { outcome = stopped.run("/bin/sleep", {"600"}, {}, generousMs); });
    // Asking before or after the program started ends the run the same way.
    stopper = std::thread([&] { stopped.stop(); });
    stopper.join();
    runner.join();
    EXPECT_EQ(outcome, Outcome::Stopped);

    Tool slow;
    EXPECT_EQ(slow.run("/bin/sleep", {"600"}, {}, 200), Outcome::TimedOut);
    EXPECT_EQ(slow.error(), "no answer within 200 ms");
}

// A child dies with the process that started it, even when that process is killed, and not
// with the thread that asked for it.
TEST(ToolRun, ChildrenEndWithTheirParentOnly)
{
    // Orphans come back to this process, so that their end can be waited for here.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0), 0);
    int told[2];
    ASSERT_EQ(::pipe2(told, O_CLOEXEC), 0);
    const pid_t parent = ::fork();
    ASSERT_GE(parent, 0);
    if (parent == 0) {
        std::string error;
        const int child = Platform::ToolRun::startProcess("/bin/sleep", {"600"}, {}, error);
        const bool written = child > 0 && ::write(told[1], &child, sizeof child) == ssize_t(sizeof child);
        // Killed, as the service is by a user: no clean-up of its own runs.
        if (written)
            ::kill(::getpid(), SIGKILL);
        ::_exit(3);
    }
    ::close(told[1]);
    int child = 0;
    const ssize_t got = ::read(told[0], &child, sizeof child);
    ::close(told[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(parent, &status, 0), parent);
    ASSERT_EQ(got, ssize_t(sizeof child));
    // The orphan is handed to this process and ends by the signal; waitpid waits for that.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

    // Started by a thread that has ended since, a child goes on: it still echoes its input.
    int input[2];
    int output[2];
    ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
    Platform::ToolRun::StartOptions options;
    options.inputDescriptor = input[0];
    options.outputDescriptor = output[1];
    int echo = -1;
    std::string error;
    std::thread([&] { echo = Platform::ToolRun::startProcess("/bin/cat", {}, options, error); }).join();
    ::close(input[0]);
    ::close(output[1]);
    ASSERT_GT(echo, 0) << error;
    ASSERT_EQ(::write(input[1], "alive", 5), 5);
    ::close(input[1]);
    char echoed[8] = {};
    EXPECT_EQ(::read(output[0], echoed, sizeof echoed), 5);
    EXPECT_STREQ(echoed, "alive");
    ::close(output[0]);
    ASSERT_EQ(::waitpid(echo, &status, 0), echo);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}
