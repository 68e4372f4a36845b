#pragma once

#include <string>

// Holds this process to the places every document's work reads from, once they are loaded: the
// system's folders (libraries, OpenSSL's configuration, fonts), its own libraries, its settings,
// the certificate stores of the user and the machine, and NSS's database, started now. What one
// document names besides (the document by its path, a file a reference reads) it no longer opens:
// its parent reads it, under the request's rules, and hands the content over (ParentQuestions).
// An open past these rules fails (EACCES); a file the parent will not read ends the document with
// the parent's reason, which names the path.
//
// Revocation look-ups (CRLs over HTTP and LDAP, from the hosts a certificate names) and the
// references a deployment lets a verification read over HTTP still reach the network from here,
// as in the PDF process: the network is not part of these rules.
class XmlWorkerConfinement {
public:
    // Loads what every document's work needs and holds the process to the rules; false with
    // error when the system refused, and then no document may be worked on.
    static bool enter(std::string& error);
};
