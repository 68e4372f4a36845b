// How a helper's end reaches its caller: an answer, a signal that ended it (named, not taken for
// the time limit), an exit, an answer longer than the caller takes, or the time limit.
#include "platform/worker/Worker.h"

#include <gtest/gtest.h>
#include <signal.h>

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
