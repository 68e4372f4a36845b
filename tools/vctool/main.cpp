#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Subcommands.h"

namespace {

// Every subcommand, one row each.
const Subcommand kSubcommands[] = {
    {"pack", "pack [--id N] [--remote N] [--type N] [TEXT]  the bytes of one packet with TEXT as payload", runPack},
    {"cut",
     "cut [--max BYTES]     cuts standard input into packets: one line per packet "
     "(id=.. remote=.. type=.. len=.. \"payload\")",
     runCut},
};

int usage()
{
    std::fprintf(stderr, "usage: vctool SUBCOMMAND [ARGUMENTS]\n");
    for (const Subcommand& s : kSubcommands)
        std::fprintf(stderr, "  vctool %s\n", s.usage);
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return usage();
    const std::vector<std::string> args(argv + 2, argv + argc);
    for (const Subcommand& s : kSubcommands) {
        if (std::strcmp(argv[1], s.name) == 0)
            return s.run(args);
    }
    return usage();
}
