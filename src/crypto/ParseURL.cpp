/*
 * Splits a URL with uriparser and copies the pieces out as strings. The pieces are cut first and
 * decoded last, so an escaped delimiter cannot move a boundary.
 */
#include "crypto/ParseURL.h"

#include <uriparser/Uri.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

namespace {

// A part the URL lacks has null bounds and becomes an empty string.
std::string rangeText(const UriTextRangeA& range)
{
    if (!range.first || !range.afterLast)
        return {};
    return std::string(range.first, range.afterLast);
}

}  // namespace

std::string URLUnescape(const std::string& text)
{
    std::vector<char> buffer(text.begin(), text.end());
    // Decoding shortens the text in place and stops at the terminator, so it needs a writable,
    // terminated copy.
    buffer.push_back('\0');
    uriUnescapeInPlaceA(buffer.data());
    return std::string(buffer.data());
}

bool ParseURL(const std::string& url, std::string& scheme, std::string& host, int& port, std::string& path,
              std::string& query, bool unescape)
{
    UriUriA uri;
    const char* errorPos = nullptr;
    if (uriParseSingleUriA(&uri, url.c_str(), &errorPos) != URI_SUCCESS)
        return false;  // the parser has released its state itself
    scheme = rangeText(uri.scheme);
    host = rangeText(uri.hostText);

    // "/a//b/" becomes "/a/b/" in the loop, then "/a/b"; without segments only the "/" is there to
    // be popped, leaving "".
    path = "/";
    for (const UriPathSegmentA* segment = uri.pathHead; segment; segment = segment->next) {
        const std::string text = rangeText(segment->text);
        if (!text.empty())
            path += text + "/";
    }
    path.pop_back();

    query = rangeText(uri.query);
    if (uri.fragment.first)
        query += "#" + rangeText(uri.fragment);

    const std::string portText = rangeText(uri.portText);
    if (!portText.empty()) {
        char* end = nullptr;
        errno = 0;
        const long value = std::strtol(portText.c_str(), &end, 10);
        // A number outside the int range leaves the caller's port as it was.
        if (end != portText.c_str() && errno == 0 && value >= INT_MIN && value <= INT_MAX)
            port = static_cast<int>(value);
    }

    if (unescape) {
        scheme = URLUnescape(scheme);
        host = URLUnescape(host);
        path = URLUnescape(path);
        query = URLUnescape(query);
    }
    uriFreeUriMembersA(&uri);
    return true;
}
