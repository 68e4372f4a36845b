/*
 * Entry point of vctool: a table ties each subcommand's name and help text to a function, and
 * runSubcommand gets the table with the command line and supplies the exit status. A new
 * subcommand needs a row and a function taking a vector of strings.
 */
#include <QCoreApplication>
#include <QStringList>

#include "Subcommands.h"
#include "SyncViewCommand.h"

namespace {

// Adapts the Qt-style command to the function signature the table rows share.
int runSyncView(const std::vector<std::string>& args)
{
    QStringList words;
    for (const std::string& arg : args)
        words << QString::fromStdString(arg);
    return syncViewCommand(words);
}

// Every subcommand, one row each.
const Subcommand kSubcommands[] = {
    {"pack", "pack [--id N] [--remote N] [--type N] [TEXT]  the bytes of one packet with TEXT as payload", runPack},
    {"cut",
     "cut [--max BYTES]     cuts standard input into packets: one line per packet "
     "(id=.. remote=.. type=.. len=.. \"payload\")",
     runCut},
    {"syncview",
     "syncview --demo       a display proxy's default-page request on the transport, and a window-geometry "
     "request answered across a local socket pair",
     runSyncView},
};

}  // namespace

int main(int argc, char** argv)
{
    // The sync-view demo runs dispatchers with Qt's event loop.
    QCoreApplication app(argc, argv);
    return runSubcommand("vctool", kSubcommands, argc, argv);
}
