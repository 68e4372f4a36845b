// The zentrel program: a tray service that offers document signing to web pages.
#include <QAbstractEventDispatcher>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStyleFactory>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <memory>

#include "base/Settings.h"
#include "base/SettingsRegistry.h"
#include "gui/MainDialog.h"
#include "host/AppUtils.h"
#include "host/ServiceHost.h"
#include "host/StartFailure.h"
#include "host/StartupOptions.h"
#include "host/UserUninstall.h"
#include "httpserver/HttpListener.h"
#include "platform/memory/Allocator.h"
#include "platform/process/Process.h"
#include "platform/signals/TerminationSignals.h"
#include "shared/QtSingleApplication.h"
#include "signpad/Stopwatch.h"
#include "syncview/ContentView.h"
#include "syncview/WebApi.h"

namespace {

// "--uninstall-user": undoes what the program's starts changed for this user. Needs no
// display; refuses while this user's program runs, which would put things back.
int uninstallUser(int& argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("Zentrel");
    QCoreApplication::setOrganizationName("TORVEX");
    if (Platform::Process::isRunning({"zentrel", false})) {
        std::fprintf(stderr,
                     "zentrel is running: quit it first (tray menu, Quit), then run zentrel --uninstall-user.\n");
        return 1;
    }
    UserUninstall uninstall;
    const bool ok = uninstall.run();
    for (const QString& line : uninstall.report())
        std::printf("%s\n", qPrintable(line));
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char* argv[])
{
    Platform::Memory::keepFreedMemoryForReuse();

    // The command line first, before anything is read, made or shown: the usage and a refused
    // option need no display, no configuration and change nothing.
    QStringList rawArgs;
    for (int i = 0; i < argc; ++i)
        rawArgs.append(QString::fromLocal8Bit(argv[i]));
    const StartupOptions::CommandLine commandLine = StartupOptions::readCommandLine(rawArgs);
    if (commandLine.request == StartupOptions::CommandLine::Help) {
        std::fputs(qUtf8Printable(StartupOptions::usage()), stdout);
        return StartupOptions::ExitDone;
    }
    if (commandLine.request == StartupOptions::CommandLine::Refused) {
        std::fprintf(stderr, "zentrel: %s\nRun \"zentrel --help\" for the options.\n",
                     qUtf8Printable(commandLine.problem));
        return StartupOptions::ExitUsage;
    }

    // The program's own folder, also when started through a link or by a bare name from PATH:
    // the configuration, plug-ins and modules are looked for from there.
    const QString program = QString::fromStdString(Platform::Process::currentExecutable());
    QDir::setCurrent(QFileInfo(program.isEmpty() ? QString::fromLocal8Bit(argv[0]) : program).absolutePath());

    // The version is answered before the application object exists: that needs a display,
    // and the version is asked for from terminals and by the update program without one. Root
    // may ask for it too.
    if (StartupOptions::wantsVersion(rawArgs)) {
        printVersion(applicationVersion() + QLatin1Char('\n'));
        return StartupOptions::ExitDone;
    }

    if (isRunningAsSystem()) {
        std::fputs(
            "zentrel: Cannot start as root, as the service belongs in a desktop user's session "
            "(set ZENTREL_ALLOW_ROOT=1 to run it as root all the same, as containers and tests do).\n",
            stderr);
        return StartupOptions::ExitStartFailed;
    }

    if (StartupOptions::wantsUninstallUser(rawArgs))
        return uninstallUser(argc, argv);

    // Without its configuration the service has no port to listen on: said at once, with the
    // folders that were searched, instead of after every reader of the file has missed it.
    const QString iniName = executableName + QStringLiteral(".ini");
    const QStringList iniFolders = configSearchFolders();
    if (std::none_of(iniFolders.begin(), iniFolders.end(),
                     [&](const QString& folder) { return fileExists(folder + QLatin1Char('/') + iniName); })) {
        StartFailure::report(StartFailure::missingIni(iniName, iniFolders), argc, argv);
        return StartupOptions::ExitStartFailed;
    }

    {
        const int attribute = StartupOptions::openGlAttribute(Setting::read(Setting::openGl));
        if (attribute >= 0)
            QCoreApplication::setAttribute(static_cast<Qt::ApplicationAttribute>(attribute));
    }

    // The synchronized windows' web views: asked for before the application object exists.
    ContentView::prepareApplication();

    auto app = std::make_unique<QtSingleApplication>(QStringLiteral("zentrel"), argc, argv, false);
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    QCoreApplication::setApplicationName("Zentrel");
    QCoreApplication::setOrganizationName("TORVEX");
    QGuiApplication::setQuitOnLastWindowClosed(false);
    QCoreApplication::setApplicationVersion(applicationVersion());
    WebApi::webapi();

    const QStringList args = QCoreApplication::arguments();
    if (StartupOptions::autostartStops(userSettings(), args))
        return 0;
    if (app->isRunning()) {
        app->sendMessage(QStringLiteral("Wakeup"), 5000);
        return 0;
    }

    // A logout, a service manager's stop or Ctrl-C ends the program the way Quit does:
    // settings written, handlers stopped, runtime files removed, the log closed.
    Platform::TerminationSignals termination;
    QObject::connect(&termination, &Platform::TerminationSignals::received,
                     [](int signalNumber) { quitOnSignal(Platform::TerminationSignals::nameOf(signalNumber)); });
    // So does a later start's "Quit", also one that an event loop of start-up takes.
    QObject::connect(app.get(), &QtSingleApplication::messageReceived, &instanceMessage);

    TORVEX::SignPad::Stopwatch::startup().restart();
    AppUtils::setNoticesLogged(StartupOptions::startsInTray(args));
    int r = init();
    if (r != 0 && httpListener)
        StartFailure::report(StartFailure::noPort(httpListener->triedPorts(), httpListener->triedPortsInUse(),
                                                  httpListener->bindError(), iniFilePath),
                             argc, argv);
    if (r == 0) {
        MainDialog* dialog = MainDialog::instance();
        // Stops asked while no event loop ran are taken before anything is served.
        termination.takePending();
        app->receivePendingMessages();
        if (!quitBeforeServing()) {
            if (!StartupOptions::startsHidden(args))
                dialog->activate();
            r = QApplication::exec();
        }
        deleteMainDialog();
    }
    shutdown();

    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    for (int pass = 0; pass < 101; ++pass) {
        if (!dispatcher || !dispatcher->processEvents(QEventLoop::ExcludeUserInputEvents))
            break;
        if (pass < 100)
            QThread::msleep(1);
    }
    return r;
}
