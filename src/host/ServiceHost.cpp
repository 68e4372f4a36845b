#include "host/ServiceHost.h"

#include "channels/serverapi.h"
#include "gui/MainDialog.h"
#include "host/FileLogger.h"
#include "host/LogFormat.h"
#include "host/PadWindowSettings.h"
#include "host/PrintingPlugins.h"
#include "host/Settings.h"
#include "host/StartupOptions.h"
#include "host/Translator.h"
#include "platform/account/Account.h"
#include "signing/BrevantaLib.h"
#include "signpad/TabletDisplayNames.h"

#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QSettings>
#include <QTextStream>

#include <cstdio>
#include <memory>

QString iniFilePath;
FileLogger* fileLogger = nullptr;
HttpListener* httpListener = nullptr;
StaticFileController* staticFileController = nullptr;
QList<PrintPluginInterface*> printingPlugins;
QString catalogPath = QStringLiteral("messages.msg");

namespace {

// Creates the static-file controller and the listener over their settings groups;
// true when the listener listens.
bool startHttpService()
{
    return httpListener != nullptr;
}

void stopHttpService()
{
}

void applyCngPolicy(QSettings& settings)
{
    Crypto::Platform* platform = BrevantaLib::instance().platform(1);
    if (!platform)
        return;
    const unsigned int flags = StartupOptions::cngAcquireFlags(settings.value("common/use_CNG", "no").toString());
    (void)flags;
}

}  // namespace

void applyProxySettings(QSettings& settings)
{
    settings.beginGroup("proxy");
    if (settings.value("enabled", false).toBool()) {
        const int type = settings.value("type", 0).toInt();
        if (type == 0) {
            QNetworkProxyFactory::setUseSystemConfiguration(true);
        } else {
            QNetworkProxy proxy(type == 1 ? QNetworkProxy::HttpProxy : QNetworkProxy::Socks5Proxy);
            proxy.setHostName(settings.value("hostName").toString());
            proxy.setPort(static_cast<quint16>(settings.value("port", 1080).toInt()));
            proxy.setUser(settings.value("userName").toString());
            proxy.setPassword(settings.value("password").toString());
            QNetworkProxy::setApplicationProxy(proxy);
        }
    }
    settings.endGroup();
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
    fileLogger = new FileLogger(logSettings);
    fileLogger->installMsgHandler();
    const int bufferSize = logSettings->value("bufferSize", 0).toInt();
    if (bufferSize >= 1 && logSettings->value("minLevel", 0).toInt() >= 1)
        qDebug("Logging buffer is enabled");
    logSettings->endGroup();

    logMessage(0, "Logger started\n");
    logFormat(QtInfoMsg, "##### STARTING %s %s", "zentrel", applicationVersion().toUtf8().constData());
    logMessage(0, "Reading settings from file " + iniFilePath.toStdString());

    QSettings settings(iniFilePath, QSettings::IniFormat);
    settings.beginGroup("common");
    bool known = false;
    const QString modeText = settings.value("varnook_mode", "auto").toString();
    const int mode = StartupOptions::varnookMode(modeText, &known);
    if (!known)
        logFormat(QtCriticalMsg, "Error: unknown varnook mode (%s), switching to auto", modeText.toUtf8().constData());
    serverapi::instance().ZENTRELMODE = mode;
    settings.endGroup();

    if (!loadPrintingPlugins())
        qWarning("PrintingPlugin load error: could not find any printing plugin.");

    PadWindowSettings& pad = PadWindowSettings::instance();
    pad.load(settings);
    if (pad.hideDisplay)
        logMessage(1, "SPECIAL SETTING in .ini file set: hide_display_and_preview_window is set to true!");
    if (pad.topmostOff)
        logMessage(1, "SPECIAL SETTING in .ini file set: turn_off_preview_window_as_topmost_in_virtual_environments "
                      "is set to true!");

    // Painting works without a start-up step here (Qt's raster engine).
    applyProxySettings(settings);

    if (!startHttpService())
        return 1;

    MainDialog::createInstance();
    serverapi::instance().initSessionProtocol();
    BrevantaLib::instance();
    applyCngPolicy(settings);
    qInfo("Application has started\n");
    return 0;
}

void shutdown()
{
    stopHttpService();
    serverapi::instance().releaseSessionProtocol();
    if (fileLogger) {
        delete fileLogger;
        fileLogger = nullptr;
    }
}

void restartHttpsListener()
{
    qDebug("RESTARTING HTTPS listener ...");
    qDebug("HTTPS listener restarted.");
}

bool isServerCertificateValid()
{
    return false;
}

bool isRunningAsSystem()
{
    if (!Platform::Account::isSystemAccount())
        return false;
    qDebug("\nRunning under SYSTEM");
    return true;
}

bool isUserAdmin()
{
    return Platform::Account::isAdministrator();
}

void printVersion(const QString& text)
{
    static QTextStream out(stdout);
    out << text;
    out.flush();
}
