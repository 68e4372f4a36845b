/*
 * Turns pen operations into mouse input, either for a pop-up under the pen or for the display
 * window. Each operation posts a closure to the GUI thread, and the closures share one Route whose
 * flags carry the decision of pen_down to the moves and the release that follow. Without a display
 * window a press or release is logged, while a move is dropped silently.
 */
#include "syncview/CustomMouseSimulator.h"

#include "base/LogFormat.h"
#include "platform/desktop/GuiThread.h"
#include "signpad/WinMouseSimulator.h"
#include "syncview/BrowserWindowApi.h"
#include "syncview/ComboBoxManagerForQalm.h"
#include "syncview/WebApi.h"

namespace TORVEX {
namespace SignPad {

namespace {

constexpr int LogCritical = 2;
constexpr int LogDebug = 3;

// Pen event types of api_simulatedMouseEvent.
enum PenEventType { PenPress = 0, PenRelease = 1, PenMove = 2 };
// The simulator's type value among the mouse simulators.
constexpr std::int32_t CustomSimulatorKind = 1;

BrowserWindowApi* displayWindow()
{
    return WebApi::webapi()->findWindow(QStringLiteral("display"));
}

}  // namespace

// Touched on the GUI thread only.
struct CustomMouseSimulator::Route {
    // Set once a press has gone to the display window and cleared by the release sent there. Each
    // move passes it along as its button state.
    bool penPressed = false;
    bool popupActive = false;
    WinMouseSimulator winMouseSimulator;
};

CustomMouseSimulator::CustomMouseSimulator() : MouseSimulator(CustomSimulatorKind), route(std::make_shared<Route>()) {}

CustomMouseSimulator::~CustomMouseSimulator() = default;

void CustomMouseSimulator::pen_down(Point point)
{
    // Captures a copy of the shared pointer and not this, so the closure does not depend on the
    // simulator still existing.
    Platform::Desktop::postToGui([route = route, point] {
        // Pop-ups are looked up only here. Later moves follow the flag, even when the pen has left
        // the pop-up.
        if (!ComboBoxManagerForQalm::instance()->popupsAt(int(point.first), int(point.second)).isEmpty()) {
            route->popupActive = true;
            route->winMouseSimulator.pen_down(point);
            logMessage(LogDebug,
                       "CustomMouseSimulator::pressed_left_mouse_button: Turn ON WinMouseSimulator for Qalm ComboBox");
            return;
        }
        if (BrowserWindowApi* display = displayWindow()) {
            display->api_simulatedMouseEvent(PenPress, point.first, point.second, false);
            route->penPressed = true;
        } else {
            logMessage(LogCritical,
                       "CustomMouseSimulator::pressed_left_mouse_button: No slave_browser_window_api window!");
        }
    });
}

void CustomMouseSimulator::pen_up(Point point)
{
    Platform::Desktop::postToGui([route = route, point] {
        // A stroke begun on a pop-up must end in winMouseSimulator, which received the press; sent
        // elsewhere, its release would leave that press open.
        if (route->popupActive) {
            route->winMouseSimulator.pen_up(point);
            route->popupActive = false;
            logMessage(LogDebug,
                       "CustomMouseSimulator::pressed_left_mouse_button: Turn OFF WinMouseSimulator for Qalm ComboBox");
            return;
        }
        if (BrowserWindowApi* display = displayWindow()) {
            display->api_simulatedMouseEvent(PenRelease, point.first, point.second, false);
            route->penPressed = false;
        } else {
            logMessage(LogCritical,
                       "CustomMouseSimulator::released_left_mouse_button: No slave_browser_window_api window!");
        }
    });
}

void CustomMouseSimulator::pen_move(Point point)
{
    Platform::Desktop::postToGui([route = route, point] {
        if (route->popupActive) {
            route->winMouseSimulator.pen_move(point);
            return;
        }
        // Moves are sent with the pen up as well: penPressed false is a hover, true a drag.
        if (BrowserWindowApi* display = displayWindow())
            display->api_simulatedMouseEvent(PenMove, point.first, point.second, route->penPressed);
    });
}

}  // namespace SignPad
}  // namespace TORVEX
