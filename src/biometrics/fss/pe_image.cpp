/*
 * Finds the link time stamp of a Windows executable by checking the mark at its start, following
 * the header offset stored at 0x3C and reading the stamp behind the PE signature. The file reader
 * loads one window from the front and hands it to the memory reader, so a header beyond that
 * window counts as a bad format. timestamp is written only on success.
 */
#include "biometrics/fss/pe_image.h"

#include <cerrno>
#include <cstdio>
#include <memory>

namespace florentis {

namespace {

constexpr std::size_t k_header_window = 4096;
constexpr std::size_t k_lfanew_offset = 0x3C;
// Signature (4), machine (2), number of sections (2), then the time stamp.
constexpr std::size_t k_timestamp_offset = 8;

std::uint32_t read_u32le(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

}  // namespace

int pe_link_timestamp(const std::uint8_t* image, std::size_t length, std::uint32_t& timestamp)
{
    if (!image || length < 2 || image[0] != 0x4D || image[1] != 0x5A)
        return pe_invalid_exe_signature;
    if (length < k_lfanew_offset + 4)
        return pe_bad_exe_format;
    const std::uint32_t header = read_u32le(image + k_lfanew_offset);
    // The first test keeps length - header from wrapping. A header at 0xF0 needs at least 252
    // bytes.
    if (header > length || length - header < k_timestamp_offset + 4)
        return pe_bad_exe_format;
    const std::uint8_t* pe = image + header;
    if (pe[0] != 0x50 || pe[1] != 0x45 || pe[2] != 0 || pe[3] != 0)
        return pe_bad_exe_format;
    timestamp = read_u32le(pe + k_timestamp_offset);
    return pe_ok;
}

int file_link_timestamp(const std::string& path, std::uint32_t& timestamp)
{
    // Clearing errno keeps an old value from being reported, and EIO stands in for 0, which would
    // read as pe_ok.
    errno = 0;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file)
        return errno ? errno : EIO;
    std::uint8_t window[k_header_window];
    const std::size_t length = std::fread(window, 1, sizeof window, file.get());
    if (std::ferror(file.get()))
        return errno ? errno : EIO;
    return pe_link_timestamp(window, length, timestamp);
}

}  // namespace florentis
