/*
 * Bridges calls from a window's page to the process-wide WebApi. Each slot first passes
 * callerAllowed, which judges the page the attached view shows at that moment; a refused call is
 * logged and yields an empty or zero result. The property getters skip that check and read from
 * the owner window or WebApi directly. attachView has to run before slots are used, since without
 * a view they all refuse.
 */
#include "syncview/WebApi4jsLight.h"

#include <QRect>

#include "base/LogFormat.h"
#include "syncview/BrowserWindowApi.h"
#include "syncview/ContentView.h"

namespace {
constexpr int LogCritical = 2;
}

WebApi4jsLight::WebApi4jsLight(BrowserWindowApi* ownerWindow) : QObject(nullptr), ownerWindow(ownerWindow) {}

void WebApi4jsLight::attachView(ContentView* contentView)
{
    // Held in a QPointer, so it turns null when the view is destroyed and later calls are refused
    // instead of reaching a dead object.
    view = contentView;
}

bool WebApi4jsLight::callerAllowed(const char* slot) const
{
    if (view && view->pageMayUseApi())
        return true;
    // User info and query are stripped because they can carry credentials that must not end up in
    // the log.
    const QString page = view ? view->page()->url().toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery) : QString();
    logFormat(QtWarningMsg, "WebApi4jsLight::%s: refused for page \"%s\"", slot,
              escapeForLog(page.left(200)).toUtf8().constData());
    return false;
}

QString WebApi4jsLight::windowName() const
{
    return ownerWindow ? ownerWindow->api_getWindowName() : QString();
}

QVariantMap WebApi4jsLight::windowTopLeft() const
{
    // Without an owner window the default QPoint gives 0, 0.
    const QPoint position = ownerWindow ? ownerWindow->api_getGlobalPosition() : QPoint();
    return {{"x", position.x()}, {"y", position.y()}};
}

int WebApi4jsLight::port() const
{
    return WebApi::port();
}

void WebApi4jsLight::openUrl(QString url, bool sync, QString windowName)
{
    if (callerAllowed("openUrl"))
        WebApi::webapi()->openUrl(url, sync, windowName);
}

void WebApi4jsLight::setWindowState(int mask, int state, QString windowName)
{
    if (callerAllowed("setWindowState"))
        WebApi::webapi()->setWindowState(mask, state, windowName);
}

int WebApi4jsLight::getWindowState(QString windowName)
{
    // 0 has no state bit set, so a refused page sees the same value as for a window with no
    // states.
    return callerAllowed("getWindowState") ? WebApi::webapi()->getWindowState(windowName) : 0;
}

QVariantMap WebApi4jsLight::transformJavascriptObjectRectToGlobalCoordinates(QString windowName,
                                                                             QVariantMap javascriptObjectRect)
{
    if (!callerAllowed("transformJavascriptObjectRectToGlobalCoordinates"))
        return {};
    // Missing or non-numeric entries become 0, and the values are whole numbers before the zoom is
    // applied.
    const QRect rect(javascriptObjectRect.value("x").toInt(), javascriptObjectRect.value("y").toInt(),
                     javascriptObjectRect.value("width").toInt(), javascriptObjectRect.value("height").toInt());
    BrowserWindowApi* window = windowName.isEmpty() ? ownerWindow : WebApi::webapi()->findWindow(windowName);
    if (!window) {
        logMessage(LogCritical, "WebApi4jsLight::transformJavascriptObjectRectToGlobalCoordinates: " +
                                    escapeForLog(windowName.toStdString()) + " window is nullptr!");
        // The same empty map as for a refused caller; only the log tells the two apart.
        return {};
    }
    const QPoint position = window->api_getGlobalPosition();
    const double zoom = window->api_getZoomFactor();
    // Zoom scales the offset inside the page, then the window's position is added unscaled: x 10
    // at zoom 1.5 in a window at 100 gives 115, and width 40 gives 60.
    return {{"x", rect.x() * zoom + position.x()},
            {"y", rect.y() * zoom + position.y()},
            {"width", rect.width() * zoom},
            {"height", rect.height() * zoom}};
}

QString WebApi4jsLight::publishFile(QString path, int timeout)
{
    return callerAllowed("publishFile") ? WebApi::webapi()->publishFile(path, timeout) : QString();
}

void WebApi4jsLight::unpublishFile(QString path)
{
    if (callerAllowed("unpublishFile"))
        WebApi::webapi()->unpublishFile(path);
}

QString WebApi4jsLight::publishFileContent(QString fileName, QString base64, int timeout)
{
    return callerAllowed("publishFileContent") ? WebApi::webapi()->publishFileContent(fileName, base64, timeout)
                                               : QString();
}

QString WebApi4jsLight::getSettings(QString name)
{
    return callerAllowed("getSettings") ? WebApi::webapi()->getSettings(name) : QString();
}

QString WebApi4jsLight::getSetting(QString name, QString section, QString key)
{
    return callerAllowed("getSetting") ? WebApi::webapi()->getSetting(name, section, key) : QString();
}

void WebApi4jsLight::notifyWindow(QString windowName, QVariantMap evt)
{
    if (!callerAllowed("notifyWindow"))
        return;
    // The receiving page learns who sent it; a page cannot speak for another window.
    evt["source"] = this->windowName();
    // evt is this slot's own copy, so a "source" supplied by the page has already been overwritten
    // here.
    WebApi::webapi()->notifyWindow(windowName, evt);
}
