/*
 * Reads the fixed version resource of one file and prints its file and product versions, with exit
 * code 1 if none can be read.
 */
#include <cstdint>
#include <cstdio>

#include "Subcommands.h"
#include "biometrics/fss/version_resource.h"

namespace {

// Each 32-bit half packs two 16-bit parts, high part first: ms 0x000A0002 prints as 10.2.
void printVersion(const char* label, std::uint32_t ms, std::uint32_t ls)
{
    std::printf("%s %u.%u.%u.%u\n", label, ms >> 16, ms & 0xFFFFu, ls >> 16, ls & 0xFFFFu);
}

}  // namespace

int runPeVersion(const std::vector<std::string>& args)
{
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: padtool pe-version FILE\n");
        return 2;
    }
    florentis::fixed_file_info info;
    if (florentis::read_fixed_file_info(args[0], info) != florentis::version_ok) {
        std::fprintf(stderr, "padtool: %s has no readable version resource\n", args[0].c_str());
        return 1;
    }
    printVersion("FileVersion", info.file_version_ms, info.file_version_ls);
    printVersion("ProductVersion", info.product_version_ms, info.product_version_ls);
    return 0;
}
