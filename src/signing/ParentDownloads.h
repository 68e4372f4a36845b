#pragma once

#include <string>

#include "signing/XmlWorkerMessages.h"

// In a process that makes no network connection (the PDF and the XML process): every download
// its work makes, a CRL a revocation check fetches among them, is asked of the program that
// started it (a Download or DownloadCrl question on its channel), which downloads it under its
// own limits (WorkerDownloads) and keeps a CRL in the user's CA store.
class ParentDownloads {
public:
    // Sets NetworkHandOver's fetches to ask the parent.
    static void install();

    // Asks the parent a question whose reply is content (a download); false with the reason it
    // gave, or why there was no reply.
    static bool ask(const XmlWorkerQuestion& question, std::string& content, std::string& reason);
    // Asks the parent a question whose reply is a file it opened for the process (ReadFile): its
    // descriptor, which the caller owns; -1 with the reason it gave, or why there was none.
    static int askForFile(const XmlWorkerQuestion& question, std::string& reason);
};
