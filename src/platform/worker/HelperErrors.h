#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/worker/Worker.h"

namespace Platform {
namespace Worker {

// Reads the standard error of helpers whose caller takes it (Process::setErrorLines) on one thread
// of its own, for every helper at once, and hands it over line by line within the bounds ErrorLine
// names: a helper that writes never waits for its caller, and a helper that writes without end
// costs its caller a bounded amount. A pipe is read until its end (the helper and every copy of its
// standard error gone), the rest of a last line without a line feed handed over then. The object
// and its thread live as long as the process.
class HelperErrors {
public:
    static HelperErrors& instance();

    // Reads descriptor (the pipe's read end, which this takes) for the helper pid, into lines.
    void read(int descriptor, int pid, const ErrorLines& lines);

private:
    struct Pipe {
        int descriptor = -1;
        ErrorLine line;          // the line under way: its pid, text so far, whether cut
        std::size_t handed = 0;  // bytes handed over so far
        bool bounded = false;    // came to errorBytesPerHelper: the rest is dropped
        ErrorLines lines;
    };

    HelperErrors();
    void serve();
    // Takes what descriptor's pipe holds into pipe, the whole lines into ready; false at its end.
    static bool drain(Pipe& pipe, std::vector<std::pair<ErrorLines, ErrorLine>>& ready);
    // Ends pipe's line under way into ready (unless it is empty and not forced).
    static void endLine(Pipe& pipe, std::vector<std::pair<ErrorLines, ErrorLine>>& ready);

    std::mutex lock;
    std::vector<Pipe> pipes;
    int wake = -1;  // an event: a pipe was added
    std::thread thread;
};

}  // namespace Worker
}  // namespace Platform
