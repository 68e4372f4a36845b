// zentrel-sign: runs one signing request in-process, as the service would run it for a web
// page: the JSON body from standard input through the named request controller, the
// reply's JSON on standard output. Dialogs (certificate choice, PIN, status) come up on
// the desktop as in the service; --choose N answers the certificate choice in advance.
//
// This program only chooses which of the programs beside it runs the command, before any
// library is loaded: zentrel-sign-headless where no dialog could reach anyone (the offscreen
// platform; every dialog question is answered as cancelled, as the desktop GUI would answer it
// there), which starts quickly without widgets and the desktop GUI, or there, for an XML
// request, zentrel-sign-xml, which also leaves PDF signing out; zentrel-sign-desktop, which
// carries them all, everywhere else. For an XML request whose document zentrel-sign-xml hands
// to the XML process, it starts that process first, so that it comes up while the program loads.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "SignExitCode.h"
#include "XmlModes.h"
#include "platform/process/Process.h"
#include "platform/worker/Worker.h"
#include "signing/XmlWorkerStart.h"

namespace {

bool isEmpty(const char* variable)
{
    const char* value = std::getenv(variable);
    return value == nullptr || *value == '\0';
}

// The platform Qt takes: QT_QPA_PLATFORM (its name before any ":" options); without it and
// without a display, the offscreen platform the programs choose then.
bool offscreenPlatform()
{
    if (isEmpty("QT_QPA_PLATFORM"))
        return isEmpty("DISPLAY") && isEmpty("WAYLAND_DISPLAY");
    const std::string platform = std::getenv("QT_QPA_PLATFORM");
    return platform.substr(0, platform.find(':')) == "offscreen";
}

// Only the arguments of the command itself: a Qt option (such as -platform) is for a GUI
// application.
bool commandArgumentsOnly(int argc, char* argv[])
{
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--choose")
            ++i;  // its value, whatever it looks like
        else if (!argument.empty() && argument[0] == '-' && argument != "-h" && argument != "--help" &&
                 argument.rfind("--choose=", 0) != 0)
            return false;
    }
    return true;
}

// The mode the command names (its first argument that is no option nor an option's value);
// null when there is none.
const char* modeArgument(int argc, char* argv[])
{
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--choose")
            ++i;
        else if (argument.empty() || argument[0] != '-')
            return argv[i];
    }
    return nullptr;
}

bool asksForHelp(int argc, char* argv[])
{
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "-h" || argument == "--help")
            return true;
    }
    return false;
}

// The mode zentrel-sign-xml would run; null where another program runs the command.
const char* xmlMode(int argc, char* argv[])
{
    if (!offscreenPlatform() || !commandArgumentsOnly(argc, argv) || asksForHelp(argc, argv))
        return nullptr;
    const char* mode = modeArgument(argc, argv);
    return mode && SignExit::isXmlMode(mode) ? mode : nullptr;
}

const char* programFor(int argc, char* argv[])
{
    if (!offscreenPlatform() || !commandArgumentsOnly(argc, argv))
        return "zentrel-sign-desktop";
    // The usage lists every mode.
    return xmlMode(argc, argv) ? "zentrel-sign-xml" : "zentrel-sign-headless";
}

// Starts the XML process now, with the settings' defaults, and names it to the program this one
// becomes: it comes up while that program loads its libraries, rather than after. Nothing when it
// cannot start: the program then starts it itself and reports why.
void startXmlWorker(const std::string& folder, Platform::Worker::Process& worker)
{
    const XmlWorkerStart::Bounds bounds =
        XmlWorkerStart::boundsOf(XmlWorkerStart::defaultAddressSpace, XmlWorkerStart::defaultSeconds);
    worker.startForHandOver(folder + XmlWorkerStart::programName, XmlWorkerStart::arguments(bounds),
                            XmlWorkerStart::limits(bounds), XmlWorkerStart::handOverVariable);
}

}  // namespace

int main(int argc, char* argv[])
{
    const std::string self = Platform::Process::currentExecutable();
    const std::string folder = self.substr(0, self.rfind('/') + 1);
    const std::string program = folder + programFor(argc, argv);
    // Stopped, should the program not start.
    Platform::Worker::Process worker;
    const char* mode = xmlMode(argc, argv);
    if (mode && SignExit::usesXmlWorker(mode))
        startXmlWorker(folder, worker);
    const std::string why = Platform::Process::replaceCurrent(program, std::vector<std::string>(argv, argv + argc));
    std::fprintf(stderr, "zentrel-sign: cannot start %s: %s\n", program.c_str(), why.c_str());
    return SignExit::Failed;
}
