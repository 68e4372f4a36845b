#pragma once

#include <string>

// Debug copies of CMS input and output ("byte_range_capi.bin", "cms_capi.bin"). Written only
// when INI group "common", key "cmsDebugDump" is true, into the private folder
// "<application data>/debug" (mode 0700, files 0600); nothing is written otherwise.
namespace CMSDebugDump {

// Whether the setting enables the dumps (read once per CMS object by the caller).
bool enabled();
// The writers below do not test the setting; callers test enabled() first.
// Starts a file anew (empty) / appends to it / replaces its contents; failures are ignored.
void reset(const char* fileName);
void append(const char* fileName, const unsigned char* data, std::size_t length);
void write(const char* fileName, const unsigned char* data, std::size_t length);

}  // namespace CMSDebugDump
