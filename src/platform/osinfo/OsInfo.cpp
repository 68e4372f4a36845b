/*
 * Reads the distribution's os-release fields into a map and the kernel release from uname. Parsing
 * works line by line: trim, skip blanks and comments, split at the first equals sign, then unquote
 * the value.
 */
#include "platform/osinfo/OsInfo.h"

#include <sys/utsname.h>

#include <fstream>
#include <sstream>

namespace Platform {
namespace OsInfo {

namespace {

// Single quotes keep their content as it is, while in double quotes a backslash yields the
// character after it. A value without a matching pair is returned unchanged.
std::string unquote(const std::string& raw)
{
    if (raw.size() >= 2 && raw.front() == '\'' && raw.back() == '\'')
        return raw.substr(1, raw.size() - 2);
    if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') {
        std::string value;
        for (std::size_t i = 1; i + 1 < raw.size(); ++i) {
            // The bound keeps the closing quote out of the value: in "a\" the backslash is the
            // last inner character, so it is kept as itself.
            if (raw[i] == '\\' && i + 2 < raw.size())
                ++i;
            value += raw[i];
        }
        return value;
    }
    return raw;
}

std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return std::string();
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

}  // namespace

std::map<std::string, std::string> parseOsRelease(const std::string& text)
{
    std::map<std::string, std::string> fields;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        line = trimmed(line);
        if (line.empty() || line[0] == '#')
            continue;
        const auto eq = line.find('=');
        if (eq == std::string::npos || eq == 0)
            continue;
        // A repeated key keeps its last value.
        fields[trimmed(line.substr(0, eq))] = unquote(trimmed(line.substr(eq + 1)));
    }
    return fields;
}

std::map<std::string, std::string> osRelease()
{
    // The first file that opens is used alone; the two are not merged.
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream file(path);
        if (!file)
            continue;
        std::ostringstream text;
        text << file.rdbuf();
        return parseOsRelease(text.str());
    }
    return {};
}

std::string kernelRelease()
{
    struct utsname names {};
    if (uname(&names) != 0)
        return std::string();
    return names.release;
}

}  // namespace OsInfo
}  // namespace Platform
