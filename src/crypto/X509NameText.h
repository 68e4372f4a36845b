#pragma once

#include <openssl/x509.h>

#include <string>

// Text forms of X.509 names as the certificate-store platform shows them.

// X.500 string: RDNs in encoded order joined by ", ", the attributes of a multi-valued RDN
// by " + ", short names for the common attributes (CN, L, O, OU, E, C, S, STREET, T, G, I,
// SN, DC, SERIALNUMBER, ...), "OID.<oid>" for others; a value with a separator, quote,
// leading or trailing blank is put in double quotes (inner quotes doubled).
std::string x500NameText(const X509_NAME* name);

// The simple display name of a certificate: the subject's CN, else OU, else O, else
// e-mail address, else the first e-mail name of the subject alternative names, else the
// first attribute of the subject.
std::string simpleDisplayName(X509* cert);
