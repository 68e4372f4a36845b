#include "host/ServiceHost.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QMetaObject>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QPointer>
#include <QSettings>
#include <QStandardPaths>
#include <QTextStream>
#include <QThread>
#include <atomic>
#include <cstdio>
#include <memory>

#include "api/RequestMapper.h"
#include "api/ServiceHooks.h"
#include "api/StatusCache.h"
#include "base/FileLogger.h"
#include "base/GuiHandOver.h"
#include "base/LogFormat.h"
#include "base/PadWindowSettings.h"
#include "base/Settings.h"
#include "base/SettingsRegistry.h"
#include "base/Translator.h"
#include "capture/BiometricalDataService.h"
#include "capture/FakeLectornWindow.h"
#include "capture/PrintRequest.h"
#include "capture/PrintTemporaryFolder.h"
#include "capture/SignPadController.h"
#include "capture/SignPadGUI.h"
#include "capture/remote/VCBackend.h"
#include "channels/ChannelsStartup.h"
#include "channels/SessionHooks.h"
#include "channels/serverapi.h"
#include "crypto/ApplicationProxy.h"
#include "gui/GuiBridgeRegistration.h"
#include "gui/MainDialog.h"
#include "host/AppUtils.h"
#include "host/ChildLeftovers.h"
#include "host/PrintingPlugins.h"
#include "host/StartFailure.h"
#include "host/StartupOptions.h"
#include "httpserver/HttpConnectionHandlerPool.h"
#include "httpserver/HttpListener.h"
#include "httpserver/StaticFileController.h"
#include "platform/account/Account.h"
#include "platform/stukit/ControlServer.h"
#include "platform/stukit/Simulator.h"
#include "platform/worker/Worker.h"
#include "records/Image.h"
#include "signing/BrevantaLib.h"
#include "signing/CngPolicy.h"
#include "signing/PdfVerifierWorker.h"
#include "signing/XmlDocumentWorker.h"
#include "signing/drawing/QtDrawing.h"
#include "signpad/CaptureDevice.h"
#include "signpad/PictureDecoder.h"
#include "signpad/TabletDisplayNames.h"
#include "syncview/ComboBoxManagerForQalm.h"
#include "syncview/LocalWindowFactory.h"
#include "syncview/SlaveWindow.h"
#include "syncview/WebApi.h"
#include "viewer/LectornModule.h"

QString iniFilePath;
HttpListener* httpListener = nullptr;
StaticFileController* staticFileController = nullptr;
QList<PrintPluginInterface*> printingPlugins;

namespace {

// A signal or a later start's "Quit" asked the program to end. Kept for good: an event loop that
// start-up runs (a notice's box, a wait) may take the request before the program's main loop
// runs, and that loop would start afresh, unaware of it.
bool quitAsked = false;
// The tray dialog's Quit has run for that request.
bool quitCarriedOut = false;
// Start-up has ended and the main loop runs: the tray dialog takes the later starts' messages.
bool serving = false;
// A later start asked for the window while the program was starting.
bool wakeupAsked = false;

// The printers and the viewer's tools for "/version", read off the request path.
StatusCache* statusCache = nullptr;

// How long stopping the HTTP service waits for handler threads still serving a request.
constexpr int stopGraceMs = 10000;
// How long the shutdown waits for a cancelled capture to end before the handlers are stopped.
constexpr int captureEndMs = 3000;

// The request handler behind a new listener: the router of the API paths, which hands
// everything else to the document root.
HttpRequestHandler* newRequestHandler()
{
    return new RequestMapper(nullptr);
}

// A new listener over group "listener" of the INI file; it binds at once, here, and its pool
// renews and installs the certificate here too (which may ask the user); then it serves on a
// thread of its own. Its settings and request handler go when its connection pool has gone
// (after the pool's threads); until then only the listener's thread uses them.
HttpListener* newListener(HttpListener::Accepting accepting)
{
    // The pool asks the certificate manager to renew and install the localhost certificate.
    ListenerCertificate::setManager(&AppUtils::instance());
    auto* settings = new QSettings(iniFilePath, QSettings::IniFormat);
    settings->beginGroup("listener");
    HttpRequestHandler* handler = newRequestHandler();
    auto* listener = new HttpListener(settings, handler, accepting);
    QObject::connect(listener->connectionPool(), &QObject::destroyed, handler, &QObject::deleteLater);
    QObject::connect(listener->connectionPool(), &QObject::destroyed, settings, &QObject::deleteLater);
    return listener;
}

// Connects the request router to the services above it and to the document root.
void installServiceHooks()
{
    ServiceHooks hooks;
    hooks.capture = [](const WebRequest& request) { return SignPadController::instance()->handleRequest(request); };
    hooks.biometricConversion = [](const WebRequest& request) {
        BiometricalDataService conversion;
        return conversion.handle(request);
    };
    hooks.deviceTexts = [] { return SignPadGUI::instance()->deviceTexts(); };
    hooks.selectedDeviceIndex = [] { return SignPadGUI::instance()->selectedDeviceIndex(); };
    hooks.remoteCapabilities = [] { return WebApi::webapi()->getRemoteCapabilities(); };
    hooks.printers = [] { return statusCache->printers(); };
    hooks.pdfTools = [] { return statusCache->hasPdfTools(); };
    hooks.callToolbox = [](const QString& function, const QString& argument) {
        WebApi::webapi()->callToolboxAPI(function, argument);
    };
    hooks.staticFiles = staticFileController;
    ServiceHooks::install(hooks);
}

// The command-channel backend while the session protocol is set up.
VCBackend* commandBackend = nullptr;

// The tray dialog went because the program ends (any thread reads it).
std::atomic<bool> trayDialogGone{false};

// Connects the session state and the relay endpoint to the backend, the tray dialog and the
// synchronized windows above them.
void installSessionHooks()
{
    SessionHooks hooks;
    hooks.startBackend = [] {
        if (commandBackend)
            return;
        commandBackend = new VCBackend;
        commandBackend->start();
    };
    hooks.stopBackend = [] {
        if (!commandBackend)
            return;
        // A backend whose thread did not end is left to it (the process is ending).
        if (commandBackend->stop())
            delete commandBackend;
        commandBackend = nullptr;
    };
    hooks.trayConnected = showTrayConnected;
    hooks.sessionModeChanged = [](int mode) {
        if (WebApi* web = WebApi::existing())
            web->changeMode(static_cast<serverapi::SessionMode>(mode));
    };
    SessionHooks::install(hooks);
    // The pad GUI sends its device list and mouse-simulator requests to the peer through the
    // backend's command channel.
    SignPadGUI::setCommandChannelSender(&VCBackend::send_data_to_remote_side_over_command_channel);
}

// Connects the synchronized windows' web API to the session state below it and to the tray
// and pad GUI above it.
void installWebApiHooks()
{
    WebApi* web = WebApi::webapi();
    // In AUTO mode the server side asks the client's configured mode to decide who captures.
    serverapi::instance().peerModeQuery = [] { return WebApi::webapi()->getRemoteVarnookMode(); };
    web->setTrayDisabledHook([](bool disabled) {
        if (MainDialog* dialog = MainDialog::instance())
            dialog->setTrayDisabled(disabled);
    });
    // The other side's request to bring the document viewer up reaches the pad GUI.
    SignPadGUI* gui = SignPadGUI::instance();
    QObject::connect(web, &WebApi::bringLectornOnTop_signal, gui, &SignPadGUI::bringLectornOnTop_signal);
    // ... and restoring this side's placeholder of a viewer that runs there asks for it.
    FakeLectornWindow::setBringViewerToFront([] { WebApi::webapi()->sendBringLectornOnTop(); });
    // The preview, display and placeholder windows; the display finds the pen display's pad
    // through the pad GUI and, once placed, has an open document viewer raised above it.
    web->setWindowFactory(std::make_unique<LocalWindowFactory>());
    SlaveWindow::setDtuFinder([] { return SignPadGUI::instance()->findDtuDevice(); });
    SlaveWindow::setViewerRaiser([] { emit SignPadGUI::instance()->bringLectornOverQalm_signal(); });
}

// Creates the static-file controller and the listener over their settings groups;
// true when the listener listens.
bool startHttpService()
{
    {
        QSettings docroot(iniFilePath, QSettings::IniFormat);
        docroot.beginGroup("docroot");
        staticFileController = new StaticFileController(&docroot);
    }
    statusCache = new StatusCache(StatusCache::systemSources());
    installServiceHooks();
    qDebug("ServiceHelper: Starting service");
    // It takes connections once start-up has ended and the program serves (quitBeforeServing):
    // until then they wait in the system's queue, and a stop asked meanwhile leaves nothing
    // served.
    httpListener = newListener(HttpListener::Accepting::Later);
    return httpListener->isListening();
}

void stopHttpService()
{
    if (httpListener) {
        const QPointer<HttpConnectionHandlerPool> pool = httpListener->connectionPool();
        // The listener's thread ends what waits there and stops the handler threads (never
        // killing one, within a bounded wait), then ends.
        delete httpListener;
        httpListener = nullptr;
        // The pool goes once its handlers have ended, before the static files they may still
        // be serving go away. A thread still serving a request gets a little longer to finish
        // it; the pool waits for it on this thread, which serves its events meanwhile.
        QDeadlineTimer deadline(stopGraceMs);
        for (;;) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            if (!pool || deadline.hasExpired())
                break;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            QThread::msleep(20);
        }
        if (pool) {
            qCritical("ServiceHelper: connection handlers still serving after %i ms; their files stay", stopGraceMs);
            return;
        }
    }
    ServiceHooks hooks = ServiceHooks::current();
    hooks.staticFiles = nullptr;
    hooks.printers = nullptr;
    hooks.pdfTools = nullptr;
    ServiceHooks::install(hooks);
    delete staticFileController;
    staticFileController = nullptr;
    delete statusCache;
    statusCache = nullptr;
}

}  // namespace

namespace {

// The control socket of the simulated STU pads: lets tests and demos plug a pad and move its
// pen. Only when the INI asks for it, and only for this user (see ControlServer).
std::unique_ptr<Platform::StuKit::ControlServer> stuControl;

// The pad library was initialised by init() and is released by shutdown().
bool padLibraryStarted = false;

void startStuControl(const QSettings& settings)
{
    if (!Setting::read(Setting::stuSimulatorControl, settings))
        return;
    auto server = std::make_unique<Platform::StuKit::ControlServer>();
    std::string error;
    if (!server->start(Platform::StuKit::ControlServer::defaultFolder(), &error)) {
        logFormat(QtCriticalMsg, "STU pad simulator: no control socket: %s", error.c_str());
        return;
    }
    logFormat(QtInfoMsg, "STU pad simulator: control socket %s", server->socketPath().c_str());
    stuControl = std::move(server);
    for (const QString& model : Setting::read(Setting::stuSimulatorPads, settings).split(',', Qt::SkipEmptyParts)) {
        bool ok = false;
        const uint productId = model.trimmed().toUInt(&ok, 0);
        const int pad = ok ? Platform::StuKit::Simulator::instance().plug(static_cast<std::uint16_t>(productId)) : 0;
        if (pad > 0)
            logFormat(QtInfoMsg, "STU pad simulator: pad %d plugged (%s)", pad, qUtf8Printable(model.trimmed()));
        else
            logFormat(QtWarningMsg, "STU pad simulator: no pad of model %s", qUtf8Printable(escapeForLog(model)));
    }
}

}  // namespace

void showTrayConnected(bool connected)
{
    // The synchronized windows' requests to the peer follow the command channel: waits end
    // when it goes, and new requests fail at once until it is back.
    // Also heard while the program quits, when the web API may be gone already.
    if (WebApi* web = WebApi::existing()) {
        if (!connected)
            web->unlockAllResponses();
        web->setDispatcherConnected(connected);
    }
    MainDialog* dialog = MainDialog::instance();
    if (!dialog) {
        // The tray dialog is made before the session channels start and goes before they end,
        // when the program quits: their last word then has no tray to reach. At any other time
        // the tray would show the wrong state.
        if (!trayDialogGone)
            logFormat(QtCriticalMsg, "MainDialog::instance() does not exist!");
        return;
    }
    dialog->setConnected(connected);
    emit dialog->set_mode_text_in_tray_menu_signal();
}

void deleteMainDialog()
{
    trayDialogGone = true;
    delete MainDialog::instance();
}

void applyProxySettings(const QSettings& settings)
{
    useApplicationProxy();
    if (Setting::read(Setting::proxyEnabled, settings)) {
        const qint64 type = Setting::read(Setting::proxyType, settings);
        if (type == 0) {
            QNetworkProxyFactory::setUseSystemConfiguration(true);
        } else {
            QNetworkProxy proxy(type == 1 ? QNetworkProxy::HttpProxy : QNetworkProxy::Socks5Proxy);
            proxy.setHostName(Setting::read(Setting::proxyHostName, settings));
            proxy.setPort(static_cast<quint16>(Setting::read(Setting::proxyPort, settings)));
            proxy.setUser(Setting::read(Setting::proxyUserName, settings));
            proxy.setPassword(Setting::read(Setting::proxyPassword, settings));
            QNetworkProxy::setApplicationProxy(proxy);
        }
    }
}

int init()
{
    catalogPath = QStringLiteral(":/varnook.msg");
    auto& names = TORVEX::SignPad::TabletDisplayNames::instance();
    names.first = Translator::translate(560, QStringLiteral("Signature Display")).toStdString();
    names.second = Translator::translate(561, QStringLiteral("Signature Pad")).toStdString();

    iniFilePath = searchConfigFile(executableName + ".ini");

    auto* logSettings = new QSettings(iniFilePath, QSettings::IniFormat);
    logSettings->beginGroup("logging");
    auto* logger = new FileLogger(logSettings);
    fileLogger = logger;
    logger->installMsgHandler();
    const int bufferSize = logSettings->value("bufferSize", 0).toInt();
    if (bufferSize >= 1 && logSettings->value("minLevel", 0).toInt() >= 1)
        qDebug("Logging buffer is enabled");
    logSettings->endGroup();

    logMessage(0, "Logger started\n");
    logFormat(QtInfoMsg, "##### STARTING %s %s", "zentrel", applicationVersion().toUtf8().constData());
    logMessage(0, "Reading settings from file " + iniFilePath.toStdString());
    // The interface language of this start, taken again now that the log is open to say which.
    currentLanguage = defaultGuiLanguage();
    setUpChannelsForQt();

    QSettings settings(iniFilePath, QSettings::IniFormat);
    bool known = false;
    const QString modeText = Setting::read(Setting::varnookMode, settings);
    const int mode = StartupOptions::varnookMode(modeText, &known);
    if (!known)
        logFormat(QtCriticalMsg, "Error: unknown varnook mode (%s), switching to auto", modeText.toUtf8().constData());
    serverapi::instance().ZENTRELMODE = mode;

    QStringList cannotPrint;
    if (!loadPrintingPlugins(&cannotPrint)) {
        if (cannotPrint.isEmpty())
            qWarning("PrintingPlugin load error: could not find any printing plugin.");
        else
            qWarning("PrintingPlugin: %s loaded but cannot print here (the reasons above); print requests are refused",
                     qUtf8Printable(cannotPrint.join(QStringLiteral(", "))));
    }
    PrintRequest::setPrintingPlugins(printingPlugins);
    // What prints of a run that was killed or crashed left behind. Only the instance that
    // serves gets here (a later start of the session wakes it and ends), and before it serves.
    PrintTemporaryFolder::removeLeftovers(QDir::tempPath());
    // And what it left for or from the programs it ran on outside data (they died with it), and
    // the pictures of the requests it served.
    ChildLeftovers::remove(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation), Image::cacheFolder(),
                           QDateTime::currentDateTime());

    PadWindowSettings& pad = PadWindowSettings::instance();
    pad.load(settings);
    SignPadGUI::instance()->setNoTabletWarningEnabled(pad.noDeviceWarning);
    if (pad.hideDisplay)
        logMessage(1, "SPECIAL SETTING in .ini file set: hide_display_and_preview_window is set to true!");
    if (pad.topmostOff)
        logMessage(1,
                   "SPECIAL SETTING in .ini file set: turn_off_preview_window_as_topmost_in_virtual_environments "
                   "is set to true!");

    // Painting works without a start-up step here (Qt's raster engine); visible signatures are
    // drawn in-process, as this program has Qt's GUI library loaded anyway.
    PDF::useQtDrawing();
    applyProxySettings(settings);
    startStuControl(settings);

    // The document viewer is bound now, on the GUI thread, which its windows and dialogs
    // belong to.
    lectornViewer();
    // The dialogs that library and request threads ask for, ready before the first request.
    registerGuiBridge();
    if (!startHttpService())
        return 1;
    // Without its certificate the listener serves plain HTTP on the same port (set-ups and
    // pages that use HTTP rely on that), but pages that call it over HTTPS fail: the user is
    // told why, where a failure to start would be told.
    const QString certificateFailure = AppUtils::instance().certificateFailure();
    if (!certificateFailure.isEmpty())
        StartFailure::warn(StartFailure::noCertificate(certificateFailure, iniFilePath));
    // Once the program serves (a start that cannot serve leaves the user's folders as they were)
    // and before the main dialog asks for the first windows and their pages. The log is open, so
    // what the web engine writes as it starts goes there.
    WebApi::prepareWebProfile();

    MainDialog::setHostServices({isServerCertificateValid, restartHttpsListener});
    // The pad library (with the pen-display provider the INI names) is ready before the main
    // dialog lists the devices for the first time.
    TORVEX::SignPad::CaptureDevice::global_init();
    padLibraryStarted = true;
    installWebApiHooks();
    MainDialog::createInstance();
    installSessionHooks();
    serverapi::instance().initSessionProtocol();
    BrevantaLib::instance();
    // The processes PDF and XML documents are worked on in are started now, so that the first
    // document does not wait for their start.
    PdfVerifierWorker::instance().prestart();
    XmlDocumentWorker::instance().prestart();
    // Likewise the decoder of the first request's pictures.
    TORVEX::SignPad::PictureDecoder::prestart();
    applyCngPolicy(Setting::read(Setting::useCng));
    // The moment the main loop ends (Quit, a signal), before the tray dialog and the services go.
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, [] { Platform::Worker::stopAll(); });
    qInfo("Application has started\n");
    return 0;
}

void shutdown()
{
    // Nothing done in a helper program (a verification) holds the end: every exchange under way
    // ends now, its helper killed and its page told that the program is quitting, and later ones
    // end before they start. Also when the main loop never ran (a stop during start-up).
    Platform::Worker::stopAll();
    // Request threads waiting for a dialog are answered "cancelled" now, and a capture in
    // flight ends as the pad's Cancel ends it (also when the loop ended without Quit), so that
    // they end on their own before their handlers are stopped. Stopping the handlers serves
    // the GUI thread's events meanwhile: the capture closes its windows through them.
    GuiHandOver::stop();
    SignPadController* captures = SignPadController::instance();
    captures->stopRequests();
    // The handlers are stopped once the request they run has ended: the capture needs this
    // thread meanwhile, which stopping the handlers would hold for their own time limit.
    const QDeadlineTimer captureDeadline(captureEndMs);
    while (captures->busy() && !captureDeadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
    stopHttpService();
    // No request uses the pad windows any more.
    SignPadGUI::instance()->shutdown();
    // The session channels go before the web API, whose dispatcher hears of their end, and
    // before the pad library: the backend may still serve a pad.
    serverapi::instance().releaseSessionProtocol();
    // The synchronized windows and their pages go while the web engine is still there; the web
    // API's deletion schedules the toolbox's in turn.
    WebApi::destroyInstance();
    for (int round = 0; round < 2; ++round)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ComboBoxManagerForQalm::release();
    if (padLibraryStarted) {
        TORVEX::SignPad::CaptureDevice::global_release();
        padLibraryStarted = false;
    }
    stuControl.reset();
    delete fileLogger.exchange(nullptr);
}

void restartHttpsListener()
{
    qDebug("RESTARTING HTTPS listener ...");
    if (httpListener) {
        // Request threads waiting for a dialog are answered "cancelled", so that the old
        // listener's handlers end on their own while the program goes on. Its port is free
        // again once it is gone; a handler still serving finishes under its pool, which then
        // goes on this thread.
        GuiHandOver::cancelWaiting();
        delete httpListener;
        httpListener = nullptr;
    }
    httpListener = newListener(HttpListener::Accepting::Now);
    qDebug("HTTPS listener restarted.");
}

namespace {

// Ends the program as the tray's Quit does once the dialog is there; before, it ends the event
// loop that runs (start-up goes on to its end, and the program then ends without serving).
void carryOutQuit()
{
    if (quitCarriedOut)
        return;
    if (MainDialog* dialog = MainDialog::instance()) {
        quitCarriedOut = true;
        dialog->appQuit();
    } else {
        QCoreApplication::quit();
    }
}

}  // namespace

void quitOnSignal(const QByteArray& signalName)
{
    if (quitAsked) {
        logFormat(QtInfoMsg, "Received %s while quitting", signalName.constData());
        return;
    }
    quitAsked = true;
    logFormat(QtInfoMsg, "Received %s: quitting", signalName.constData());
    // Taken during start-up, it leaves nothing served: the listener takes connections only
    // once the program serves (quitBeforeServing).
    // Queued, so that a signal taken while the event loop has not yet started still ends it
    // once it runs.
    QMetaObject::invokeMethod(QCoreApplication::instance(), &carryOutQuit, Qt::QueuedConnection);
}

void instanceMessage(const QString& message)
{
    if (serving) {
        if (MainDialog* dialog = MainDialog::instance())
            dialog->ipcMessage(message);
        return;
    }
    logMessage(0, "IPC message received during start-up: " + escapeForLog(message).toStdString());
    if (message == QLatin1String("Quit"))
        quitOnSignal(QByteArrayLiteral("Quit"));
    else if (message == QLatin1String("Wakeup"))
        wakeupAsked = true;
}

bool quitBeforeServing()
{
    if (!quitAsked) {
        serving = true;
        if (httpListener)
            httpListener->startAccepting();
        if (wakeupAsked) {
            if (MainDialog* dialog = MainDialog::instance())
                dialog->ipcMessage(QStringLiteral("Wakeup"));
        }
        return false;
    }
    logFormat(QtInfoMsg, "Asked to end during start-up: quitting without serving");
    carryOutQuit();
    return true;
}

bool isServerCertificateValid()
{
    if (!httpListener || !httpListener->connectionPool())
        return false;
    QSettings settings(iniFilePath, QSettings::IniFormat);
    settings.beginGroup("listener");
    return listenerCertificateValid(&settings);
}

bool isRunningAsSystem()
{
    // Said by the caller, on standard error, in one sentence.
    return Platform::Account::isSystemAccount();
}

void printVersion(const QString& text)
{
    static QTextStream out(stdout);
    out << text;
    out.flush();
}
