/*
 * Judges the arguments a start was given and maps two settings texts to numbers, keeping no state
 * between calls. The program's main runs readCommandLine first, on the raw arguments, and goes on
 * only if the answer is a plain start. That answer names no switch, so the small queries below
 * search the argument list again for the one each cares about. autostartStops also consults the
 * user's settings, while varnookMode and openGlAttribute look at nothing but the text they are
 * handed.
 */
#include "host/StartupOptions.h"

#include <QSettings>
#include <cstddef>

namespace StartupOptions {

namespace {

// The program's own switches, each in every spelling it is known by.
const char* const ownSwitches[] = {"-h",         "--help",     "-v",      "--version", "--uninstall-user",
                                   "-autostart", "-AUTOSTART", "-intray", "-INTRAY"};

// Qt's options that the application object takes off the command line (the GUI application's,
// the widgets' and the X11 platform's), with or without a value after them.
const char* const qtOptionsWithValue[] = {
    "platform", "platformpluginpath", "platformtheme", "plugin",  "qwindowgeometry", "geometry",   "qwindowtitle",
    "title",    "qwindowicon",        "icon",          "session", "style",           "stylesheet", "display",
    "name"};
// These stand alone: a word after one is judged as an argument of its own, so "-sync yes" is
// refused at "yes".
const char* const qtFlags[] = {"reverse", "testability", "widgetcount", "nograb", "dograb", "sync"};
// Qt's options that carry their value after "=".
const char* const qtOptionsWithEquals[] = {"style=", "stylesheet=", "qmljsdebugger="};

// N is deduced from the table, so entries can be added without keeping a count. The whole name
// must match, case included.
template <std::size_t N>
bool listed(const char* const (&names)[N], const QString& name)
{
    for (const char* known : names) {
        if (name == QLatin1String(known))
            return true;
    }
    return false;
}

}  // namespace

// Goes through the arguments once, and the first one that fits no table ends the reading with a
// refusal.
CommandLine readCommandLine(const QStringList& args)
{
    CommandLine line;
    bool help = false;
    for (int i = 1; i < args.size(); ++i) {
        const QString& arg = args[i];
        if (listed(ownSwitches, arg)) {
            // Help is only remembered here, because a later bad argument outranks it: "--help
            // -bogus" is refused.
            help = help || arg == QLatin1String("-h") || arg == QLatin1String("--help");
            continue;
        }
        // Qt reads its options with one dash or two.
        const QString qt = arg.startsWith(QLatin1String("--")) ? arg.mid(2) : arg.mid(1);
        // The dash is tested again because mid(1) cuts off whatever character comes first:
        // "xstyle" would otherwise pass as "style".
        if (arg.startsWith('-') && listed(qtOptionsWithValue, qt)) {
            if (i + 1 >= args.size()) {
                line.request = CommandLine::Refused;
                line.problem = QStringLiteral("option %1 needs a value").arg(arg);
                return line;
            }
            // The value is skipped unjudged, so it may look like anything: in "-title --help" the
            // second word asks for no help.
            ++i;
            continue;
        }
        if (arg.startsWith('-') && listed(qtFlags, qt))
            continue;
        bool withEquals = false;
        // Only the start is compared, as the value follows directly: "--style=fusion" becomes
        // "style=fusion", which begins with "style=".
        for (const char* option : qtOptionsWithEquals)
            withEquals = withEquals || (arg.startsWith('-') && qt.startsWith(QLatin1String(option)));
        if (withEquals)
            continue;
        line.request = CommandLine::Refused;
        // A lone "-" or an empty argument names no option and is reported as unexpected.
        line.problem = arg.startsWith('-') && arg.size() > 1 ? QStringLiteral("unknown option %1").arg(arg)
                                                             : QStringLiteral("unexpected argument %1").arg(arg);
        return line;
    }
    if (help)
        line.request = CommandLine::Help;
    return line;
}

// Nothing ties this text to ownSwitches or ExitCode; a change to either has to be repeated here by
// hand.
QString usage()
{
    return QStringLiteral(
        "Usage: zentrel [-intray | -autostart]\n"
        "       zentrel -v | --version | --uninstall-user | -h | --help\n"
        "Serves web pages on this machine (on 127.0.0.1) with signature capture and document signing,\n"
        "from an icon in the system tray. Settings come from zentrel.ini, looked for in the program's\n"
        "folder and in the \"etc\" folders above it.\n"
        "\n"
        "  -intray            start in the tray without showing the main window\n"
        "  -autostart         as started by the session's autostart: end at once when autostart was\n"
        "                     switched off in the tray menu, otherwise start as with -intray\n"
        "  -v, --version      print the version and exit\n"
        "  --uninstall-user   remove what the program set up for this user (its root certificate in\n"
        "                     the certificate stores and browsers, the autostart entry, settings and\n"
        "                     data apart from the certificate stores) and exit\n"
        "  -h, --help         print this text and exit\n"
        "The switches -intray and -autostart are also known in capitals (-INTRAY, -AUTOSTART).\n"
        "Qt's own options are passed on to Qt, for example -platform offscreen (no display needed,\n"
        "no windows shown) or -display :1.\n"
        "\n"
        "Exit status: 0 when the service ended normally (or the switch did its work), 1 when it could\n"
        "not start, 2 for an unknown option.\n");
}

bool hasSwitch(const QStringList& args, const QString& lowerCaseSwitch)
{
    return args.contains(lowerCaseSwitch, Qt::CaseSensitive) ||
           args.contains(lowerCaseSwitch.toUpper(), Qt::CaseSensitive);
}

bool wantsVersion(const QStringList& args)
{
    return args.contains(QStringLiteral("-v")) || args.contains(QStringLiteral("--version"));
}

bool wantsUninstallUser(const QStringList& args)
{
    return args.contains(QStringLiteral("--uninstall-user"));
}

bool startsHidden(const QStringList& args)
{
    return hasSwitch(args, QStringLiteral("-autostart")) || hasSwitch(args, QStringLiteral("-intray"));
}

// Narrower than startsHidden: "-autostart" alone hides the window but gives false here.
bool startsInTray(const QStringList& args)
{
    return hasSwitch(args, QStringLiteral("-intray"));
}

bool autostartStops(QSettings& user, const QStringList& args)
{
    // The contains() test keeps a missing key apart from a stored false, since both read as false
    // through value().
    return user.contains(QStringLiteral("auto_start")) && !user.value(QStringLiteral("auto_start"), false).toBool() &&
           hasSwitch(args, QStringLiteral("-autostart"));
}

int varnookMode(const QString& text, bool* known)
{
    // The position sets the mode: "client" at index 2 gives 3. The loop's bound of 5 must follow
    // the length of this list.
    static const char* const names[] = {"auto", "server", "client", "desktop", "fetcher"};
    for (int i = 0; i < 5; ++i) {
        if (text == QLatin1String(names[i])) {
            if (known)
                *known = true;
            return i + 1;
        }
    }
    if (known)
        *known = false;
    // The same number as "auto"; only known tells the two apart.
    return 1;
}

int openGlAttribute(const QString& text)
{
    if (text == QLatin1String("desktop"))
        return Qt::AA_UseDesktopOpenGL;
    if (text == QLatin1String("angle"))
        return Qt::AA_UseOpenGLES;
    if (text == QLatin1String("software"))
        return Qt::AA_UseSoftwareOpenGL;
    // Not an attribute: the caller sets one only for results from 0 up.
    return -1;
}

}  // namespace StartupOptions
