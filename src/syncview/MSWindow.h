#pragma once

#include <QMainWindow>
#include <QPointF>
#include <QString>

#include "syncview/BrowserWindowApi.h"

class ContentView;
class QGridLayout;
class QKeyEvent;
class QMouseEvent;
class QWheelEvent;
class SyncViewDispatcher;
class WebApi4jsLight;

// What the preview (MasterWindow) and the display (SlaveWindow) share: a main window with one
// ContentView that publishes the window's JavaScript object to its page, the browser-window
// operations as a local window carries them out, and the mirroring of the user's input to the
// peer window.
//
// The peer is looked up in WebApi at each use: the display's peer is the preview slot, every
// other window's the display slot; either may be a proxy of a window on the other side.
// Mirrored positions and deltas travel in display pixels: a window divides by its `scale` when
// it sends and multiplies when it receives (the display keeps 1.0). Replayed events are sent to
// the view's focus proxy (the page's render widget) and are not spontaneous, so the receiving
// view does not report them again and the windows never echo each other. Only the event types
// a window sends are replayed (mouse press, release, double click and move; key press, key
// release and shortcut override), a key event only with the text one key types (a character);
// anything else, which only a misbehaving peer sends, is dropped with a log line.
//
// GUI thread only, except api_callAPI, which blocks its (non-GUI) caller until the page answers.
class MSWindow : public QMainWindow, public BrowserWindowApi {
    Q_OBJECT
public:
    ~MSWindow() override;

    void api_loadUrl(QString url) override;
    void api_setSizeSync(bool on) override;
    bool api_isSizeSync() override { return sizeSync; }
    bool api_isLocal() override { return true; }
    QString api_callAPI(QString function, QString json) override;
    void api_move(int x, int y) override;
    void api_setWindowState(int mask, int state) override;
    int api_getWindowState() override;
    QRect api_getWindowGeometry() override;
    QPoint api_getGlobalPosition() override;
    // Deletes the window at once.
    void api_destroy() override;
    void api_mouseEvent(int type, QPointF localPos, int button, int buttons, int modifiers) override;
    void api_wheelEvent(QPointF pos, int delta, int buttons, int modifiers, int orientation) override;
    void api_keyEvent(int type, int key, int modifiers, QString text) override;
    void api_scroll(QPointF position) override;
    void api_drag(QPointF delta) override;
    void api_adaptSize(QSize size) override {}
    bool api_connectMouseSimulator(bool connect) override { return true; }
    void api_loadDefaultPage() override {}
    int api_getWinId() override;
    // The page receives the event as its API object's onEvent.
    void api_notify(QVariantMap event) override;
    bool api_isVisible() override;

    ContentView* view() const { return contentView; }
    double pixelScale() const { return scale; }
    double baseZoom() const { return zoom; }

public slots:
    void sendEvent(QMouseEvent* event);
    void sendEvent(QWheelEvent* event);
    void sendEvent(QKeyEvent* event);
    void sendDrag(QPointF delta);
    void sendSize();
    void onLoadFinished(bool ok);

protected:
    // roleName prefixes the window-state log line ("MasterWindow", "SlaveWindow").
    MSWindow(SyncViewDispatcher* dispatcher, const char* roleName);

    void showEvent(QShowEvent* event) override;

    // Builds the central widget, the JavaScript object and the content view.
    virtual void initWindow();
    // Replaces the content view by a new one (the old view and its connections go).
    virtual void createContentView();

    // The window that mirrors this one: the preview for the display, the display for others.
    BrowserWindowApi* peer();
    bool isDisplaySlot();
    // Stays on top of other windows (on) or not; nothing when the windows are hidden by setting.
    void setTopMost(bool on);
    // Raises the window and gives it the keyboard.
    void bringToForeground();
    // OnTop and Activated of a window-state request.
    void applyStacking(int mask, int state);

    QWidget* centralWidget = nullptr;
    QGridLayout* gridLayout = nullptr;
    ContentView* contentView = nullptr;
    WebApi4jsLight* jsObject = nullptr;
    SyncViewDispatcher* dispatcher;
    bool sizeSync = true;
    bool topMost = false;
    // This window's pixels per display pixel.
    double scale = 1.0;
    // The page zoom the window starts from.
    double zoom = 2.0;
    const char* roleName;
};
