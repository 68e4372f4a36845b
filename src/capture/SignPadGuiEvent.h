#pragma once

#include <QEvent>

// The events with which request threads drive the pad GUI's windows (SignPadGUI::event).
class SignPadGuiEvent : public QEvent {
public:
    enum : int {
        CreateWindows = 1001,
        ShowWindows = 1002,
        CloseWindows = 1003,
        BringDisplayOnTop = 1004,
        SetButtonVisible = 1005,
        ProcessPendingEvents = 1007,
        ReleaseWindows = 1008,
    };

    explicit SignPadGuiEvent(int type) : QEvent(static_cast<QEvent::Type>(type)) {}
};
