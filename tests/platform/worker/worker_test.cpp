// How a helper's end reaches its caller: an answer, a signal that ended it (named, not taken for
// the time limit), an exit, an answer longer than the caller takes, or the time limit.
#include "platform/worker/Worker.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

using Platform::Worker::Outcome;
using Platform::Worker::Process;

namespace {

constexpr int generousMs = 60000;

// A helper in python that reads one request and then does what `then` says with it.
std::vector<std::string> helper(const std::string& then)
{
    return {"-c",
            "import os, signal, struct, sys, time\n"
            "def frame(n):\n"
            "    data = b''\n"
            "    while len(data) < n:\n"
            "        data += os.read(0, n - len(data))\n"
            "    return data\n"
            "request = frame(struct.unpack('<Q', frame(8))[0])\n"
            "def answer(data):\n"
            "    os.write(1, struct.pack('<Q', len(data)) + data)\n" +
                then + "\n"};
}

}  // namespace

TEST(Worker, EndingsReachTheCaller)
{
    const struct {
        const char* what;
        std::string then;
        int timeoutMs;
        Outcome outcome;
        int signal;
        int exitCode;
        std::string answer;
    } cases[] = {
        {"answers", "answer(request[::-1])", generousMs, Outcome::Answered, 0, 0, "olleh"},
        {"killed", "os.kill(os.getpid(), signal.SIGKILL)", generousMs, Outcome::Ended, SIGKILL, 0, ""},
        {"aborts", "os.abort()", generousMs, Outcome::Ended, SIGABRT, 0, ""},
        {"exits", "sys.exit(4)", generousMs, Outcome::Ended, 0, 4, ""},
        {"answers too much", "answer(b'x' * 4096)", generousMs, Outcome::TooLarge, SIGKILL, 0, ""},
        {"never answers", "time.sleep(600)", 300, Outcome::TimedOut, SIGKILL, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Process process;
        ASSERT_TRUE(process.start("/usr/bin/python3", helper(c.then), {})) << process.error();
        const std::string request = "hello";
        std::string answer;
        EXPECT_EQ(process.exchange({{request.data(), request.size()}}, answer, 1024, c.timeoutMs), c.outcome);
        EXPECT_EQ(answer, c.answer);
        if (c.outcome != Outcome::Answered) {
            EXPECT_FALSE(process.isRunning());
            EXPECT_EQ(process.ending().signal, c.signal);
            EXPECT_EQ(process.ending().exitCode, c.exitCode);
        }
    }
}

// A helper started before its program replaced itself is taken over once, as started with its
// arguments; a variable that names no helper of this process is ignored.
TEST(Worker, AHelperHandedOverIsTakenOverOnce)
{
    const char* const variable = "ZENTREL_TEST_HANDED_OVER";
    const std::vector<std::string> arguments = helper("answer(request[::-1])");
    // The starter stands for the program that replaced itself (it would never be destroyed).
    Process starter;
    ASSERT_TRUE(starter.startForHandOver("/usr/bin/python3", arguments, {}, variable)) << starter.error();
    Process taker;
    ASSERT_TRUE(taker.takeOver(variable, "/usr/bin/python3", arguments, {}));
    EXPECT_EQ(std::getenv(variable), nullptr);
    EXPECT_EQ(taker.processId(), starter.processId());
    bool startedNow = true;
    ASSERT_TRUE(taker.keepRunning("/usr/bin/python3", arguments, {}, startedNow));
    EXPECT_FALSE(startedNow);
    const std::string request = "hello";
    std::string answer;
    EXPECT_EQ(taker.exchange({{request.data(), request.size()}}, answer, 1024, generousMs), Outcome::Answered);
    EXPECT_EQ(answer, "olleh");
    EXPECT_FALSE(taker.takeOver(variable, "/usr/bin/python3", arguments, {}));
    taker.stop();

    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    for (const std::string& value : {std::string("1,") + std::to_string(pipe[0]), std::string("garbage"),
                                     std::to_string(::getpid()) + "," + std::to_string(pipe[0])}) {
        SCOPED_TRACE(value);
        ::setenv(variable, value.c_str(), 1);
        EXPECT_FALSE(taker.takeOver(variable, "/usr/bin/python3", arguments, {}));
        EXPECT_EQ(std::getenv(variable), nullptr);
    }
    ::close(pipe[0]);
    ::close(pipe[1]);
}
