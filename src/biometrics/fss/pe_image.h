#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The link time stamp of a Windows executable image (the COFF header's TimeDateStamp).
namespace florentis {

enum pe_result : int {
    pe_ok = 0,
    pe_invalid_exe_signature = 191,  // the image does not begin with "MZ"
    pe_bad_exe_format = 193,         // no "PE\0\0" where the header offset points
};

// Reads the time stamp from the first length bytes of an image.
int pe_link_timestamp(const std::uint8_t* image, std::size_t length, std::uint32_t& timestamp);

// The same for the first 4096 bytes of a file; a failing read returns its errno value.
int file_link_timestamp(const std::string& path, std::uint32_t& timestamp);

}  // namespace florentis
