// printtool: loads the print plug-ins from the "plugins" folder beside it, as zentrel loads
// its own, and prints a PDF file through the first plug-in that succeeds.
//
//   printtool check                    which plug-ins were loaded (init and canPrint passed)
//   printtool print FILE               print FILE on the default printer
//   printtool print-to FILE PRINTER    print FILE on PRINTER
//
// zentrel.ini is looked for from the current folder upwards. The plug-ins' error texts go to
// standard error; exit status 0 when printed (check: when a plug-in was loaded), 1 when not,
// 2 for a usage error.
#include <QCoreApplication>
#include <QStringList>
#include <cstdio>

#include "base/Settings.h"
#include "host/PrintingPlugins.h"
#include "host/ServiceHost.h"
#include "printplugin/PrintPluginInterface.h"

namespace {

enum ExitCode { Printed = 0, NotPrinted = 1, UsageError = 2 };

int usage()
{
    std::fputs("Usage: printtool check | print FILE | print-to FILE PRINTER\n", stderr);
    return UsageError;
}

void report(const QStringList& errors)
{
    for (const QString& error : errors)
        std::fprintf(stderr, "printtool: %s\n", qPrintable(error));
}

}  // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    // The same per-user and machine settings as the service.
    QCoreApplication::setApplicationName("Zentrel");
    QCoreApplication::setOrganizationName("TORVEX");

    const QStringList args = QCoreApplication::arguments().mid(1);
    const QString command = args.value(0);
    if (!((command == "check" && args.size() == 1) || (command == "print" && args.size() == 2) ||
          (command == "print-to" && args.size() == 3)))
        return usage();

    iniFilePath = searchConfigFile(executableName + ".ini");
    const bool loaded = loadPrintingPlugins();
    std::printf("printtool: %lld print plug-in(s) loaded\n", static_cast<long long>(printingPlugins.size()));
    if (command == "check")
        return loaded ? Printed : NotPrinted;

    QStringList errors;
    for (PrintPluginInterface* plugin : qAsConst(printingPlugins)) {
        const bool printed =
            command == "print" ? plugin->printFile(args[1], &errors) : plugin->printFileTo(args[1], args[2], &errors);
        if (printed) {
            report(errors);
            std::printf("printtool: printed %s\n", qPrintable(args[1]));
            return Printed;
        }
    }
    report(errors);
    std::printf("printtool: not printed %s\n", qPrintable(args[1]));
    return NotPrinted;
}
