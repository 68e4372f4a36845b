/*
 * Finds the fixed version record in a Windows PE image by parsing the file's bytes.
 * parse_fixed_file_info runs the steps in order: read_layout yields the resource directory's
 * address and the sections, file_offset turns addresses into file positions, find_entry is used
 * once per directory level, and read_version_info checks and copies the record. The path functions
 * load the whole file and hand it to the parser; the module functions first ask Platform::Module
 * for the path. A step that fails gives version_unavailable, whatever the cause.
 */
#include "biometrics/fss/version_resource.h"

#include <fstream>
#include <vector>

#include "platform/module/Module.h"

namespace florentis {

namespace {

constexpr std::uint32_t k_lfanew_offset = 0x3C;
constexpr std::uint32_t k_coff_header_size = 20;  // after the four signature bytes
constexpr std::uint32_t k_section_header_size = 40;
constexpr std::uint16_t k_pe32_magic = 0x10B;
constexpr std::uint16_t k_pe32_plus_magic = 0x20B;
// Optional header: where NumberOfRvaAndSizes stands (the data directories follow it).
constexpr std::uint32_t k_pe32_directory_count_offset = 92;
// PE32+ puts this 16 bytes further on: five fields grow from 4 to 8 bytes, and one 4-byte field is
// absent.
constexpr std::uint32_t k_pe32_plus_directory_count_offset = 108;
constexpr std::uint32_t k_resource_directory_index = 2;
constexpr std::uint32_t k_resource_directory_header_size = 16;
constexpr std::uint32_t k_resource_entry_size = 8;
// In OffsetToData the top bit marks a further directory and the other bits are its offset; without
// it the word is the offset of a data entry.
constexpr std::uint32_t k_subdirectory_flag = 0x80000000u;
// In an entry's name word the same bit marks a string name; without it the word is a numeric id.
constexpr std::uint32_t k_named_entry_flag = 0x80000000u;
constexpr std::uint32_t k_rt_version = 16;
constexpr std::uint32_t k_fixed_file_info_signature = 0xFEEF04BDu;
constexpr std::uint32_t k_fixed_file_info_size = 13 * 4;
constexpr char16_t k_version_info_key[] = u"VS_VERSION_INFO";

// Bounded little-endian reads from the image: every read says whether it fitted.
class image_view {
public:
    image_view(const std::uint8_t* data, std::size_t length) : data_(data), length_(length) {}

    // Comparing size with what is left avoids the sum offset + size, which could wrap. With
    // length_ 100, offset 98 and size 4 fails because 4 > 2.
    bool has(std::uint64_t offset, std::uint64_t size) const { return offset <= length_ && size <= length_ - offset; }
    bool u16(std::uint64_t offset, std::uint16_t& value) const
    {
        if (!has(offset, 2))
            return false;
        value = static_cast<std::uint16_t>(data_[offset] | (data_[offset + 1] << 8));
        return true;
    }
    bool u32(std::uint64_t offset, std::uint32_t& value) const
    {
        if (!has(offset, 4))
            return false;
        // Each byte is widened to unsigned before its shift, since 0x80 or more shifted by 24 as
        // an int would reach the sign bit.
        value = static_cast<std::uint32_t>(data_[offset]) | (static_cast<std::uint32_t>(data_[offset + 1]) << 8) |
                (static_cast<std::uint32_t>(data_[offset + 2]) << 16) |
                (static_cast<std::uint32_t>(data_[offset + 3]) << 24);
        return true;
    }

private:
    // Borrowed, so the buffer must outlive the view.
    const std::uint8_t* data_;
    std::size_t length_;
};

// Where one section stands in memory, relative to the image base, and in the file.
struct section {
    std::uint32_t virtual_address;
    std::uint32_t virtual_size;
    std::uint32_t raw_size;
    std::uint32_t raw_offset;
};

// The file offset of size bytes at a relative virtual address: they must lie in the raw data of
// one section (bytes a section only has in memory are not in the file).
bool file_offset(const std::vector<section>& sections, std::uint32_t rva, std::uint32_t size, std::uint64_t& offset)
{
    for (const section& s : sections) {
        const std::uint64_t start = s.virtual_address;
        const std::uint64_t in_file = s.raw_size;
        // A section at 0x1000 with 0x200 raw bytes at file offset 0x400 maps 0x1010 to 0x410, and
        // a size above 0x1F0 there is refused. The order of the tests keeps the subtractions from
        // going below zero.
        if (rva >= start && rva - start <= in_file && size <= in_file - (rva - start)) {
            offset = static_cast<std::uint64_t>(s.raw_offset) + (rva - start);
            return true;
        }
    }
    return false;
}

// What the headers give the later steps. The resource size also bounds the offsets followed in the
// directory walk.
struct pe_layout {
    std::uint32_t resource_rva = 0;
    std::uint32_t resource_size = 0;
    std::vector<section> sections;
};

// Follows the DOS header, PE signature, COFF header, optional header and section table, each
// located from the one before. On failure layout may be partly filled.
bool read_layout(const image_view& image, pe_layout& layout)
{
    std::uint16_t mz = 0;
    // 0x5A4D is "MZ" read little-endian; 0x00004550 below is "PE" and two zero bytes.
    if (!image.u16(0, mz) || mz != 0x5A4D)
        return false;
    std::uint32_t pe = 0, signature = 0;
    if (!image.u32(k_lfanew_offset, pe) || !image.u32(pe, signature) || signature != 0x00004550u)
        return false;
    // Sums from here on are in 64 bits, so a large 32-bit offset from the file cannot wrap them.
    const std::uint64_t coff = static_cast<std::uint64_t>(pe) + 4;
    std::uint16_t section_count = 0, optional_size = 0, magic = 0;
    if (!image.u16(coff + 2, section_count) || !image.u16(coff + 16, optional_size))
        return false;
    const std::uint64_t optional = coff + k_coff_header_size;
    if (!image.u16(optional, magic))
        return false;
    std::uint32_t count_offset = 0;
    if (magic == k_pe32_magic)
        count_offset = k_pe32_directory_count_offset;
    else if (magic == k_pe32_plus_magic)
        count_offset = k_pe32_plus_directory_count_offset;
    else
        return false;
    std::uint32_t directory_count = 0;
    // Each data directory is 8 bytes, an address and a size, after the 4-byte count. For PE32 the
    // resource entry is at 92 + 4 + 16 = 112 in the optional header.
    const std::uint64_t directory = optional + count_offset + 4 + k_resource_directory_index * 8;
    // The entry must be counted by the file and lie within the declared optional header, not
    // merely within the file.
    if (!image.u32(optional + count_offset, directory_count) || directory_count <= k_resource_directory_index ||
        directory + 8 > optional + optional_size || !image.u32(directory, layout.resource_rva) ||
        !image.u32(directory + 4, layout.resource_size))
        return false;
    const std::uint64_t table = optional + optional_size;
    // This check covers the whole table, which is why the results of the reads in the loop can be
    // ignored.
    if (!image.has(table, static_cast<std::uint64_t>(section_count) * k_section_header_size))
        return false;
    for (std::uint16_t i = 0; i < section_count; ++i) {
        const std::uint64_t at = table + static_cast<std::uint64_t>(i) * k_section_header_size;
        section s{};
        image.u32(at + 8, s.virtual_size);
        image.u32(at + 12, s.virtual_address);
        image.u32(at + 16, s.raw_size);
        image.u32(at + 20, s.raw_offset);
        layout.sections.push_back(s);
    }
    // A zero address or size means that the image has no resources to search.
    return layout.resource_rva != 0 && layout.resource_size != 0;
}

// The entry of one resource directory (at directory, an offset from the resource section's
// start) whose id is wanted, or its first entry when any is true. Gives the entry's
// OffsetToData word.
bool find_entry(const image_view& image, std::uint64_t base, std::uint32_t resource_size, std::uint32_t directory,
                bool any, std::uint32_t wanted, std::uint32_t& target)
{
    std::uint16_t named = 0, ids = 0;
    if (directory > resource_size || resource_size - directory < k_resource_directory_header_size ||
        !image.u16(base + directory + 12, named) || !image.u16(base + directory + 14, ids))
        return false;
    // Named entries and id entries form one run after the header, so both counts go into its
    // length.
    const std::uint32_t count = static_cast<std::uint32_t>(named) + ids;
    const std::uint64_t entries = static_cast<std::uint64_t>(directory) + k_resource_directory_header_size;
    if (entries + static_cast<std::uint64_t>(count) * k_resource_entry_size > resource_size)
        return false;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t name = 0;
        const std::uint64_t at = base + entries + static_cast<std::uint64_t>(i) * k_resource_entry_size;
        // target is overwritten for each entry looked at, so it has a meaning only when the result
        // is true.
        if (!image.u32(at, name) || !image.u32(at + 4, target))
            return false;
        if (any || (!(name & k_named_entry_flag) && name == wanted))
            return true;
    }
    return false;
}

// The fixed part of the VS_VERSIONINFO block of size bytes at offset.
bool read_version_info(const image_view& image, std::uint64_t offset, std::uint32_t size, fixed_file_info& info)
{
    std::uint16_t length = 0, value_length = 0;
    if (!image.u16(offset, length) || !image.u16(offset + 2, value_length))
        return false;
    // The smaller of the block's own length and the data entry's size bounds everything read
    // below.
    const std::uint32_t block = length < size ? length : size;
    // Header: wLength, wValueLength, wType, then the key with its terminator.
    std::uint64_t at = 6;
    // The array includes its terminating zero, so 16 units are compared and at ends at 6 + 32 =
    // 38.
    for (const char16_t c : k_version_info_key) {
        std::uint16_t unit = 0;
        if (at + 2 > block || !image.u16(offset + at, unit) || unit != c)
            return false;
        at += 2;
    }
    // Here 38 becomes 40. The boundary counts from the start of the block, not of the file.
    at = (at + 3) & ~std::uint64_t(3);  // the value starts on a 32-bit boundary
    if (value_length < k_fixed_file_info_size || at + k_fixed_file_info_size > block)
        return false;
    std::uint32_t words[13];
    for (int i = 0; i < 13; ++i)
        if (!image.u32(offset + at + 4 * i, words[i]))
            return false;
    if (words[0] != k_fixed_file_info_signature)
        return false;
    // The words go in by position, so they depend on the member order of fixed_file_info.
    info = fixed_file_info{words[0], words[1], words[2], words[3],  words[4],  words[5], words[6],
                           words[7], words[8], words[9], words[10], words[11], words[12]};
    return true;
}

// Passes on a failed read with version 0, else joins the chosen pair of words: ms 0x000A0000 and
// ls 0x00010002 give 0x000A000000010002.
int version_of(int read, const fixed_file_info& info, bool product, std::uint64_t& version)
{
    version = 0;
    if (read != version_ok)
        return read;
    const std::uint32_t ms = product ? info.product_version_ms : info.file_version_ms;
    const std::uint32_t ls = product ? info.product_version_ls : info.file_version_ls;
    version = (static_cast<std::uint64_t>(ms) << 32) | ls;
    return version_ok;
}

// Reads the module's file again through its path instead of parsing the mapped module, whose
// sections are laid out by memory address and not by file offset.
int module_version(const void* module, bool product, std::uint64_t& version)
{
    version = 0;
    const std::string path = Platform::Module::fileOf(module);
    if (path.empty())
        return version_unavailable;
    fixed_file_info info;
    // info is passed by reference, so version_of sees the record the read has filled, whichever
    // argument is evaluated first.
    return version_of(read_fixed_file_info(path, info), info, product, version);
}

}  // namespace

int parse_fixed_file_info(const std::uint8_t* data, std::size_t length, fixed_file_info& info)
{
    info = fixed_file_info{};
    if (!data)
        return version_unavailable;
    const image_view image(data, length);
    pe_layout layout;
    if (!read_layout(image, layout))
        return version_unavailable;
    std::uint64_t base = 0;
    // The whole resource directory must lie in one section, so this single base serves for every
    // offset inside it.
    if (!file_offset(layout.sections, layout.resource_rva, layout.resource_size, base))
        return version_unavailable;
    // Three levels: type, name, language. Only the third may hold a data entry, so a directory
    // that points back at itself ends the walk instead of looping.
    std::uint32_t type = 0, name = 0, language = 0;
    // Takes the version type by its id, then the first name and the first language listed, so
    // further languages are not looked at.
    if (!find_entry(image, base, layout.resource_size, 0, false, k_rt_version, type) || !(type & k_subdirectory_flag) ||
        !find_entry(image, base, layout.resource_size, type & ~k_subdirectory_flag, true, 0, name) ||
        !(name & k_subdirectory_flag) ||
        !find_entry(image, base, layout.resource_size, name & ~k_subdirectory_flag, true, 0, language) ||
        (language & k_subdirectory_flag))
        return version_unavailable;
    // IMAGE_RESOURCE_DATA_ENTRY: the data's RVA and size.
    std::uint32_t data_rva = 0, data_size = 0;
    // The entry itself is found by its offset from the resource directory, but the address in it
    // is relative to the image and has to go through file_offset again.
    if (language > layout.resource_size || layout.resource_size - language < 8 ||
        !image.u32(base + language, data_rva) || !image.u32(base + language + 4, data_size))
        return version_unavailable;
    std::uint64_t data_offset = 0;
    if (!file_offset(layout.sections, data_rva, data_size, data_offset) ||
        !read_version_info(image, data_offset, data_size, info)) {
        info = fixed_file_info{};
        return version_unavailable;
    }
    return version_ok;
}

int read_fixed_file_info(const std::string& path, fixed_file_info& info)
{
    info = fixed_file_info{};
    // Opening at the end makes tellg give the file's size; the seek below goes back to the start
    // before the read.
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file)
        return version_unavailable;
    const std::streamoff size = file.tellg();
    if (size < 0)
        return version_unavailable;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    file.seekg(0);
    // A file that yields fewer bytes than its measured size fails here instead of being parsed in
    // part.
    if (!file.read(reinterpret_cast<char*>(bytes.data()), size))
        return version_unavailable;
    return parse_fixed_file_info(bytes.data(), bytes.size(), info);
}

int file_version(const std::string& path, std::uint64_t& version)
{
    fixed_file_info info;
    return version_of(read_fixed_file_info(path, info), info, false, version);
}

int product_version(const std::string& path, std::uint64_t& version)
{
    fixed_file_info info;
    return version_of(read_fixed_file_info(path, info), info, true, version);
}

int module_file_version(const void* module, std::uint64_t& version)
{
    return module_version(module, false, version);
}

int module_product_version(const void* module, std::uint64_t& version)
{
    return module_version(module, true, version);
}

}  // namespace florentis
