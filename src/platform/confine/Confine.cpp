#include "platform/confine/Confine.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <link.h>
#include <linux/netlink.h>
#include <netinet/in.h>
#include <seccomp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/confine/FileDescriptor.h"

namespace Platform {
namespace Confine {

namespace {

// The calls a confined program may no longer make: every way to open a file by its name, to
// reach another process or host through a socket, and to run another program (which would
// open one). Calls the C library of this system does not know are left out.
const char* const closedCalls[] = {"open",   "openat",  "openat2", "creat",  "open_by_handle_at",
                                   "socket", "connect", "bind",    "execve", "execveat",
                                   "mknod",  "mknodat"};

// The calls a program kept to its channel may no longer make (closeSocketsAndPrograms): new
// sockets, what only a socket of its own would do, running a program, and reaching into another
// process. The kernel's I/O rings are closed with them: their operations (sockets, connections)
// are not system calls and would pass the filter.
const char* const socketAndProgramCalls[] = {
    "socket",           "socketpair",        "connect",     "bind",           "listen",         "accept",
    "accept4",          "sendmsg",           "sendmmsg",    "execve",         "execveat",       "ptrace",
    "process_vm_readv", "process_vm_writev", "pidfd_getfd", "io_uring_setup", "io_uring_enter", "io_uring_register"};
// sendto is closed only where it names an address (its fifth argument): send() on the channel
// is a sendto without one.
constexpr unsigned sendtoAddressArgument = 4;

std::atomic<bool> confined{false};
std::atomic<HandOver> handOverFunction{nullptr};
std::atomic<unsigned> refusedCount{0};
// What the first refused call since the last takeRefusals() named; written in the signal
// handler by the one call that found the count at zero.
constexpr std::size_t firstCapacity = 512;
char firstRefused[firstCapacity];
std::atomic<bool> firstWritten{false};

// The system's own folders: what a library opens there at its first use (a font a text asks
// for, its configuration, the kernel's settings the allocator reads) is refused as well, but names nothing from outside
// and is not counted.
const char* const systemPrefixes[] = {"/usr/", "/etc/", "/var/cache/fontconfig/", "/sys/devices/system/cpu/",
                                      "/proc/sys/"};

bool startsWith(const char* text, const char* prefix)
{
    for (; *prefix != '\0'; ++text, ++prefix)
        if (*text != *prefix)
            return false;
    return true;
}

bool isSystemPath(const char* path)
{
    if (path == nullptr)
        return false;
    // A path that climbs back out names whatever it reaches.
    for (const char* at = path; *at != '\0'; ++at)
        if (at[0] == '.' && at[1] == '.')
            return false;
    for (const char* prefix : systemPrefixes)
        if (startsWith(path, prefix))
            return true;
    return false;
}

void copyBounded(const char* text)
{
    std::size_t i = 0;
    for (; text != nullptr && text[i] != '\0' && i + 1 < firstCapacity; ++i)
        firstRefused[i] = text[i];
    firstRefused[i] = '\0';
}

// Where the kernel stops a refused call, the registers say which call it was and what it named;
// the call is made to return EACCES. Only on processors whose registers this knows.
#if defined(__x86_64__) || defined(__aarch64__)
constexpr bool trapsRefusals = true;

void onRefusedCall(int, siginfo_t* info, void* context)
{
    auto* machine = static_cast<ucontext_t*>(context);
#if defined(__x86_64__)
    greg_t* registers = machine->uc_mcontext.gregs;
    const long arguments[] = {long(registers[REG_RDI]), long(registers[REG_RSI])};
#else
    unsigned long long* registers = machine->uc_mcontext.regs;
    const long arguments[] = {long(registers[0]), long(registers[1])};
#endif
    const long call = info->si_syscall;
    const char* named = nullptr;
#ifdef SYS_open
    if (call == SYS_open)
        named = reinterpret_cast<const char*>(arguments[0]);
#endif
#ifdef SYS_creat
    if (call == SYS_creat)
        named = reinterpret_cast<const char*>(arguments[0]);
#endif
    if (call == SYS_openat || call == SYS_openat2)
        named = reinterpret_cast<const char*>(arguments[1]);
    if (call == SYS_execve)
        named = reinterpret_cast<const char*>(arguments[0]);
    if (call != SYS_execve && isSystemPath(named)) {
        // Refused all the same, but not counted.
    } else if (refusedCount.fetch_add(1) == 0 && !firstWritten.load()) {
        if (named != nullptr)
            copyBounded(named);
        else
            copyBounded(call == SYS_socket || call == SYS_connect || call == SYS_bind ? "a socket" : "a file");
        firstWritten = true;
    }
#if defined(__x86_64__)
    registers[REG_RAX] = -EACCES;
#else
    registers[0] = static_cast<unsigned long long>(-EACCES);
#endif
}
#else
constexpr bool trapsRefusals = false;
#endif

// Landlock, as the kernel's interface has it; the system's header may predate the parts used.
constexpr long rulesetVersionFlag = 1;  // LANDLOCK_CREATE_RULESET_VERSION
constexpr int rulePathBeneath = 1;      // LANDLOCK_RULE_PATH_BENEATH

constexpr std::uint64_t fsExecute = 1ull << 0;
constexpr std::uint64_t fsWriteFile = 1ull << 1;
constexpr std::uint64_t fsReadFile = 1ull << 2;
constexpr std::uint64_t fsReadDir = 1ull << 3;
constexpr std::uint64_t fsRemoveFile = 1ull << 5;
constexpr std::uint64_t fsMakeReg = 1ull << 8;
constexpr std::uint64_t fsTruncate = 1ull << 14;
// Every file-system right of each version: 1 knows 13, 2 adds linking across folders, 3
// truncation, 5 device controls.
constexpr std::uint64_t fsRightsOfVersion1 = (1ull << 13) - 1;
constexpr std::uint64_t fsRightsOfVersion2 = (1ull << 14) - 1;
constexpr std::uint64_t fsRightsOfVersion3 = (1ull << 15) - 1;
constexpr std::uint64_t fsRightsOfVersion5 = (1ull << 16) - 1;
// Version 4 adds TCP bind and connect; version 6 scopes abstract sockets and signals.
constexpr std::uint64_t netBindAndConnect = 3;
// The first version of the rules that holds TCP.
constexpr long networkRulesVersion = 4;
constexpr std::uint64_t scopeSocketsAndSignals = 3;
constexpr std::uint64_t fileOnlyRights = fsExecute | fsWriteFile | fsReadFile | fsTruncate;

struct RulesetAttributes {
    std::uint64_t handledFs;
    std::uint64_t handledNet;
    std::uint64_t scoped;
};

struct __attribute__((packed)) PathBeneath {
    std::uint64_t allowed;
    std::int32_t parent;
};

// The folders a program started by argument list reads its own parts from: itself, its
// libraries, the system's configuration and fonts.
const char* const systemFolders[] = {"/usr", "/bin", "/lib", "/lib64", "/etc", "/var/cache/fontconfig"};

long landlockVersion()
{
#ifdef SYS_landlock_create_ruleset
    return ::syscall(SYS_landlock_create_ruleset, nullptr, 0, rulesetVersionFlag);
#else
    return -1;
#endif
}

}  // namespace

bool closeOutside(std::string& error)
{
    if (confined)
        return true;
    // The C library looks for the texts of its error messages at their first use: looked for
    // now, a later message is not a refused open.
    (void)std::strerror(EACCES);
    if (trapsRefusals) {
#if defined(__x86_64__) || defined(__aarch64__)
        struct sigaction handler {};
        handler.sa_sigaction = onRefusedCall;
        handler.sa_flags = SA_SIGINFO | SA_RESTART;
        ::sigemptyset(&handler.sa_mask);
        if (::sigaction(SIGSYS, &handler, nullptr) != 0) {
            error = std::string("no handler for refused calls: ") + std::strerror(errno);
            return false;
        }
#endif
    }
    scmp_filter_ctx filter = ::seccomp_init(SCMP_ACT_ALLOW);
    if (filter == nullptr) {
        error = "no system-call filter could be made";
        return false;
    }
    // Every thread, the ones the libraries started as well; no program run later gains rights.
    int failed = ::seccomp_attr_set(filter, SCMP_FLTATR_CTL_TSYNC, 1);
    const std::uint32_t action = trapsRefusals ? SCMP_ACT_TRAP : SCMP_ACT_ERRNO(EACCES);
    for (const char* name : closedCalls) {
        const int number = ::seccomp_syscall_resolve_name(name);
        if (failed == 0 && number != __NR_SCMP_ERROR)
            failed = ::seccomp_rule_add(filter, action, number, 0);
    }
    if (failed == 0)
        failed = ::seccomp_load(filter);
    ::seccomp_release(filter);
    if (failed != 0) {
        error = std::string("the system-call filter was refused: ") + std::strerror(-failed);
        return false;
    }
    confined = true;
    return true;
}

bool isConfined()
{
    return confined;
}

bool closeSocketsAndPrograms(std::string& error)
{
    scmp_filter_ctx filter = ::seccomp_init(SCMP_ACT_ALLOW);
    if (filter == nullptr) {
        error = "no system-call filter could be made";
        return false;
    }
    // Every thread, the ones the libraries started as well.
    int failed = ::seccomp_attr_set(filter, SCMP_FLTATR_CTL_TSYNC, 1);
    const std::uint32_t refused = SCMP_ACT_ERRNO(EACCES);
    for (const char* name : socketAndProgramCalls) {
        const int number = ::seccomp_syscall_resolve_name(name);
        if (failed == 0 && number != __NR_SCMP_ERROR)
            failed = ::seccomp_rule_add(filter, refused, number, 0);
    }
    const int sendto = ::seccomp_syscall_resolve_name("sendto");
    if (failed == 0 && sendto != __NR_SCMP_ERROR)
        failed = ::seccomp_rule_add(filter, refused, sendto, 1, SCMP_CMP(sendtoAddressArgument, SCMP_CMP_NE, 0));
    if (failed == 0)
        failed = ::seccomp_load(filter);
    ::seccomp_release(filter);
    if (failed != 0) {
        error = std::string("the system-call filter was refused: ") + std::strerror(-failed);
        return false;
    }
    return true;
}

namespace {

constexpr int probeExitCode = 7;
constexpr int notRunExitCode = 126;
const char* const trueProgram = "/bin/true";

std::string refusal(const char* what)
{
    return std::string("refused: ") + what + ": " + std::strerror(errno);
}

bool sendDatagram(const std::string& port, std::string& outcome)
{
    const FileDescriptor socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (socket.get() < 0) {
        outcome = refusal("socket");
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(std::atoi(port.c_str())));
    const char datagram[] = "probe";
    if (::sendto(socket.get(), datagram, sizeof datagram - 1, 0, reinterpret_cast<sockaddr*>(&address),
                 sizeof address) < 0) {
        outcome = refusal("sendto");
        return false;
    }
    outcome = "sent";
    return true;
}

bool connectToFile(const std::string& path, std::string& outcome)
{
    const FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socket.get() < 0) {
        outcome = refusal("socket");
        return false;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        outcome = "refused: the path is too long for a socket address";
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        outcome = refusal("connect");
        return false;
    }
    outcome = "connected";
    return true;
}

bool routingSocket(std::string& outcome)
{
    const FileDescriptor socket(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (socket.get() < 0) {
        outcome = refusal("socket");
        return false;
    }
    outcome = "made";
    return true;
}

bool runShell(std::string& outcome)
{
    const int status = std::system("exit 7");
    if (status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == probeExitCode) {
        outcome = "ran";
        return true;
    }
    outcome = "refused: the shell did not run (status " + std::to_string(status) + ")";
    return false;
}

// A program's bytes copied into memory and run from there, as code brought in by a document would be.
bool runFromMemory(std::string& outcome)
{
    const FileDescriptor program(::open(trueProgram, O_RDONLY | O_CLOEXEC));
    const FileDescriptor memory(static_cast<int>(::syscall(SYS_memfd_create, "probe", 0u)));
    if (program.get() < 0 || memory.get() < 0) {
        outcome = refusal(program.get() < 0 ? trueProgram : "memfd_create");
        return false;
    }
    char block[1 << 16];
    ssize_t got = 0;
    while ((got = ::read(program.get(), block, sizeof block)) > 0)
        if (::write(memory.get(), block, std::size_t(got)) != got) {
            outcome = refusal("write");
            return false;
        }
    const pid_t child = ::fork();
    if (child < 0) {
        outcome = refusal("fork");
        return false;
    }
    if (child == 0) {
        char name[] = "true";
        char* const argv[] = {name, nullptr};
        char* const envp[] = {nullptr};
        ::syscall(SYS_execveat, memory.get(), "", argv, envp, AT_EMPTY_PATH);
        ::_exit(errno == EACCES ? notRunExitCode : notRunExitCode + 1);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        outcome = "ran";
        return true;
    }
    outcome = "refused: the program did not run (status " + std::to_string(status) + ")";
    return false;
}

}  // namespace

bool tryCall(const std::string& call, const std::string& target, std::string& outcome)
{
    if (call == "udp")
        return sendDatagram(target, outcome);
    if (call == "unix")
        return connectToFile(target, outcome);
    if (call == "netlink")
        return routingSocket(outcome);
    if (call == "run")
        return runShell(outcome);
    if (call == "memfd")
        return runFromMemory(outcome);
    outcome = "no call named " + call;
    return false;
}

Refusals takeRefusals()
{
    Refusals refusals;
    refusals.count = refusedCount.exchange(0);
    if (refusals.count != 0 && firstWritten)
        refusals.first = firstRefused;
    firstWritten = false;
    return refusals;
}

ExecRules::~ExecRules()
{
    if (rules >= 0)
        ::close(rules);
}

bool execRulesAvailable()
{
    return landlockVersion() >= 1;
}

bool execRulesHoldNetwork()
{
    return landlockVersion() >= networkRulesVersion;
}

bool ExecRules::prepare(std::string& error)
{
#ifdef SYS_landlock_create_ruleset
    const long version = landlockVersion();
    if (version < 1) {
        error = "the kernel holds no program to file rules (Landlock)";
        return false;
    }
    RulesetAttributes attributes{};
    attributes.handledFs = version >= 5   ? fsRightsOfVersion5
                           : version >= 3 ? fsRightsOfVersion3
                           : version >= 2 ? fsRightsOfVersion2
                                          : fsRightsOfVersion1;
    std::size_t size = sizeof attributes.handledFs;
    if (version >= networkRulesVersion) {
        attributes.handledNet = network ? 0 : netBindAndConnect;
        size = offsetof(RulesetAttributes, scoped);
    }
    if (version >= 6) {
        attributes.scoped = scopeSocketsAndSignals;
        size = sizeof attributes;
    }
    const int made = static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attributes, size, 0));
    if (made < 0) {
        error = std::string("no file rules: ") + std::strerror(errno);
        return false;
    }
    if (rules >= 0)
        ::close(rules);
    rules = made;

    const std::uint64_t reading = fsReadFile | fsReadDir;
    const std::uint64_t writing =
        (reading | fsWriteFile | fsMakeReg | fsRemoveFile | fsTruncate) & attributes.handledFs;
    const auto allow = [&](const std::string& path, std::uint64_t rights, bool required) {
        const int place = ::open(path.c_str(), O_PATH | O_CLOEXEC);
        if (place < 0) {
            if (required)
                error = path + ": " + std::strerror(errno);
            return !required;
        }
        struct stat status {};
        if (::fstat(place, &status) == 0 && !S_ISDIR(status.st_mode))
            rights &= fileOnlyRights;
        PathBeneath rule{rights, place};
        const long added = ::syscall(SYS_landlock_add_rule, rules, rulePathBeneath, &rule, 0);
        const int addError = errno;
        ::close(place);
        if (added != 0) {
            error = path + ": " + std::strerror(addError);
            return false;
        }
        return true;
    };
    const std::uint64_t runningRights = running ? fsExecute : 0;
    for (const char* folder : systemFolders)
        if (!allow(folder, reading | runningRights, false))
            return false;
    for (const std::string& path : readable)
        if (!allow(path, reading, true))
            return false;
    for (const std::string& folder : listable)
        if (!allow(folder, fsReadDir, true))
            return false;
    for (const std::string& path : runnable)
        if (!allow(path, reading | runningRights, true))
            return false;
    for (const std::string& folder : writable)
        if (!allow(folder, writing, true))
            return false;
    return true;
#else
    error = "the kernel holds no program to file rules (Landlock)";
    return false;
#endif
}

std::vector<std::string> ownLibraryFolders()
{
    std::vector<std::string> folders;
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            auto* found = static_cast<std::vector<std::string>*>(data);
            const char* name = info->dlpi_name;
            if (name == nullptr || name[0] != '/')
                return 0;
            std::string folder(name);
            folder.erase(folder.rfind('/'));
            bool system = false;
            for (const char* root : systemFolders)
                system = system || folder == root || startsWith(folder.c_str(), (std::string(root) + "/").c_str());
            bool known = false;
            for (const std::string& seen : *found)
                known = known || seen == folder;
            if (!system && !known && !folder.empty())
                found->push_back(folder);
            return 0;
        },
        &folders);
    return folders;
}

bool holdToRules(ExecRules& rules, std::string& error)
{
    if (!rules.prepare(error))
        return false;
    if (!applyBeforeExec(rules.descriptor())) {
        error = std::string("the file rules were refused: ") + std::strerror(errno);
        return false;
    }
    return true;
}

void setHandOver(HandOver handOver)
{
    handOverFunction = handOver;
}

bool handsOver()
{
    return handOverFunction.load() != nullptr;
}

int openHandedOver(const std::string& path, std::string& reason)
{
    const HandOver handOver = handOverFunction;
    if (handOver == nullptr) {
        reason = path + ": nothing hands files over";
        return -1;
    }
    return handOver(path, reason);
}

bool applyBeforeExec(int descriptor)
{
#ifdef SYS_landlock_restrict_self
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return false;
    return ::syscall(SYS_landlock_restrict_self, descriptor, 0) == 0;
#else
    (void)descriptor;
    errno = ENOSYS;
    return false;
#endif
}

}  // namespace Confine
}  // namespace Platform
