#include "platform/confine/Confine.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "SocketReceiver.h"
#include "TestEnv.h"
#include "platform/toolrun/ToolRun.h"

using Platform::ToolRun::Outcome;
using Platform::ToolRun::Tool;

namespace {

constexpr int generousMs = 60000;

std::string readPipe(int descriptor)
{
    std::string text;
    char block[4096];
    ssize_t got = 0;
    while ((got = ::read(descriptor, block, sizeof block)) > 0 || (got < 0 && errno == EINTR))
        if (got > 0)
            text.append(block, std::size_t(got));
    return text;
}

std::string outcome(long result)
{
    return result >= 0 ? "opened" : std::string(std::strerror(errno));
}

// A loopback listener that accepts nothing; connecting to it succeeds unless refused.
class Listener {
public:
    Listener()
    {
        descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(descriptor, reinterpret_cast<sockaddr*>(&address), length) == 0 && ::listen(descriptor, 4) == 0 &&
            ::getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port = ntohs(address.sin_port);
    }
    ~Listener() { ::close(descriptor); }
    int port = 0;

private:
    int descriptor = -1;
};

// What a forked child reports of work run in it, and how it ended: status 0 when it exited 0.
struct ChildReport {
    std::string text;
    int status = -1;
};

ChildReport inChild(const std::function<std::string()>& work)
{
    ChildReport report;
    int results[2];
    if (::pipe2(results, O_CLOEXEC) != 0)
        return report;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(results[0]);
        const std::string text = work();
        const bool written = ::write(results[1], text.data(), text.size()) == ssize_t(text.size());
        ::_exit(written ? 0 : 3);
    }
    ::close(results[1]);
    if (child > 0) {
        report.text = readPipe(results[0]);
        ::waitpid(child, &report.status, 0);
    }
    ::close(results[0]);
    return report;
}

}  // namespace

// Kept to its channel, a process makes no socket of any family, sends to and connects to
// nothing, runs no program (by the shell, or from a copy in memory), and makes no ring through
// which such calls would pass the filter: each such call fails with EACCES and reaches nothing,
// where the same call succeeds unconfined. What it holds still works: the socket it was handed,
// files it opens.
TEST(Confine, AProcessKeptToItsChannelMakesNoSocketAndRunsNoProgram)
{
    SocketReceiver datagrams(SocketReceiver::Datagrams, "confine-socket");
    SocketReceiver connections(SocketReceiver::Connections, "confine-socket");
    ASSERT_FALSE(datagrams.target.isEmpty());
    ASSERT_FALSE(connections.target.isEmpty());
    const struct {
        const char* call;
        SocketReceiver* receiver;
    } cases[] = {
        {"udp", &datagrams}, {"unix", &connections}, {"netlink", nullptr}, {"run", nullptr}, {"memfd", nullptr},
    };
    int channel[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel), 0);
    const std::string readable = TestEnv::writeFile(TestEnv::makeDir("confine-kept") + "/file.txt", "x").toStdString();

    const ChildReport confined = inChild([&] {
        std::string error;
        if (!Platform::Confine::closeSocketsAndPrograms(error))
            return "not confined: " + error + "\n";
        std::string report;
        for (const auto& c : cases) {
            std::string said;
            const bool done =
                Platform::Confine::tryCall(c.call, c.receiver ? c.receiver->target.toStdString() : "", said);
            report += std::string(c.call) + (done ? " done: " : " not done: ") + said + "\n";
        }
        const int ring = int(::syscall(SYS_io_uring_setup, 1, nullptr));
        report += "io_uring " + outcome(ring) + "\n";
        report += "channel " + std::string(::send(channel[0], "c", 1, 0) == 1 ? "sends" : "does not send") + "\n";
        report += "file " + outcome(::open(readable.c_str(), O_RDONLY)) + "\n";
        return report;
    });
    EXPECT_EQ(confined.status, 0);
    const std::string denied = std::strerror(EACCES);
    EXPECT_EQ(confined.text, "udp not done: refused: socket: " + denied + "\nunix not done: refused: socket: " +
                                 denied + "\nnetlink not done: refused: socket: " + denied +
                                 "\nrun not done: refused: the shell did not run (status 32512)\nmemfd not done: "
                                 "refused: the program did not run (status 32256)\nio_uring " +
                                 denied + "\nchannel sends\nfile opened\n");
    char byte = 0;
    EXPECT_EQ(::recv(channel[1], &byte, 1, MSG_DONTWAIT), 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        if (c.receiver) {
            EXPECT_FALSE(c.receiver->reached());
        }
        // Unconfined, the same call does what it asks.
        std::string said;
        EXPECT_TRUE(Platform::Confine::tryCall(c.call, c.receiver ? c.receiver->target.toStdString() : "", said))
            << said;
        if (c.receiver) {
            EXPECT_TRUE(c.receiver->reached());
        }
    }
    ::close(channel[0]);
    ::close(channel[1]);
}

// A process of ours that holds itself to rules that run nothing still reads what they name and
// the system's folders, but runs no program from them.
TEST(Confine, RulesThatRunNothingLeaveNoProgramToRun)
{
    if (!Platform::Confine::execRulesAvailable())
        GTEST_SKIP() << "the kernel has no Landlock";
    const ChildReport held = inChild([] {
        Platform::Confine::ExecRules rules;
        rules.runNothing();
        std::string error;
        if (!Platform::Confine::holdToRules(rules, error))
            return "not held: " + error + "\n";
        std::string report = "read " + outcome(::open("/bin/true", O_RDONLY)) + "\n";
        const pid_t child = ::fork();
        if (child == 0) {
            ::execl("/bin/true", "true", static_cast<char*>(nullptr));
            ::_exit(errno == EACCES ? 126 : 127);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        report += "run " + std::to_string(WEXITSTATUS(status)) + "\n";
        return report;
    });
    EXPECT_EQ(held.status, 0);
    EXPECT_EQ(held.text, "read opened\nrun 126\n");
}

// Once confined, a process opens no file by its name (a FIFO neither blocks nor opens), makes no
// socket and runs no program, on every thread, the ones started before too; what it already
// holds still works, and what was refused is told, the first path named.
TEST(Confine, ConfinedProcessUsesOnlyWhatItHolds)
{
    const QString folder = TestEnv::makeDir("confine");
    const std::string fifo = (folder + "/fifo").toStdString();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string held = TestEnv::writeFile(folder + "/held.txt", "held before").toStdString();
    const int heldDescriptor = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(heldDescriptor, 0);
    int results[2];
    ASSERT_EQ(::pipe2(results, O_CLOEXEC), 0);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(results[0]);
        std::string report;
        int go[2];
        if (::pipe(go) != 0)
            ::_exit(3);
        std::string fromThread;
        std::thread earlier([&] {
            char byte = 0;
            if (::read(go[0], &byte, 1) == 1)
                fromThread = outcome(::open(held.c_str(), O_RDONLY));
        });
        std::string error;
        if (!Platform::Confine::closeOutside(error) || !Platform::Confine::isConfined())
            report += "not confined: " + error + "\n";
        report += "fifo " + outcome(::open(fifo.c_str(), O_RDONLY)) + "\n";
        report += "openat " + outcome(::openat(AT_FDCWD, held.c_str(), O_RDONLY)) + "\n";
        report += "create " + outcome(::creat((held + ".new").c_str(), 0600)) + "\n";
        report += "socket " + outcome(::socket(AF_UNIX, SOCK_STREAM, 0)) + "\n";
        report += "run " + outcome(::execl("/bin/true", "true", static_cast<char*>(nullptr))) + "\n";
        char text[32] = {};
        report +=
            "held " + std::string(text, std::size_t(std::max<ssize_t>(0, ::read(heldDescriptor, text, 11)))) + "\n";
        if (::write(go[1], "x", 1) != 1)
            ::_exit(3);
        earlier.join();
        report += "thread " + fromThread + "\n";
        const Platform::Confine::Refusals refused = Platform::Confine::takeRefusals();
        report += std::to_string(refused.count) + " refused, first " + refused.first + "\n";
        report += std::to_string(Platform::Confine::takeRefusals().count) + " since\n";
        const bool written = ::write(results[1], report.data(), report.size()) == ssize_t(report.size());
        ::_exit(written ? 0 : 3);
    }
    ::close(results[1]);
    ::close(heldDescriptor);
    const std::string report = readPipe(results[0]);
    ::close(results[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::string denied = std::strerror(EACCES);
    EXPECT_EQ(report, "fifo " + denied + "\nopenat " + denied + "\ncreate " + denied + "\nsocket " + denied + "\nrun " +
                          denied + "\nheld held before\nthread " + denied + "\n6 refused, first " + fifo +
                          "\n0 since\n");
}

// A program started under rules reads the system's folders and what it was given, writes only in
// its folder, opens no FIFO (nor blocks on one) and connects nowhere.
TEST(Confine, ProgramStartedUnderRules)
{
    if (!Platform::Confine::execRulesAvailable())
        GTEST_SKIP() << "the kernel has no Landlock";
    const QString folder = TestEnv::makeDir("confine-rules");
    const QString given = TestEnv::writeFile(folder + "/given.txt", "given");
    const QString other = TestEnv::writeFile(folder + "/other.txt", "other");
    const QString output = TestEnv::makeDir("confine-rules/out");
    const QString elsewhere = TestEnv::makeDir("confine-rules/elsewhere");
    const std::string fifo = (folder + "/fifo").toStdString();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    Listener listener;
    ASSERT_NE(listener.port, 0);

    Platform::Confine::ExecRules rules;
    rules.allowRead(given.toStdString());
    rules.allowWrite(output.toStdString());
    std::string error;
    ASSERT_TRUE(rules.prepare(error)) << error;

    const std::string connect =
        "import socket; socket.create_connection(('127.0.0.1', " + std::to_string(listener.port) + "), timeout=30)";
    const struct {
        const char* name;
        std::string program;
        std::vector<std::string> arguments;
        bool allowed;
    } cases[] = {
        {"reads the file given", "/bin/cat", {given.toStdString()}, true},
        {"reads a system file", "/bin/cat", {"/etc/passwd"}, true},
        {"reads no other file", "/bin/cat", {other.toStdString()}, false},
        {"opens no FIFO", "/bin/cat", {fifo}, false},
        {"writes in its folder", "/bin/sh", {"-c", "echo made > " + output.toStdString() + "/made"}, true},
        {"writes nowhere else", "/bin/sh", {"-c", "echo made > " + elsewhere.toStdString() + "/made"}, false},
        {"connects nowhere", "/usr/bin/python3", {"-c", connect}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Tool tool;
        ASSERT_EQ(tool.run(c.program, c.arguments, {}, generousMs, {}, {}, rules.descriptor()), Outcome::Finished)
            << tool.error();
        EXPECT_EQ(tool.exitCode() == 0, c.allowed) << tool.exitCode();
    }
    EXPECT_TRUE(QFile::exists(output + "/made"));
    EXPECT_FALSE(QFile::exists(elsewhere + "/made"));

    // Rules that name what does not exist are not made.
    Platform::Confine::ExecRules missing;
    missing.allowRead((folder + "/missing").toStdString());
    EXPECT_FALSE(missing.prepare(error));
    EXPECT_NE(error.find("missing"), std::string::npos) << error;
}
