#pragma once

#include <string>

#include "crypto/CRLDownloader.h"

// Fetches the CRL that an "ldap://host[:port]/baseDN[?attributes?scope]" URL names: an
// anonymous search for "certificateRevocationList" below the base DN (scope "base", "one"
// or "sub"; base-object otherwise), bounded by the LDAP time limit of the download settings.
// The first entry's attribute must hold exactly one value; a PEM value is decoded to DER.
// On success result.crl is a new vector with the CRL and result.message the URL.
// timeoutMs, when positive, bounds the look-up further.
bool DownloadLDAPCRL(const std::string& url, Crypto::CRLDownloadResult& result, long timeoutMs = 0);
