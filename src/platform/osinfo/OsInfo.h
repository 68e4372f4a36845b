#pragma once

#include <map>
#include <string>

// What the running Linux system says about itself: the distribution's identification file
// (os-release) and the kernel's release text. Used where the program records the operating
// system a piece of data was made on.
namespace Platform {
namespace OsInfo {

// The fields of an os-release text: KEY=value lines, the value optionally in double or
// single quotes; inside double quotes a backslash escapes the next character. Comments,
// blank lines and lines without '=' are skipped.
std::map<std::string, std::string> parseOsRelease(const std::string& text);

// The fields of /etc/os-release, or of /usr/lib/os-release when the first does not exist;
// empty when neither can be read.
std::map<std::string, std::string> osRelease();

// The kernel release as uname(2) reports it (for example "6.1.0-18-amd64"); empty when the
// call fails.
std::string kernelRelease();

}  // namespace OsInfo
}  // namespace Platform
