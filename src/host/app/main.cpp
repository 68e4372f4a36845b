// The zentrel program: a tray service that offers document signing to web pages.
#include <QAbstractEventDispatcher>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStyleFactory>
#include <QThread>
#include <memory>

#include "base/Settings.h"
#include "base/SettingsRegistry.h"
#include "gui/MainDialog.h"
#include "host/AppUtils.h"
#include "host/ServiceHost.h"
#include "host/StartupOptions.h"
#include "platform/signals/TerminationSignals.h"
#include "shared/QtSingleApplication.h"
#include "signpad/Stopwatch.h"
#include "syncview/WebApi.h"

int main(int argc, char* argv[])
{
    QDir::setCurrent(QFileInfo(QString::fromLocal8Bit(argv[0])).absoluteDir().canonicalPath());

    {
        const int attribute = StartupOptions::openGlAttribute(Setting::read(Setting::openGl));
        if (attribute >= 0)
            QCoreApplication::setAttribute(static_cast<Qt::ApplicationAttribute>(attribute));
    }

    if (isRunningAsSystem())
        return 0;

    // The version is answered before the application object exists: that needs a display,
    // and the version is asked for from terminals and by the update program without one.
    QStringList rawArgs;
    for (int i = 0; i < argc; ++i)
        rawArgs.append(QString::fromLocal8Bit(argv[i]));
    if (StartupOptions::wantsVersion(rawArgs)) {
        printVersion(applicationVersion() + QLatin1Char('\n'));
        return 0;
    }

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

    TORVEX::SignPad::Stopwatch::startup().restart();
    AppUtils::setNoticesLogged(StartupOptions::startsInTray(args));
    int r = init();
    if (r == 0) {
        MainDialog* dialog = MainDialog::instance();
        QObject::connect(app.get(), &QtSingleApplication::messageReceived, dialog, &MainDialog::ipcMessage);
        if (!StartupOptions::startsHidden(args))
            dialog->activate();
        r = QApplication::exec();
        delete dialog;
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
