#pragma once

#include <xercesc/util/XercesDefs.hpp>

// The algorithm URIs of xml-security-c for the numbers the engine works with.

// Digest methods by hash type (1 SHA-1, 2 MD5, 3 SHA-224, 4 SHA-256, 5 SHA-384, 6 SHA-512);
// SHA-1 for any other number.
const XMLCh* digestMethodUri(int hashType);
