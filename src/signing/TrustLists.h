#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Whom the signing library trusts without asking the user: the time-stamping hosts that the
// RFC 3161 client may contact, and the certificates that may authorise signing by
// precalculated hash. Both are the deployment's configuration (INI group "signing"):
//   allowedTsaHosts         comma-separated host names;
//   signByHashCertificates  comma-separated paths of PEM or DER certificate files
//                           (relative paths are relative to the program folder);
//   signByHashCheckCrl      true: an authorising server's certificate must also pass a
//                           revocation check (default false).
// Empty by default: nothing is trusted until the deployment names it. The library fills
// both lists once while it is constructed; they are only read afterwards.

// One certificate that may authorise signing by precalculated hash.
struct TrustedSignByHashCertificate {
    std::string subjectDN;  // "CN=..., O=..., C=..."
    std::string issuerDN;
    std::vector<unsigned char> der;
};

// Inserts the configured host names into the allowed time-stamping hosts.
void loadDefaultTsaHosts();

// Adds one host name (exact, case-sensitive text); safe on any thread.
void addAllowedTsaHost(const std::string& host);

// True when host is one of the allowed time-stamping hosts (exact, case-sensitive).
bool isAllowedTsaHost(const std::string& host);

// Appends the configured sign-by-hash certificates, in the order the setting lists them,
// and reads whether their servers' certificates are checked for revocation. A file that
// cannot be read or holds no certificate is logged and left out.
void loadTrustedSignByHashCertificates();

// True when the deployment asks for the revocation check of authorising servers.
bool signByHashCheckCrl();

// The certificate that proves downloaded web files to come from the maker (INI
// "signing/dataSignatureCertificate", a PEM or DER file, relative paths from the program
// folder): its DER bytes, the first certificate of the file. Empty when the setting is
// empty or the file holds no certificate (logged).
std::vector<unsigned char> configuredDataSignatureCertificate();

// The trusted sign-by-hash certificates.
const std::vector<TrustedSignByHashCertificate>& trustedSignByHashCertificates();

// Where a document under verification may make the verifier read the data of its references
// (INI "signing/allowedReferenceSources": comma-separated local folders, written as absolute
// paths, and host names). Empty by default: only the document's own content is read. Loaded
// again, the setting's entries replace those loaded before; the ones added stay.
void loadAllowedReferenceSources();
// Adds one folder or host name; safe on any thread.
void addAllowedReferenceSource(const std::string& source);
// A copy of the folders and host names.
std::vector<std::string> allowedReferenceSources();

// The largest document, in bytes, that XML verification reads (INI
// "signing/maxVerifiedDocumentSize", default 64 MiB); 0 or less: no limit.
std::int64_t maxVerifiedDocumentSize();
