#pragma once

#include <string>

// Splits a URL into scheme, host, port, path and query. The path is "/" and the non-empty
// segments joined by "/" (empty when there are none); the query has no "?" and carries the
// fragment as "#fragment". The port is left as the caller set it when the URL names none,
// which is how callers give the default port. With unescape, scheme, host, path and query
// are percent-decoded. False (and no output written) when the URL does not parse.
bool ParseURL(const std::string& url, std::string& scheme, std::string& host, int& port, std::string& path,
              std::string& query, bool unescape);

// The text with every "%" followed by two hexadecimal digits replaced by that byte; "+" and
// line breaks stay. The result ends at a decoded NUL byte.
std::string URLUnescape(const std::string& text);
