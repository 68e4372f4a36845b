#pragma once

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// One subcommand of a command-line tool: its name, a one-line usage text and the function that
// runs it with the arguments after the name (exit code as result). Each tool keeps one table
// of them in its main.cpp.
struct Subcommand {
    const char* name;
    const char* usage;
    int (*run)(const std::vector<std::string>& args);
};

// Runs the row of `table` that argv[1] names; without a name, or with one the table does not
// hold, prints every row's usage on standard error and returns 2.
template <std::size_t N>
int runSubcommand(const char* tool, const Subcommand (&table)[N], int argc, char** argv)
{
    if (argc >= 2) {
        const std::vector<std::string> args(argv + 2, argv + argc);
        for (const Subcommand& s : table) {
            if (std::strcmp(argv[1], s.name) == 0)
                return s.run(args);
        }
    }
    std::fprintf(stderr, "usage: %s SUBCOMMAND [ARGUMENTS]\n", tool);
    for (const Subcommand& s : table)
        std::fprintf(stderr, "  %s %s\n", tool, s.usage);
    return 2;
}
