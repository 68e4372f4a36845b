#pragma once

#include <string>
#include <vector>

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

// The CRL a revocation check downloads (HTTP or LDAP; DER, a PEM one decoded) from a distribution
// point of a certificate of chain (DER, the end certificate first, then its issuers), within
// milliseconds: the caller downloads only for a chain that verifies to a root it trusts, takes
// the CRL only when the issuer's key signed it, and keeps it. Null: downloaded and kept here.
// keeper: where the caller keeps it, for the store the chain was verified from.
enum class CrlKeeper { CaStore = 1, NssDatabase = 3 };
using CrlFetch = bool (*)(const std::string& url, const std::vector<std::string>& chain, CrlKeeper keeper,
                          long milliseconds, std::string& der, std::string& reason);
void setCrlFetch(CrlFetch fetch);
CrlFetch crlFetch();

}  // namespace NetworkHandOver
