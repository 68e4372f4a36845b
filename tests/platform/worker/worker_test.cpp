// How a helper's end reaches its caller: an answer, a signal that ended it (named, not taken for
// the time limit), an exit, an answer longer than the caller takes, or the time limit; and what
// it writes to its standard error.
#include "platform/worker/Worker.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TestEnv.h"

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

// A reply can bring the helper a file the caller opened, which the helper reads by itself; the
// caller's copy is closed once sent, and a reply without one brings none. A descriptor given with
// the helper's answer (not a question) is closed, not sent.
TEST(Worker, AReplyHandsTheHelperAFileTheCallerOpened)
{
    const std::string path =
        TestEnv::writeFile(TestEnv::root() + "/handed.txt", "what the caller opened").toStdString();
    Process process;
    ASSERT_TRUE(process.start(ASKING_HELPER, {}, {})) << process.error();
    const struct {
        const char* request;
        bool withFile;
        std::string answer;
    } cases[] = {
        {"with", true, "=yes with:what the caller opened"},
        {"without", false, "=yes without:none"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        std::vector<int> opened;
        const Platform::Worker::QuestionsWithDescriptor questions = [&](std::string& frame, int& descriptor) {
            const bool question = frame[0] == '?';
            if (c.withFile || !question) {
                descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
                opened.push_back(descriptor);
            }
            if (question)
                frame = "yes " + frame.substr(1);
            return question;
        };
        std::string answer;
        Platform::Worker::Budget budget;
        budget.wallMs = generousMs;
        EXPECT_EQ(process.exchange({{c.request, std::strlen(c.request)}}, answer, 1024, budget, -1, questions),
                  Outcome::Answered);
        EXPECT_EQ(answer, c.answer);
        for (const int descriptor : opened) {
            ASSERT_GE(descriptor, 0);
            EXPECT_EQ(::fcntl(descriptor, F_GETFD), -1) << "the caller's copy stays open";
        }
    }
    EXPECT_TRUE(process.isRunning());
}

// Under a budget, only the helper's own processor time counts: a helper that spins is stopped
// when it has spent its share, one that waits longer than that (for the caller's reply, or for
// nothing) is not; the wall bound leaves out the time the caller spends on a question, or where
// the caller bounds the whole request, only the part of it the caller spent waiting for the user.
TEST(Worker, ABudgetCountsTheHelpersProcessorTime)
{
    using Platform::Worker::Budget;
    const std::string spin = "while True:\n    pass";
    const std::string idle = "time.sleep(1.5)\nanswer(b'rested')";
    const std::string asks = "answer(b'?')\nreply = frame(struct.unpack('<Q', frame(8))[0])\nanswer(b'got ' + reply)";
    // Asks, then works for 600 ms of processor time on what the reply brought.
    const std::string asksThenWorks =
        "answer(b'?')\nreply = frame(struct.unpack('<Q', frame(8))[0])\n"
        "start = time.process_time()\n"
        "while time.process_time() - start < 0.6:\n    pass\n"
        "answer(b'got ' + reply)";
    const struct {
        const char* what;
        const std::string& then;
        Budget budget;
        int replyMs;  // how long the caller takes over a question
        Outcome outcome;
        std::string answer;
        std::int64_t raisedMs = 0;  // the processor and wall time the reply raises the budget to
    } cases[] = {
        {"spins", spin, {300, generousMs}, 0, Outcome::ProcessorSpent, ""},
        {"waits past its processor time", idle, {300, generousMs}, 0, Outcome::Answered, "rested"},
        {"the caller answers slowly", asks, {300, 800}, 1500, Outcome::Answered, "got it"},
        // Where the whole request is bounded, the caller's answer counts, all but the user's part.
        {"the caller's slow answer counts",
         asks,
         {300, 800, [] { return std::int64_t(0); }},
         1500,
         Outcome::TimedOut,
         ""},
        {"the caller waited for the user",
         asks,
         {300, 800, [] { return std::int64_t(1500); }},
         1500,
         Outcome::Answered,
         "got it"},
        {"spins without a processor bound", spin, {0, 400}, 0, Outcome::TimedOut, ""},
        // What the reply hands over brings its own time: the budget read again after it.
        {"works past its time on what it was handed", asksThenWorks, {300, generousMs}, 0, Outcome::ProcessorSpent, ""},
        {"the reply raised its time", asksThenWorks, {300, 800}, 0, Outcome::Answered, "got it", generousMs},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Process process;
        ASSERT_TRUE(process.start("/usr/bin/python3", helper(c.then), {})) << process.error();
        const std::string request = "hello";
        std::string answer;
        Budget budget = c.budget;
        const auto questions = [&](std::string& frame) {
            if (frame != "?")
                return false;
            ::usleep(useconds_t(c.replyMs) * 1000);
            if (c.raisedMs > 0)
                budget.processorMs = budget.wallMs = c.raisedMs;
            frame = "it";
            return true;
        };
        EXPECT_EQ(process.exchange({{request.data(), request.size()}}, answer, 1024, budget, -1, questions), c.outcome);
        EXPECT_EQ(answer, c.answer);
        if (c.outcome == Outcome::ProcessorSpent) {
            EXPECT_GE(process.processorMsUsed(), budget.processorMs);
            EXPECT_FALSE(process.isRunning());
        } else if (c.outcome == Outcome::Answered) {
            EXPECT_LT(process.processorMsUsed(), budget.processorMs);
        }
    }
}

// A program that stops ends the exchanges under way in other threads at once, and every later
// one before it starts. Run in a child of its own: the stop cannot be undone.
TEST(Worker, AStopEndsEveryExchange)
{
    // This program runs threads of its own: the child starts it afresh rather than forking it.
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(
        {
            Process waiting;
            if (!waiting.start("/usr/bin/python3", helper("time.sleep(600)"), {}))
                std::_Exit(2);
            Outcome outcome = Outcome::Answered;
            std::thread request([&] {
                const std::string text = "hello";
                std::string answer;
                outcome = waiting.exchange({{text.data(), text.size()}}, answer, 1024, generousMs);
            });
            ::usleep(200 * 1000);
            Platform::Worker::stopAll();
            request.join();
            if (outcome != Outcome::Stopped || waiting.isRunning())
                std::_Exit(3);
            Process later;
            const std::string text = "hello";
            std::string answer;
            if (!later.start("/usr/bin/python3", helper("answer(request)"), {}))
                std::_Exit(4);
            std::_Exit(later.exchange({{text.data(), text.size()}}, answer, 1024, generousMs) == Outcome::Stopped &&
                               !later.isRunning()
                           ? 0
                           : 5);
        },
        ::testing::ExitedWithCode(0), "");
}

namespace {

// The lines a helper's standard error handed over, gathered on the reading thread.
class GatheredLines {
public:
    Platform::Worker::ErrorLines sink()
    {
        return [this](const Platform::Worker::ErrorLine& line) {
            std::lock_guard<std::mutex> guard(lock);
            lines.push_back(line);
        };
    }

    // The lines once one satisfies done, or what came within a generous bound.
    std::vector<Platform::Worker::ErrorLine> until(const std::function<bool(const Platform::Worker::ErrorLine&)>& done)
    {
        TestEnv::waitFor(
            [&] {
                std::lock_guard<std::mutex> guard(lock);
                return !lines.empty() && done(lines.back());
            },
            generousMs);
        std::lock_guard<std::mutex> guard(lock);
        return lines;
    }

private:
    std::mutex lock;
    std::vector<Platform::Worker::ErrorLine> lines;
};

}  // namespace

// What a helper writes to its standard error reaches its caller line by line, as written (empty
// lines left out, a line longer than the bound cut there), the last line without a line feed
// once the helper has gone; and a helper that writes without end never waits for its caller,
// which is handed its first errorBytesPerHelper bytes and no more.
TEST(Worker, AHelpersStandardErrorReachesItsCallerBounded)
{
    using Platform::Worker::errorBytesPerHelper;
    using Platform::Worker::ErrorLine;
    using Platform::Worker::errorLineBytes;
    {
        GatheredLines gathered;
        Process process;
        process.setErrorLines(gathered.sink());
        ASSERT_TRUE(process.start("/usr/bin/python3",
                                  helper("os.write(2, b'one\\n\\nesc\\x1b\\rx\\n' + b'z' * 3000 + b'\\ntail')\n"
                                         "answer(b'done')"),
                                  {}))
            << process.error();
        const int pid = process.processId();
        std::string answer;
        EXPECT_EQ(process.exchange({{"go", 2}}, answer, 1024, generousMs), Outcome::Answered);
        const std::vector<ErrorLine> lines = gathered.until([](const ErrorLine& line) { return line.text == "tail"; });
        ASSERT_EQ(lines.size(), 4u);
        const struct {
            std::string text;
            bool cut;
        } expected[] = {
            {"one", false}, {"esc\x1b\rx", false}, {std::string(errorLineBytes, 'z'), true}, {"tail", false}};
        for (std::size_t i = 0; i < lines.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(lines[i].pid, pid);
            EXPECT_EQ(lines[i].text, expected[i].text);
            EXPECT_EQ(lines[i].cut, expected[i].cut);
            EXPECT_FALSE(lines[i].last);
        }
    }
    {
        // Lines of 100 bytes, their line feeds counted, far past the bound, and then the answer.
        GatheredLines gathered;
        Process process;
        process.setErrorLines(gathered.sink());
        ASSERT_TRUE(process.start("/usr/bin/python3",
                                  helper("for n in range(20000):\n"
                                         "    os.write(2, b'y' * 99 + b'\\n')\n"
                                         "answer(b'done')"),
                                  {}))
            << process.error();
        std::string answer;
        EXPECT_EQ(process.exchange({{"go", 2}}, answer, 1024, generousMs), Outcome::Answered);
        EXPECT_EQ(answer, "done");
        const std::vector<ErrorLine> lines = gathered.until([](const ErrorLine& line) { return line.last; });
        EXPECT_EQ(lines.size(), (errorBytesPerHelper + 99) / 100);
        EXPECT_TRUE(lines.back().last);
        EXPECT_EQ(lines.front().text, std::string(99, 'y'));
    }
}
