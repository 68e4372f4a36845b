#pragma once

#include <string>

// Limits and hosts of the URL streams and CRL downloads, read once from the INI file:
//   group "download": "timeout" (ms, whole transfer, default 60000),
//                     "maxSize" (bytes per response, default 104857600);
//   group "crl":      "ldapTimeout" (ms, whole LDAP look-up, default 30000),
//                     "revocationTimeout" (ms a revocation check spends downloading the CRLs
//                     of a certificate's distribution points, default 15000),
//                     "acvexLdapHost" (the LDAP host whose CRL distribution points of the
//                     "ACVEX" authority are passed over; empty, the default, passes none).
// Values that are not positive fall back to the defaults.
struct DownloadSettings {
    long timeoutMs = 60000;
    long long maxBytes = 104857600;
    long ldapTimeoutMs = 30000;
    long revocationTimeoutMs = 15000;
    std::string acvexLdapHost;
};

// The settings in force (read from the INI file at the first call).
DownloadSettings downloadSettings();

// Replaces the settings in force for the rest of the process.
void setDownloadSettings(const DownloadSettings& settings);
