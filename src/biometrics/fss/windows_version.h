#pragma once

#include <cstdint>
#include <string>

namespace florentis {

// Where the Windows description takes its facts from: the product version of the system's
// core library (major.minor in the high 32 bits, build.revision in the low 32 bits, 16 bits
// each) and whether the system is a server edition.
class windows_version_source {
public:
    virtual ~windows_version_source() = default;
    // False when the version cannot be read.
    virtual bool product_version(std::uint64_t& version) const = 0;
    virtual bool is_server() const = 0;
};

struct windows_name {
    std::uint16_t major;
    std::uint16_t minor;
    const char16_t* workstation;
    const char16_t* server;
};
extern const windows_name windows_name_table[7];

// "Microsoft;'<name>';;;<major>.<minor>.<build>.<revision>", the name from the table (for
// a version not in it: "'Windows Server'" on servers, unquoted "Windows" otherwise), or
// "Microsoft;Windows;;;" when the version cannot be read.
void describe_windows_version(std::u16string& text, const windows_version_source& source);

}  // namespace florentis
