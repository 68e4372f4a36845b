#pragma once

#include <QString>
#include <cstdint>

#include "syncview/BrowserWindowApi.h"

struct DataPacket;
class PayloadStreamer;
class SyncViewDispatcher;

// Stands for a synchronized window that lives in the peer process: every operation becomes a
// packet for the peer's window (uId = the window id: 101 preview, 102 display, 104 toolbox),
// sent one-way through the dispatcher. The window geometry and the mouse-simulator connection
// are asked of the peer and wait for its answer (at most about 3 s); without one they give the
// rectangle (0, 0, 1, 1) and false. Everything else that returns a value is answered here with
// a fixed value. No lock: used on the GUI thread; the dispatcher is thread-safe.
class ProxyWindow : public BrowserWindowApi {
public:
    // `dispatcher` is not owned and must outlive the proxy.
    ProxyWindow(SyncViewDispatcher& dispatcher, std::uint32_t windowId, QString name);
    ~ProxyWindow() override = default;
    ProxyWindow(const ProxyWindow&) = delete;
    ProxyWindow& operator=(const ProxyWindow&) = delete;

    void api_loadUrl(QString url) override;
    void api_setSizeSync(bool on) override;
    bool api_isSizeSync() override { return sizeSync; }
    bool api_isLocal() override { return false; }
    QString api_callAPI(QString function, QString json) override;
    void api_move(int x, int y) override;
    void api_setWindowState(int mask, int state) override;
    int api_getWindowState() override { return 0; }
    QRect api_getWindowGeometry() override;
    double api_getZoomFactor() override { return 0.5; }
    QPoint api_getGlobalPosition() override { return QPoint(-1, -1); }
    // Deletes the proxy.
    void api_destroy() override;
    void api_mouseEvent(int type, QPointF localPos, int button, int buttons, int modifiers) override;
    void api_simulatedMouseEvent(int type, float x, float y, bool down) override;
    void api_wheelEvent(QPointF pos, int delta, int buttons, int modifiers, int orientation) override;
    void api_keyEvent(int type, int key, int modifiers, QString text) override;
    void api_scroll(QPointF position) override;
    void api_drag(QPointF delta) override;
    void api_adaptSize(QSize size) override;
    bool api_connectMouseSimulator(bool connect) override;
    void api_loadDefaultPage() override;
    QString api_getWindowName() override { return name; }
    int api_getWinId() override { return 0; }
    void api_notify(QVariantMap event) override;
    bool api_isVisible() override { return false; }

private:
    // The packet of `type` for this window with what was written to `payload`.
    DataPacket packetOf(std::uint16_t type, const PayloadStreamer& payload) const;
    void sendOneWay(std::uint16_t type, const PayloadStreamer& payload);
    // The peer's reply to a request of `type`, when it came and has `replyType`.
    bool ask(std::uint16_t type, const PayloadStreamer& payload, std::uint16_t replyType, DataPacket& reply);

    SyncViewDispatcher& dispatcher;
    const std::uint32_t windowId;
    const QString name;
    bool sizeSync = true;
};
