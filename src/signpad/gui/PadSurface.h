#pragma once

#include <QImage>
#include <QPointer>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/msgloop/MessageLoop.h"

namespace TORVEX {
namespace SignPad {

// What a pad window's thread and its Qt widget share: the picture the thread draws, the
// widget's screen position, and the window to which the widget posts mouse input.
struct SurfaceState {
    std::mutex mutex;  // guards image
    QImage image;
    std::atomic<std::int64_t> screen_position{0};  // x in the high half, y in the low half
    std::atomic<Platform::MsgLoop::WindowHandle> window{0};
    QPointer<QWidget> widget;  // the PadSurface; touched on the Qt GUI thread only
};

// The Qt widget (GUI thread) that shows a pad window: it paints the shared picture and posts
// its mouse input (WM_LBUTTONDOWN, WM_LBUTTONUP, WM_MOUSEMOVE) to the pad window's thread.
class PadSurface : public QWidget {
    Q_OBJECT
public:
    PadSurface(std::shared_ptr<SurfaceState> state, QWidget* parent);

    enum : unsigned { WM_MOUSEMOVE = 0x0200, WM_LBUTTONDOWN = 0x0201, WM_LBUTTONUP = 0x0202, MK_LBUTTON = 0x0001 };

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void post(unsigned message, QMouseEvent* event);
    void remember_position();

    std::shared_ptr<SurfaceState> state;
};

}  // namespace SignPad
}  // namespace TORVEX
