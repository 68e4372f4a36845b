#pragma once

#include <string>

#include "signing/XmlWorkerMessages.h"

// The questions this process asks its parent while it works on a document, which keeps the
// private keys, asks the user and reads the files a request names: the answerers of the
// decryption's key look-up and certificate choice, and of the files' hand-over, are installed here. A question the
// parent refused leaves its reason for the document's answer.
class ParentQuestions {
public:
    // Makes the parent the keeper of private keys and the chooser of certificates.
    static void install();
    // Makes the parent the reader of every file a document's work names (Confine::setHandOver):
    // for a process that may not open them itself.
    static void installFileHandOver();

    // The parent's reply; false when the channel ended or the parent did not do what was asked.
    static bool ask(const XmlWorkerQuestion& question, XmlWorkerReply& reply);

    // The reason of the first question the parent refused since the last call, then forgotten.
    static std::string takeRefusal();
};
