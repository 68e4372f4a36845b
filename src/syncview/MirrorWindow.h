#pragma once

#include <QImage>
#include <QMainWindow>
#include <QPointer>
#include <QRect>
#include <QSize>

#include "channels/DataPacketMetaType.h"
#include "syncview/BrowserWindowApi.h"

class MSWindow;
class MirrorPicture;
class QTimer;
class SyncViewDispatcher;

// A preview ("preview") that shows a live picture of the display window of this process
// instead of a page of its own, so the PC screen shows what the pen display shows. X11 has no
// compositor thumbnails, so the mirror copies pixels: each rectangle the display's web content
// paints (reported by its content view) and the whole window on a fixed refresh period
// ("bitblit_forced_refresh_interval_ms"), grabbed from the screen and scaled smoothly. A
// partial copy goes to the matching part of the mirror.
//
// Mouse, wheel and key-press input on the mirror goes to the display window in display pixels
// (divided by the mirror's ratio); the mirror keeps the toolbox beside itself. Its own paint
// events are swallowed: only the copied picture is shown.
//
// GUI thread only.
class MirrorWindow : public QMainWindow, public BrowserWindowApi {
    Q_OBJECT
public:
    enum Mode { DwmThumbnail = 1, BitBlit = 2 };

    // peer (not owned) is the mirrored window; it must be an MSWindow to be copied.
    MirrorWindow(SyncViewDispatcher* dispatcher, BrowserWindowApi* peer, QWidget* parent = nullptr);
    ~MirrorWindow() override;

    void api_loadUrl(QString url) override;
    void api_setSizeSync(bool) override {}
    bool api_isSizeSync() override { return sizeSync; }
    bool api_isLocal() override { return true; }
    QString api_callAPI(QString, QString) override { return QString(); }
    void api_move(int x, int y) override;
    void api_setWindowState(int mask, int state) override;
    int api_getWindowState() override;
    QRect api_getWindowGeometry() override;
    double api_getZoomFactor() override;
    QPoint api_getGlobalPosition() override;
    // Deletes the window at once.
    void api_destroy() override;
    void api_mouseEvent(int, QPointF, int, int, int) override {}
    void api_simulatedMouseEvent(int, float, float, bool) override {}
    void api_wheelEvent(QPointF, int, int, int, int) override {}
    void api_keyEvent(int, int, int, QString) override {}
    void api_scroll(QPointF) override {}
    void api_drag(QPointF) override {}
    // Fixes the mirror's size to the display's content size scaled to the base width.
    void api_adaptSize(QSize size) override;
    bool api_connectMouseSimulator(bool) override { return true; }
    void api_loadDefaultPage() override {}
    QString api_getWindowName() override { return QStringLiteral("preview"); }
    int api_getWinId() override;
    void api_notify(QVariantMap) override {}
    bool api_isVisible() override { return isVisible(); }

    int mode() const { return copyMode; }
    double ratio() const { return sizeRatio; }
    QSize baseSize() const { return QSize(baseWidth, baseHeight); }
    QSize fixedSizeSet() const { return fixedSize; }
    bool topMost() const { return topmostState; }
    // The picture shown, in the mirror's client coordinates.
    const QImage& picture() const { return canvas; }

public slots:
    // A rectangle of the mirrored content painted (its content view's coordinates).
    void repaint(QRect rct);
    void repaintAll();
    // Copies rct of the window srcWndId (its whole client area when rct is empty).
    void snapshot(int srcWndId, QRect rct);
    void handleEvent(DataPacket p);

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    void setTopMost(bool on);

    QPointer<MSWindow> peer;
    SyncViewDispatcher* dispatcher;
    bool sizeSync = true;
    double sizeRatio = 1.0;
    QSize fixedSize;
    int baseWidth = 0;
    int baseHeight = 0;
    int copyMode = BitBlit;
    bool topmostState = false;
    QTimer* refreshTimer = nullptr;
    MirrorPicture* pictureWidget = nullptr;
    QImage canvas;
};
