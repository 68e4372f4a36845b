#pragma once

#include <string>

#include "crypto/CRLDownloader.h"

// Fetches the CRL that an "ldap://host[:port]/baseDN[?attributes?scope]" URL names: an
// anonymous search for "certificateRevocationList" below the base DN (scope "base", "one"
// or "sub"; base-object otherwise), bounded by the LDAP time limit of the download settings
// and by their largest download (maxBytes), as an HTTP download is; a stop of the program ends
// it at once. The first entry's attribute must hold exactly one value; a PEM value is decoded
// to DER. On success result.crl is a new vector with the CRL and result.message the URL.
// timeoutMs, when positive, bounds the look-up further. failure, when given, is set to why it
// failed.
bool DownloadLDAPCRL(const std::string& url, Crypto::CRLDownloadResult& result, long timeoutMs = 0,
                     std::string* failure = nullptr);
