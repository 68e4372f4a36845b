/*
 * Paints a button from one picture and tracks hovering in one of two ways, fixed at construction:
 * by enter and leave events, or by movement with a timeout. In timer mode, mouse moves and pen
 * messages meet in moved(), which renews the timer that later ends the hover.
 */
#include "viewer/CHoverButton.h"

#include <QMouseEvent>
#include <QPainter>
#include <QTimerEvent>

#include "platform/desktop/MessageEvent.h"
#include "signpad/PenMouseSimulator.h"
#include "viewer/LectornTexts.h"

using TORVEX::SignPad::PenMouseSimulator;

CHoverButton::CHoverButton(bool timerMode, QWidget* parent) : QAbstractButton(parent), timerMode(timerMode)
{
    // Without tracking, Qt reports moves only while a mouse button is held, and timer mode would
    // miss plain hovering.
    setMouseTracking(true);
    setFocusPolicy(Qt::NoFocus);
    if (!timerMode)
        setAttribute(Qt::WA_Hover);
}

void CHoverButton::SetBitmap(int bitmap)
{
    // The number starts at 0, so the null test lets a first request for picture 0 load.
    if (bitmap == number && !this->bitmap.isNull())
        return;
    const QImage picture = LectornTexts::picture(bitmap);
    if (picture.isNull())
        return;
    number = bitmap;
    this->bitmap = picture;
    // A picture 96 wide gives frames of 32, the pressed one starting at x = 32.
    frameWidth = picture.width() / 3;
    frameHeight = picture.height();
    resize(frameWidth, frameHeight);
    update();
}

int CHoverButton::shownFrame() const
{
    if (isDown())
        return 1;
    return hover ? 2 : 0;
}

void CHoverButton::paintEvent(QPaintEvent*)
{
    if (bitmap.isNull())
        return;
    QPainter painter(this);
    painter.drawImage(QPoint(0, 0), bitmap, QRect(shownFrame() * frameWidth, 0, frameWidth, frameHeight));
}

void CHoverButton::setHover(bool on)
{
    if (hover == on)
        return;
    hover = on;
    update();
}

void CHoverButton::moved()
{
    if (!timerMode)
        return;
    // Starting a running QBasicTimer restarts it, so each move postpones the end of the hover.
    hoverTimer.start(hoverTimeoutMs, this);
    setHover(true);
}

void CHoverButton::mouseMoveEvent(QMouseEvent* event)
{
    moved();
    QAbstractButton::mouseMoveEvent(event);
}

void CHoverButton::enterEvent(QEvent* event)
{
    if (!timerMode)
        setHover(true);
    QAbstractButton::enterEvent(event);
}

void CHoverButton::leaveEvent(QEvent* event)
{
    if (!timerMode)
        setHover(false);
    QAbstractButton::leaveEvent(event);
}

void CHoverButton::timerEvent(QTimerEvent* event)
{
    // QAbstractButton runs timers of its own, such as auto-repeat, which must still reach it.
    if (event->timerId() != hoverTimer.timerId()) {
        QAbstractButton::timerEvent(event);
        return;
    }
    hoverTimer.stop();
    setHover(false);
}

bool CHoverButton::event(QEvent* event)
{
    if (event->type() == Platform::Desktop::MessageEvent::eventType()) {
        const auto& message = static_cast<const Platform::Desktop::MessageEvent&>(*event);
        switch (message.message) {
            case PenMouseSimulator::WM_PENMOUSE_MOVE:
                moved();
                return true;
            case PenMouseSimulator::WM_PENMOUSE_CLICK:
                // A pen tap runs the button's command, once.
                if (isEnabled() && isVisible())
                    click();
                return true;
            default:
                break;
        }
    }
    return QAbstractButton::event(event);
}
