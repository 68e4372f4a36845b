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
// carries them all, everywhere else.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "SignExitCode.h"
#include "XmlModes.h"
#include "platform/process/Process.h"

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

const char* programFor(int argc, char* argv[])
{
    if (!offscreenPlatform() || !commandArgumentsOnly(argc, argv))
        return "zentrel-sign-desktop";
    // The usage lists every mode.
    const char* mode = asksForHelp(argc, argv) ? nullptr : modeArgument(argc, argv);
    return mode && SignExit::isXmlMode(mode) ? "zentrel-sign-xml" : "zentrel-sign-headless";
}

}  // namespace

int main(int argc, char* argv[])
{
    const std::string self = Platform::Process::currentExecutable();
    const std::string program = self.substr(0, self.rfind('/') + 1) + programFor(argc, argv);
    const std::string why = Platform::Process::replaceCurrent(program, std::vector<std::string>(argv, argv + argc));
    std::fprintf(stderr, "zentrel-sign: cannot start %s: %s\n", program.c_str(), why.c_str());
    return SignExit::Failed;
}
