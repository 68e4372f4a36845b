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

}  // namespace

int main(int argc, char** argv)
{
    return runSubcommand("vctool", kSubcommands, argc, argv);
}
