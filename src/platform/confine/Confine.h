#pragma once

#include <string>
#include <vector>

// Keeping a program that reads data from outside to what it was handed. Two forms:
//
// - A program of our own confines itself once it has started and loaded what it needs
//   (libraries, plug-ins, fonts): from then on no thread of it opens a file, makes or connects a
//   socket, or runs another program. It works on the descriptors it already holds. An attempt
//   fails with EACCES and is noted, so that the work that made it can be refused with a clear
//   reason rather than finish without what it asked for.
//
// - A program started by its argument list (an outside tool) is held, from before it starts, to
//   reading the system's folders and the files named for it, and to writing only in the folders
//   named for it; it makes no network connection. The rules are made in the parent and applied
//   in the child between fork and exec (applyBeforeExec).
namespace Platform {
namespace Confine {

// Confines this process, every thread of it, from now on (see above); for good. False with
// error when the kernel refused; the caller then must not go on to read outside data.
bool closeOutside(std::string& error);

// Whether closeOutside() has confined this process.
bool isConfined();

// Holds this process, every thread of it, from now on and for good, to the sockets it already
// holds (a helper's channel to its caller), for a program of ours that reads the files its rules
// name (holdToRules) but must reach nothing else: it makes no socket of any family (nor a pair),
// connects, binds, listens and accepts nowhere, sends to no address, runs no program, and reaches
// into no other process (ptrace, process_vm_readv and _writev, pidfd_getfd) nor through the
// kernel's I/O rings, whose operations would make such calls past the filter. An attempt fails
// with EACCES, not a signal: a library that looks at its first use for a name service's socket or
// a helper program hears a plain refusal. False with error when the kernel refused.
bool closeSocketsAndPrograms(std::string& error);

// Makes one call that closeSocketsAndPrograms() closes, as code a parser bug ran would make it,
// to show what this process may do: "udp" sends a datagram to the loopback port target, "unix"
// connects to the socket file target, "netlink" makes a routing socket, "run" has the shell run
// "exit 7", "memfd" runs a copy of /bin/true from memory. True when the call did what it asked;
// outcome says what came of it ("refused: " and why, where it did not).
bool tryCall(const std::string& call, const std::string& target, std::string& outcome);

// What was refused since the last call: how many attempts, and what the first one named (the
// path of an open, or the call's name). Opens in the system's own folders (libraries, fonts,
// configuration) are refused too but not counted: a library looking there at its first use
// names nothing from outside.
struct Refusals {
    unsigned count = 0;
    std::string first;
};
Refusals takeRefusals();

// Rules for a program started by argument list. Made before the fork; the descriptor they hold
// is closed when they go.
class ExecRules {
public:
    ExecRules() = default;
    ExecRules(const ExecRules&) = delete;
    ExecRules& operator=(const ExecRules&) = delete;
    ~ExecRules();

    // What the program may read besides the system's folders: a file or a folder's tree.
    void allowRead(const std::string& path) { readable.push_back(path); }
    // A folder whose tree the program may list, without reading a file in it that allowRead
    // does not name: a store whose certificates are read while the keys beside them stay closed.
    void allowList(const std::string& folder) { listable.push_back(folder); }
    // A program that may be run and read (the program started, a script it runs).
    void allowRun(const std::string& path) { runnable.push_back(path); }
    // A folder whose tree the program may create, write and remove regular files in.
    void allowWrite(const std::string& folder) { writable.push_back(folder); }
    // Leaves TCP connections (and binding) open to the program: for a program whose work needs
    // the network, held to the files above all the same.
    void allowNetwork() { network = true; }
    // No file may be run, the system's folders' neither: for a program of ours that holds itself
    // to the rules (holdToRules) and starts no other. What it loads it only reads.
    void runNothing() { running = false; }

    // Makes the rules; false with error when a path cannot be opened or the kernel has no such
    // rules (then nothing may be started under them).
    bool prepare(std::string& error);

    // The prepared rules, for applyBeforeExec; -1 before prepare().
    int descriptor() const { return rules; }

private:
    std::vector<std::string> readable;
    std::vector<std::string> listable;
    std::vector<std::string> runnable;
    std::vector<std::string> writable;
    bool network = false;
    bool running = true;
    int rules = -1;
};

// The folders, outside the system's, of the shared libraries this process has loaded: what a
// program of ours built with the same libraries reads at its start.
std::vector<std::string> ownLibraryFolders();

// Whether the kernel offers the rules ExecRules makes.
bool execRulesAvailable();

// Whether those rules also hold TCP (older kernels hold files only).
bool execRulesHoldNetwork();

// Holds this process to rules as ExecRules makes them, from now on and for good: the calling
// thread and every thread or program it starts later (threads started before keep their rights,
// so a program calls this before it starts any). For a program of ours that, once it has loaded
// what every piece of its work needs, reads only the places the rules name; what a piece of work
// names besides comes from its caller (setHandOver). False with error when the kernel refused.
bool holdToRules(ExecRules& rules, std::string& error);

// A file that a request names, opened for reading by whoever may read it (the program's caller,
// which checks what the request may read): its descriptor, at the file's start, which the
// receiver owns; -1 with the reason (which names the path).
using HandOver = int (*)(const std::string& path, std::string& reason);

// From now on, a file a request names (Platform::Files::RegularFile) is obtained through
// handOver instead of being opened here; null opens it here again.
void setHandOver(HandOver handOver);
bool handsOver();

// The file path names as handOver gives it: the descriptor it got (read as the file itself is,
// in pieces, never copied whole); -1 with the reason.
int openHandedOver(const std::string& path, std::string& reason);

// In a child between fork and exec: holds it to the rules of descriptor for good. Only system
// calls, nothing that allocates or locks. False (errno set) when the kernel refused.
bool applyBeforeExec(int descriptor);

}  // namespace Confine
}  // namespace Platform
