#pragma once

#include <functional>
#include <string>
#include <vector>
#include <xercesc/util/XercesDefs.hpp>

#include "xmlsig/DocumentCanonicalizer.h"

class DSIGTransformC14n;

// The digest of a reference over canonical bytes our canonicalizer writes, hashed as they are
// written, for the references whose canonical form it makes byte for byte: those to the
// document or to an element of it, whose comments the signature library leaves out whatever
// the canonicalization says.
class CanonicalDigest {
public:
    // Writes the canonical bytes into the sink; false when it wrote nothing usable.
    using Writer = std::function<bool(DocumentCanonicalizer& canonicalizer, const DocumentCanonicalizer::Sink& sink)>;

    // The canonicalizer for a reference's canonicalization transform (none: inclusive C14N
    // 1.0): C14N 1.0 and exclusive C14N, with or without comments; false for any other.
    static bool methodFor(const DSIGTransformC14n* canonicalization, DocumentCanonicalizer::Method& method,
                          std::string& prefixes);

    // The digest by the DigestMethod `digestUri` (SHA-1 or SHA-2) of what `write` writes with
    // the reference's canonicalization; empty when the method, the canonicalization or the
    // writing is not covered.
    static std::vector<XMLByte> compute(const XMLCh* digestUri, const DSIGTransformC14n* canonicalization,
                                        const Writer& write);
};
