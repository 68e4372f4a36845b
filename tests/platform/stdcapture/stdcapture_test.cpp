// Capturing the process's standard streams into a sink, and letting go of them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "platform/stdcapture/StdStreamCapture.h"

namespace {

struct Lines {
    std::mutex lock;
    std::vector<std::string> out;
    std::vector<std::string> err;
    Platform::StdStreamCapture::Sink sink()
    {
        return [this](Platform::StdStreamCapture::Stream stream, const std::string& line) {
            std::lock_guard<std::mutex> guard(lock);
            (stream == Platform::StdStreamCapture::Stream::Output ? out : err).push_back(line);
        };
    }
};

}  // namespace

// A child that inherited the streams (as the web engine's helper processes do, and the helpers
// the service keeps started) still holds the pipes when the capture stops: stop returns at once
// all the same, with what was written. A child holding only one of them leaves the other pipe at
// its end, which must not keep the reader from seeing the first fall quiet.
TEST(StdStreamCapture, StopsWhileAChildStillHoldsTheStreams)
{
    for (const bool keepsOutput : {true, false}) {
        SCOPED_TRACE(keepsOutput ? "the child holds both streams" : "the child holds the error stream only");
        Lines lines;
        Platform::StdStreamCapture capture;
        ASSERT_TRUE(capture.start(lines.sink(), 50));
        std::printf("before the child\n");
        std::fprintf(stderr, "an error line\n");
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (!keepsOutput)
                ::close(1);
            ::execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        const auto start = std::chrono::steady_clock::now();
        capture.stop();
        const auto took = std::chrono::steady_clock::now() - start;
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);

        EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(took).count(), 5000);
        EXPECT_EQ(lines.out, std::vector<std::string>{"before the child"});
        EXPECT_EQ(lines.err, std::vector<std::string>{"an error line"});
        EXPECT_FALSE(capture.active());
    }
}
