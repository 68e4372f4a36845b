/*
 * Translates between a QWidget's visibility, size state and stacking order and the WebApi bit
 * flags.
 */
#include "syncview/WindowStateBits.h"

#include <QWidget>

#include "syncview/WebApi.h"

int shownStateBits(const QWidget& window)
{
    int bits = window.isVisible() ? WebApi::Visible : 0;
    // Minimized is tested first, as Qt can hold it together with full screen.
    if (window.isMinimized())
        bits |= WebApi::Minimized;
    else if (window.isFullScreen())
        bits |= WebApi::Fullscreen;
    else
        bits |= WebApi::Normal;
    return bits;
}

void applyActivatedBit(QWidget& window, int mask, int state)
{
    if (!(mask & WebApi::Activated))
        return;
    if (state & WebApi::Activated)
        window.raise();
    else
        window.lower();
}
