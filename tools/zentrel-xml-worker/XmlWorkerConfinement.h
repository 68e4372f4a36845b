#pragma once

#include <string>

// Holds this process to the places every document's work reads from, once they are loaded: the
// system's folders (libraries, OpenSSL's configuration, fonts), its own libraries, the certificate
// stores of the user and the machine, and NSS's database, started now (where it is there: a
// verification never makes it); never the settings file, whose values it reads come with each
// request (WorkerSettings). By a system-call filter it keeps to the socket it was started with: it
// makes no socket of any family, connects and sends nowhere, and runs no program. What one
// document names besides (the document by its path, a file a reference reads, a CRL or a document
// to download) it no longer opens or connects to: its parent reads or downloads it, under the
// request's rules, and hands the content over (ParentQuestions). An open, a socket or a program
// past these rules fails (EACCES); a file the parent will not read ends the document with the
// parent's reason, which names the path.
class XmlWorkerConfinement {
public:
    // Loads what every document's work needs and holds the process to the rules; false with
    // error when the system refused, and then no document may be worked on.
    static bool enter(std::string& error);
};
