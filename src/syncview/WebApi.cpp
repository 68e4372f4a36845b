#include "syncview/WebApi.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QMutex>
#include <QTimer>

#include "base/LogFormat.h"
#include "records/CaptureErrorCode.h"
#include "syncview/DisplayManger.h"

namespace {

QMutex g_lock;
WebApi* g_instance = nullptr;

}  // namespace

WebApi::WebApi()
{
    qRegisterMetaType<serverapi::SessionMode>("SessionMode");
    DisplayManger::slaveWindowDisplayManger();
}

WebApi* WebApi::webapi()
{
    QMutexLocker guard(&g_lock);
    if (!g_instance) {
        g_instance = new WebApi;
        QCoreApplication* app = QCoreApplication::instance();
        if (app && g_instance->thread() != app->thread()) {
            logFormat(QtCriticalMsg, "WebApi::webapi was created in not GUI thread. Moving to GUI thread.");
            g_instance->moveToThread(app->thread());
        }
    }
    return g_instance;
}

void WebApi::destroyInstance()
{
    QMutexLocker guard(&g_lock);
    if (!g_instance)
        return;
    g_instance->disconnect();
    g_instance->deleteLater();
    g_instance = nullptr;
}

QString WebApi::getRemoteCapabilities()
{
    return QString();
}

WebReply WebApi::forwardHttpRequest(const WebRequest&)
{
    // No channel to the other side is built yet: nobody can answer.
    QJsonObject reply;
    reply.insert("error", errorValue(CaptureErrorCode::PeerDidNotAnswer));
    reply.insert("errorMessage", QStringLiteral("Client disconnected."));
    return WebReply::json(reply, "application/json");
}

void WebApi::notifyVarnookEvent(bool) {}

void WebApi::callToolboxAPI(const QString&, const QString&) {}

void WebApi::changeMode(serverapi::SessionMode newMode)
{
    if (QCoreApplication* app = QCoreApplication::instance()) {
        if (thread() != app->thread())
            moveToThread(app->thread());
    }
    QTimer::singleShot(0, this, [this, newMode] { changeModeSlot(newMode); });
}

void WebApi::changeModeSlot(serverapi::SessionMode newMode)
{
    const int split = static_cast<int>(serverapi::instance().getSplitMode());
    if (newMode == lastSessionMode && split == lastSplitMode)
        return;
    lastSessionMode = newMode;
    lastSplitMode = split;
    logDebugFormat("WebApi::changeModeSlot: session mode %d, split mode %d", int(newMode), split);
}

QObject* WebApi::findWindow(const QString& windowName)
{
    if (windowName == QLatin1String("preview") || windowName == QLatin1String("display") ||
        windowName == QLatin1String("toolbox"))
        return nullptr;  // no browser window of any role exists in this build
    logFormat(QtCriticalMsg, "WebApi :: no such window %s", windowName.toUtf8().constData());
    return nullptr;
}

void WebApi::setWindowState(int, int, QString windowName)
{
    // Until the browser windows exist every role is empty, and an empty role is left alone.
    findWindow(windowName);
}
