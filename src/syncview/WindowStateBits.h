#pragma once

class QWidget;

// What the synchronized windows share of their window-state bits (WebApi::WindowState).

// Visible, and one of Minimized, Fullscreen or Normal, as the window stands now.
int shownStateBits(const QWidget& window);

// The Activated bit of a request: raised when set in state, lowered when cleared.
void applyActivatedBit(QWidget& window, int mask, int state);
