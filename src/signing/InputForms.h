#pragma once

#include <string>
#include <vector>

// How inputs given by a web application are classified: remote URLs, reference URIs of XML
// signatures, XML inputs, digests of inputs by hash method number (1 SHA-1, 3 SHA-224,
// 4 SHA-256, 5 SHA-384, 6 SHA-512) and the MIME type of a file name.

// True for texts beginning with "http://", "ftp://", "https://" or "tftp://" in any case.
bool isUrl(const std::string& text);

// A reference text as a URI, in place: network URLs (isUrl) and "file://" texts stay URLs
// ("file://" without a third "/" gains one); anything else is a local path whose "\" become
// "/", prefixed with "file://" (absolute paths) or "file:///".
void normaliseUrl(std::string& reference);

// True for texts beginning with "XML:" or ending with ".xml", in any case.
bool isXmlInput(const std::string& input);

// Digest length of a hash method number; 0 for numbers outside 1, 3, 4, 5, 6.
std::size_t digestSize(int hashMethod);

// Digest of bytes for methods 1, 4, 5, 6; empty for any other number (3 included).
std::vector<unsigned char> digestOfBytes(const std::vector<unsigned char>& bytes, int hashMethod);

// Digest of an input: the bytes after a case-sensitive "XML:" prefix, else the file at that
// path (a file that cannot be read contributes no bytes). Empty for methods outside 1, 4, 5, 6.
std::vector<unsigned char> digestOfInput(const std::string& input, int hashMethod);
// The same; readable tells whether the input could be read (false for a file that cannot be
// opened), so callers can refuse to stamp the digest of nothing.
std::vector<unsigned char> digestOfInput(const std::string& input, int hashMethod, bool& readable);

// MIME type of a file name's extension (any case) from a fixed table; "Unknown" otherwise.
std::string mimeTypeForExtension(const std::string& fileName);
