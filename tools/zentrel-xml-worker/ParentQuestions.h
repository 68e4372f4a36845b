#pragma once

#include <string>

#include "signing/XmlWorkerMessages.h"

// The questions this process asks its parent while it works on a document, which keeps the
// private keys, asks the user, and opens the files and downloads the URLs a request names: the
// answerers of the decryption's key look-up and certificate choice, and of those hand-overs, are
// installed here. A question the
// parent refused leaves its reason for the document's answer.
class ParentQuestions {
public:
    // Makes the parent the keeper of private keys, the one who names the NSS certificates that
    // have them, and the chooser of certificates.
    static void install();
    // Makes the parent the opener of every file and the downloader of every URL a document's work
    // names (Confine::setHandOver, NetworkHandOver): for a process that may not open or connect
    // to them itself.
    static void installHandOver();

    // The parent's reply; false when the channel ended or the parent did not do what was asked.
    static bool ask(const XmlWorkerQuestion& question, XmlWorkerReply& reply);

    // The reason of the first question the parent refused since the last call, then forgotten.
    static std::string takeRefusal();

    // Forgets the keys the parent named for the last document: they are its only (the parent
    // lets them go when the document is answered); and the certificates it named as having keys.
    static void forgetKeys();
};
