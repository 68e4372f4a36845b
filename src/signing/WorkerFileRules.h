#pragma once

#include <string>

#include "platform/confine/Confine.h"

// What a process of ours that verifies documents from outside reads besides the system's folders,
// under the file rules it works in (the PDF and the XML process): its own libraries, the
// certificates and CRLs of the user's and the machine's certificate stores, and a trust bundle put
// in place of the system's. Never the program's settings file, which holds passwords (its parent
// hands it the settings it reads: WorkerSettings), never a private key file kept beside a
// certificate (the keys stay with the program that started it), nothing of /proc (its own status
// it opens before its rules), nothing to write (a CRL a revocation check downloads is kept by the
// program that downloads it for the process), and nothing to run.
class WorkerFileRules {
public:
    static void allowStores(Platform::Confine::ExecRules& rules);

    // What the rules above name in the certificate stores, as a text that changes when a store's
    // file is added, removed or replaced: a process whose rules were made for another state cannot
    // read what came since, and is started again.
    static std::string filesState();

    // For a process held to its rules, to show them: reads path, or downloads URL over the
    // program's own HTTP client (none handed over), and prints "read WHAT" or "refused WHAT: WHY".
    // 1 when it was read, 0 when it was refused.
    static int tryRead(const std::string& pathOrUrl);

    // The same for a call its system-call filter closes (Platform::Confine::tryCall: "udp" PORT,
    // "unix" PATH, "netlink", "run", "memfd"), or "settings": the passwords of the settings in
    // force (the token's and the proxy's) as this process reads them. Prints "CALL: OUTCOME"; 1
    // when the call did what it asked (a password read is one that is set), 0 when not.
    static int tryCall(const std::string& call, const std::string& target);
};
