/*
 * Connects the Qt GUI thread with the thread of a pad window through a shared SurfaceState.
 * Painting reads the image under the state's mutex, mouse events become posted window messages,
 * and each move or show stores the screen position as one atomic value.
 */
#include "signpad/gui/PadSurface.h"

#include <QMouseEvent>
#include <QPainter>

namespace TORVEX {
namespace SignPad {

PadSurface::PadSurface(std::shared_ptr<SurfaceState> state, QWidget* parent) : QWidget(parent), state(std::move(state))
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Without tracking, Qt sends move events only while a button is held.
    setMouseTracking(false);
    // The top-level window moving moves this child on the screen too.
    if (parent)
        parent->window()->installEventFilter(this);
}

bool PadSurface::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Move)
        remember_position();
    return QWidget::eventFilter(watched, event);
}

void PadSurface::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    std::lock_guard<std::mutex> guard(state->mutex);
    if (!state->image.isNull())
        painter.drawImage(0, 0, state->image);
}

void PadSurface::post(unsigned message, QMouseEvent* event)
{
    const std::uintptr_t buttons = (event->buttons() & Qt::LeftButton) ? std::uintptr_t{MK_LBUTTON} : 0;
    // Packs y above x, 16 bits each: x 300 and y 20 give 0x0014012C. A negative coordinate arrives
    // as its low 16 bits, -5 as 0xFFFB.
    const std::intptr_t point = static_cast<std::intptr_t>(((static_cast<std::uint32_t>(event->y()) & 0xFFFF) << 16) |
                                                           (static_cast<std::uint32_t>(event->x()) & 0xFFFF));
    Platform::MsgLoop::postMessage(state->window, message, buttons, point);
}

void PadSurface::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        post(WM_LBUTTONDOWN, event);
}

void PadSurface::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        post(WM_LBUTTONUP, event);
}

void PadSurface::mouseMoveEvent(QMouseEvent* event)
{
    post(WM_MOUSEMOVE, event);
}

void PadSurface::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    remember_position();
}

void PadSurface::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    remember_position();
}

void PadSurface::remember_position()
{
    const QPoint p = mapToGlobal(QPoint(0, 0));
    // The unsigned cast of y keeps the sign bits of a negative value out of the half that holds x.
    state->screen_position = (static_cast<std::int64_t>(p.x()) << 32) | static_cast<std::uint32_t>(p.y());
}

}  // namespace SignPad
}  // namespace TORVEX
