#pragma once

#include <QPoint>
#include <QPointF>
#include <QSize>
#include <functional>
#include <memory>

#include "channels/DataPacketMetaType.h"
#include "syncview/MSWindow.h"

class DisplayManger;
class QTimer;

namespace TORVEX {
namespace SignPad {
class CaptureDevice;
class DisabledMouseSimulator;
class TabletInfo;
}  // namespace SignPad
}  // namespace TORVEX

// The display: the synchronized page full screen on the pen display, the right-most monitor.
// It is placed there only while the display manager allows it (a pen display, right-most, Qt
// and RandR agreeing); otherwise it keeps a 1 x 1 form at (1, 1). It watches its own state and
// position and has itself placed again 1000 ms after each unexpected change, at most four times
// per 60 s. While the pen display is there it keeps the mouse cursor off its area (checked every
// 20 ms), and it replays pen input as mouse input: a tap becomes a click at the press point, a
// stroke past 20 pixels scrolls the page.
class SlaveWindow : public MSWindow {
    Q_OBJECT
public:
    using DtuFinder = std::function<std::shared_ptr<TORVEX::SignPad::TabletInfo>()>;

    explicit SlaveWindow(SyncViewDispatcher* dispatcher);
    ~SlaveWindow() override;

    // The pad GUI's lookup of the first pen display among the pads (set by the layer that owns
    // the pad GUI); without one there is never a pen display for the mouse simulator.
    static void setDtuFinder(DtuFinder finder);
    // What raises an open document viewer's signing window above the page once the display
    // has been placed; nothing when unset.
    static void setViewerRaiser(std::function<void()> raise);

    void api_loadUrl(QString url) override;
    void api_setSizeSync(bool on) override;
    double api_getZoomFactor() override { return zoom; }
    // Ignores (x, y): places the window on the pen display when it may be shown.
    void api_move(int x, int y) override;
    void api_setWindowState(int mask, int state) override;
    // A pen event at a screen position: type 0 press, 1 release, 2 move. Any thread.
    void api_simulatedMouseEvent(int type, float x, float y, bool down) override;
    // Opens (or drops) the pen display's pad connection for the mouse simulator; always true.
    bool api_connectMouseSimulator(bool connect) override;
    void api_loadDefaultPage() override;
    QString api_getWindowName() override { return QStringLiteral("display"); }
    // False while the window has its 1-pixel-wide hidden form.
    bool api_isVisible() override { return sizeNotHidden; }

    bool placementAllowed() const { return canBeShown; }
    bool mouseBanned() const { return mouseBan; }
    int corrections() const { return retryCount; }
    bool safetyPeriodRunning() const;
    bool mouseSimulatorConnected() const { return bool(mouseSimulatorConnection); }

signals:
    void send_mouse_press_event_signal(QPointF point);
    void send_mouse_release_event_signal(QPointF point);
    void send_mouse_move_event_signal(QPointF point, bool down);
    void send_mouse_drag_event_signal(QPointF delta);

public slots:
    void handleEvent(DataPacket p);
    // Keeps the cursor off the window while the ban holds.
    void mouseBane();
    void displayManager_slot(DisplayManger* manager);
    void send_mouse_press_event_slot(QPointF point);
    void send_mouse_release_event_slot(QPointF point);
    void send_mouse_move_event_slot(QPointF point, bool down);
    void send_mouse_drag_event_slot(QPointF delta);
    void clearSafetyCounterTimer_slot();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void initWindow() override;
    void createContentView() override;

private:
    // Full screen on the right-most monitor (0, 100 and 150 ms steps).
    void setScreenPosition();
    void moveToCorrectPosition();
    // The 1 x 1 form at (1, 1).
    void takeHiddenForm();
    // An unexpected state or position: place again in 1000 ms, or start the safety period.
    void correctionDue(const std::string& reason);
    void startSafetyCounterTimer();
    void resetMouseSimulatorConnection();
    // Moves the window to the GUI thread when another thread created it.
    void ensureGuiThread();

    // Pen tracking.
    bool penDown = false;
    bool dragging = false;
    QPointF lastPoint;
    double dragThreshold = 20.0;

    std::shared_ptr<TORVEX::SignPad::CaptureDevice> mouseSimulatorConnection;
    std::shared_ptr<TORVEX::SignPad::DisabledMouseSimulator> mouseSimulator;

    QTimer* safetyTimer = nullptr;
    int safetyInterval = 60000;
    QPoint expectedPosition;
    QSize hiddenSize{1, 1};
    // Qt window-state bits the window should have: full screen when placed, none when hidden.
    int expectedState = 0;
    int retryCount = 0;
    int retryLimit = 5;
    int hiddenWidth = 1;
    bool canBeShown = false;
    bool shownRequested = false;
    bool mouseBan = false;
    bool sizeNotHidden = false;
};
