#pragma once

#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QSize>
#include <QString>
#include <QVariantMap>

// The operations of a synchronized browser window ("preview", "display", "toolbox"). A window of
// this process implements them itself; a window of the peer process is stood for by a proxy that
// sends each operation over channel 100, so callers never need to know which side a window is on.
// Positions and wheel deltas are in page units (widget coordinates divided by the zoom factor);
// event types, buttons, modifiers and orientation are Qt's numeric values.
class BrowserWindowApi {
public:
    virtual ~BrowserWindowApi() = default;

    virtual void api_loadUrl(QString url) = 0;
    virtual void api_setSizeSync(bool on) = 0;
    virtual bool api_isSizeSync() = 0;
    // True for a window of this process.
    virtual bool api_isLocal() = 0;
    // Calls a JavaScript function of the page with a JSON argument.
    virtual QString api_callAPI(QString function, QString json) = 0;
    virtual void api_move(int x, int y) = 0;
    // Applies the WindowState bits set in mask with their values in state.
    virtual void api_setWindowState(int mask, int state) = 0;
    virtual int api_getWindowState() = 0;
    virtual QRect api_getWindowGeometry() = 0;
    virtual double api_getZoomFactor() = 0;
    virtual QPoint api_getGlobalPosition() = 0;
    // Disposes of the window object; the caller must not use it afterwards.
    virtual void api_destroy() = 0;
    virtual void api_mouseEvent(int type, QPointF localPos, int button, int buttons, int modifiers) = 0;
    // A pen-driven mouse event: type 0 press, 1 release, 2 move; down tells whether the pen touches.
    virtual void api_simulatedMouseEvent(int type, float x, float y, bool down) = 0;
    virtual void api_wheelEvent(QPointF pos, int delta, int buttons, int modifiers, int orientation) = 0;
    virtual void api_keyEvent(int type, int key, int modifiers, QString text) = 0;
    virtual void api_scroll(QPointF position) = 0;
    virtual void api_drag(QPointF delta) = 0;
    virtual void api_adaptSize(QSize size) = 0;
    // Connects or disconnects the pen-driven mouse simulator; true on success.
    virtual bool api_connectMouseSimulator(bool connect) = 0;
    virtual void api_loadDefaultPage() = 0;
    virtual QString api_getWindowName() = 0;
    virtual int api_getWinId() = 0;
    // Delivers an event object to the page's JavaScript.
    virtual void api_notify(QVariantMap event) = 0;
    virtual bool api_isVisible() = 0;
};
