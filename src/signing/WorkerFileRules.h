#pragma once

#include "platform/confine/Confine.h"

// What a process of ours that verifies documents from outside reads besides the system's folders,
// under the file rules it works in (the PDF and the XML process): its own libraries, its settings,
// the certificate stores of the user and the machine (with the CRLs they hold), a trust bundle put
// in place of the system's, its own status; and the user's CA store, where a CRL a revocation
// look-up downloads is kept, to write.
class WorkerFileRules {
public:
    static void allowStoresAndSettings(Platform::Confine::ExecRules& rules);
};
