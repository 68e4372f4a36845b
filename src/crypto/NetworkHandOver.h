#pragma once

#include <string>

// A program that may not reach the network itself (the XML process) has its caller download for
// it: while a fetch is set, a URL stream's GET of an "http", "https" or "ftp" URL and an LDAP CRL
// look-up take their content from it instead of connecting. The caller holds the download to the
// limits it would have had here.
namespace NetworkHandOver {

// The content url names (an LDAP look-up's: the CRL, DER); false with the reason.
using Fetch = bool (*)(const std::string& url, std::string& content, std::string& reason);

// Null connects here again.
void setFetch(Fetch fetch);
Fetch fetch();

// The CRL a revocation check downloads (HTTP or LDAP; DER, a PEM one decoded), within
// milliseconds: the caller also keeps it in the user's CA store. Null: downloaded and kept here.
using CrlFetch = bool (*)(const std::string& url, long milliseconds, std::string& der, std::string& reason);
void setCrlFetch(CrlFetch fetch);
CrlFetch crlFetch();

}  // namespace NetworkHandOver
