#pragma once

#include <string>
#include <vector>

// One vctool subcommand: its name, a one-line usage text and the function that runs it with the
// arguments after the name (exit code as result). main.cpp holds the table.
struct Subcommand {
    const char* name;
    const char* usage;
    int (*run)(const std::vector<std::string>& args);
};

// Packet subcommands (PacketCommands.cpp): "pack" writes the bytes of one packet to standard
// output, "cut" reads a byte stream from standard input and prints each packet cut from it.
int runPack(const std::vector<std::string>& args);
int runCut(const std::vector<std::string>& args);
