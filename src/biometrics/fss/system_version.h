#pragma once

#include <map>
#include <string>

namespace florentis {

// The operating-system description in the same five fields as the Windows one:
// "<ID>;'<PRETTY_NAME>';;;<a>.<b>.<c>.<d>", with ID and PRETTY_NAME from os-release and the
// first four numbers of the kernel release (0 for missing ones). Without an ID the first
// field is "linux"; without a PRETTY_NAME the name is Linux, unquoted.
std::u16string describe_linux_version(const std::map<std::string, std::string>& os_release,
                                      const std::string& kernel_release);

// describe_linux_version of the running system.
std::u16string describe_system_version();

// The text a provider gives when it cannot describe the system; the generator refuses it.
extern const char16_t invalid_provider_text[];
// compare_text of text with invalid_provider_text: -1, 0 or 1.
int compare_invalid_provider_text(const std::u16string& text);
bool is_invalid_provider_text(const std::u16string& text);

}  // namespace florentis
