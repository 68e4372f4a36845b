#pragma once

#include <string>
#include <vector>

#include "Subcommand.h"

// Packet subcommands (PacketCommands.cpp): "pack" writes the bytes of one packet to standard
// output, "cut" reads a byte stream from standard input and prints each packet cut from it.
int runPack(const std::vector<std::string>& args);
int runCut(const std::vector<std::string>& args);
