#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The version resource of a Windows executable image (a DLL or EXE file), read by parsing the
// file: its section table, the resource directory, the RT_VERSION entry and the fixed part of
// its VS_VERSIONINFO. Every offset the file gives is checked against the bytes there are, so
// a truncated or hostile file gives an error and nothing is read outside it.
namespace florentis {

// VS_FIXEDFILEINFO as the image stores it (thirteen little-endian 32-bit words).
struct fixed_file_info {
    std::uint32_t signature = 0;  // 0xFEEF04BD
    std::uint32_t struc_version = 0;
    std::uint32_t file_version_ms = 0;
    std::uint32_t file_version_ls = 0;
    std::uint32_t product_version_ms = 0;
    std::uint32_t product_version_ls = 0;
    std::uint32_t file_flags_mask = 0;
    std::uint32_t file_flags = 0;
    std::uint32_t file_os = 0;
    std::uint32_t file_type = 0;
    std::uint32_t file_subtype = 0;
    std::uint32_t file_date_ms = 0;
    std::uint32_t file_date_ls = 0;
};

enum version_result : int {
    version_ok = 0,
    version_unavailable = 1,  // no image, no version resource, or one that cannot be read
};

// The fixed file information of the image in the length bytes at image. The record is zeroed
// first and stays zeroed on failure.
int parse_fixed_file_info(const std::uint8_t* image, std::size_t length, fixed_file_info& info);

// The same for a file.
int read_fixed_file_info(const std::string& path, fixed_file_info& info);

// The file's (product's) version: the most significant word in the high 32 bits, the least
// significant in the low 32 bits; 0 on failure.
int file_version(const std::string& path, std::uint64_t& version);
int product_version(const std::string& path, std::uint64_t& version);

// The same for the file of a module loaded into this process, named by an address inside it.
int module_file_version(const void* module, std::uint64_t& version);
int module_product_version(const void* module, std::uint64_t& version);

}  // namespace florentis
