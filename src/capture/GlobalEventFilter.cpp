/*
 * Picks the simulator's pen clicks out of the passing events and returns the background's answer:
 * true stops delivery to the watched object.
 */
#include "capture/GlobalEventFilter.h"

#include <QDebug>

#include "capture/SignPadBackground.h"
#include "platform/desktop/MessageEvent.h"
#include "signpad/PenMouseSimulator.h"

GlobalEventFilter::GlobalEventFilter(SignPadBackground* background) : background(background) {}

bool GlobalEventFilter::eventFilter(QObject* watched, QEvent* event)
{
    using Platform::Desktop::MessageEvent;
    if (event->type() != MessageEvent::eventType())
        return false;
    const auto* message = static_cast<MessageEvent*>(event);
    if (message->message != TORVEX::SignPad::PenMouseSimulator::WM_PENMOUSE_CLICK)
        return false;
    // The screen point: x in the low, y in the high 16 bits, both signed.
    const int x = static_cast<short>(message->lParam & 0xFFFF);
    // The cast to short keeps the sign for points left of or above the primary screen's origin:
    // 0xFFF6 gives -10, not 65526.
    const int y = static_cast<short>((message->lParam >> 16) & 0xFFFF);
    qDebug() << "Global mouse click event, x:" << x << ", y:" << y;
    return background->handlePenClick(watched, x, y);
}
