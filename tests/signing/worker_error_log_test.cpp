// What the PDF and the XML process write to their standard error reaches the log as theirs:
// escaped, bounded and never above a warning.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LogCapture.h"
#include "TestEnv.h"
#include "platform/worker/Worker.h"
#include "signing/WorkerErrorLog.h"

// A process's lines, one of them shaped to pass for a record of its own, another longer than a
// line may be, are each one warning of that process, escaped and cut; nothing of them reaches the
// log as the critical record the program's own standard error would give.
TEST(WorkerErrorLog, AProcessLinesAreItsOwnEscapedWarnings)
{
    using Platform::Worker::errorLineBytes;
    LogCapture log(QStringLiteral("{type} {msg}"));
    Platform::Worker::Process process;
    process.setErrorLines(WorkerErrorLog::of("zentrel-xml-worker"));
    ASSERT_TRUE(process.start("/bin/sh",
                              {"-c",
                               "printf 'a %%s\\033[0m\\rCRITICAL forged\\n' >&2; "
                               "head -c 1500 /dev/zero | tr '\\000' z >&2"},
                              {}))
        << process.error();
    const std::string pid = std::to_string(process.processId());
    const std::string cut = "WARNING zentrel-xml-worker " + pid + ": " + std::string(errorLineBytes, 'z') + " [cut]";
    EXPECT_TRUE(TestEnv::waitFor([&] { return log.peek().size() >= 2; }, 60000));
    const std::vector<std::string> expected = {
        "WARNING zentrel-xml-worker " + pid + ": a %s\\x1b[0m\\rCRITICAL forged",
        cut,
    };
    EXPECT_EQ(log.peek("CRITICAL"), std::vector<std::string>());
    EXPECT_EQ(log.lines("WARNING"), expected);

    // The line that comes to the bound of a process's life says that nothing more is logged.
    Platform::Worker::ErrorLine last;
    last.pid = 7;
    last.text = "x\ny";
    last.last = true;
    EXPECT_EQ(WorkerErrorLog::record("zentrel-pdf-worker", last),
              "zentrel-pdf-worker 7: x\\ny [the process's further output is not logged]");
}
