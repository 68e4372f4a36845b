#pragma once

#include <string>
#include <vector>

class XadesContext;

// The canonical form of the context's ds:SignatureValue within its document, as time stamps
// over a signature value cover it: canonicalization code 1 (inclusive) or 3 (exclusive),
// other codes as AlgorithmUris numbers them. While it is made, a ds:SignatureValue that
// does not declare the ds prefix itself gets that declaration; it is removed afterwards.
// Empty without document or signature value.
std::string canonicalSignatureValue(XadesContext& context, int canonicalization);

// Its digest of hash type (Crypto::HashType) with the context's platform; empty when the
// platform has no such hash.
std::vector<unsigned char> signatureValueDigest(XadesContext& context, int hashType, int canonicalization);
