/*
 * Maps each padtool subcommand name to its help line and the function that runs it, and hands the
 * command line to runSubcommand together with that table. A new subcommand needs its function
 * declared in Subcommands.h and a row here. One QApplication is created before the dispatch and
 * outlives it, so a subcommand can open windows and process events without making its own.
 */
#include <QApplication>

#include "Subcommands.h"

namespace {

// Every subcommand, one row each.
const Subcommand kSubcommands[] = {
    {"list", "list                  the devices that can be connected: id and name", runList},
    {"nic", "nic                   the network-card address written into biometric data", runNic},
    {"mouse-commands", "mouse-commands        runs the commands on a mouse device and prints each completion",
     runMouseCommands},
    {"monitors", "monitors              the monitors (main, rightmost, pen display) as the pad windows see them",
     runMonitors},
    {"mouse-sign",
     "mouse-sign [--out FILE] [--demo]  signing and mirror windows for the mouse; prints the action and "
     "the number of points and writes the signature PNG",
     runMouseSign},
    {"dtu-demo", "dtu-demo [--wintab-sim [--model 0..5] | --provider PATH]  a pen display: device, TabletSpec, samples",
     runDtuDemo},
    {"fss", "fss demo | fss dump [FILE|-]  an FSS container of a built-in signature; the streams of one", runFss},
    {"pe-version",
     "pe-version FILE         the file and product versions in a Windows DLL or EXE file's version resource",
     runPeVersion},
    {"iso", "iso encode FILE.json | iso decode --version VERSION FILE  an ISO/IEC 19794-7 record", runIso},
    {"bio",
     "bio request [FILE.json]  the body of a biometric-data conversion request: a signature encrypted for "
     "the configured biometric certificate",
     runBio},
    {"serialize", "serialize --demo      the bytes of a pen point as they cross to the other side of a remote session",
     runSerialize},
    {"remote-demo",
     "remote-demo --sim stu530 [--then confirm|unplug|drop]  a remote pad session with a client process: the "
     "requests, their answers and the pen points the server receives",
     runRemoteDemo},
    {"remote-client", "remote-client --socket PATH --sim stu530 [--then ...]  the client half of remote-demo",
     runRemoteClient},
    {"stu-demo",
     "stu-demo [--model 0xA5] [--stroke FILE.json] [--screen OUT.png]  a simulated STU pad signed by a stroke: "
     "its name and serial, the pen points received, its screen with the ink",
     runStuDemo},
};

}  // namespace

int main(int argc, char** argv)
{
    // Without an X server the subcommands that need none still run (and those that show
    // windows say that they need one) instead of Qt ending the program.
    if (!qEnvironmentVariableIsSet("DISPLAY") && !qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The platform has to be settled before this line, because the constructor loads the Qt
    // platform plug-in. With neither variable set it gets "offscreen"; a DISPLAY of ":0" or a
    // platform already named in the environment leaves the choice as it was.
    QApplication app(argc, argv);
    // The subcommand's result becomes the exit status of the program.
    return runSubcommand("padtool", kSubcommands, argc, argv);
}
