#pragma once

#include "platform/msgloop/MessageLoop.h"

namespace TORVEX {
namespace SignPad {

// The private messages of the drivers' message-only windows.
enum DriverWindowMessage : unsigned {
    WM_DRIVER_PEN_DATA = Platform::MsgLoop::WM_USER,  // pen data ready (pads)
    WM_DRIVER_CLOSE = Platform::MsgLoop::WM_USER + 1,
    WM_DRIVER_REQUEST = Platform::MsgLoop::WM_USER + 2,  // wParam a Message::TYPE, lParam a code
    WM_DRIVER_GUI_QUEUE = Platform::MsgLoop::WM_USER + 3,
    WM_DRIVER_PING = Platform::MsgLoop::WM_USER + 4,
};

// Request codes the drivers send to their own window beside the commands.
enum DriverRequestCode : int {
    REQUEST_PING_CYCLE = 10,    // with ASYNCCOMMAND
    REQUEST_CHECK_DEVICE = 13,  // with COMMAND
};

}  // namespace SignPad
}  // namespace TORVEX
