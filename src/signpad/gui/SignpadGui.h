#pragma once

#include <atomic>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "platform/msgloop/MessageLoop.h"
#include "signpad/BiometricalPoint.h"
#include "signpad/ConcurrentQueue.h"
#include "signpad/Message.h"
#include "signpad/TimeUTC19794.h"
#include "signpad/gui/PenData.h"

namespace TORVEX {
namespace SignPad {

class CaptureWidget;
class MessageDriverPenData;
class MessageGuiCommands;
class TabletManager;
class WidgetWindow;

// The GUI side of one capture: a thread with a message loop that turns pen samples into ink
// on the signing and render windows, keeps the ink and biometric points, feeds the buttons and
// carries out the tablet manager's GUI commands. One per set of windows.
class SignpadGui : public std::enable_shared_from_this<SignpadGui> {
public:
    ~SignpadGui();

    // Creates the object and its thread and waits (6000 ms) until the windows exist.
    static std::shared_ptr<SignpadGui> get_instance(const std::shared_ptr<CaptureWidget>& capture,
                                                    const std::shared_ptr<WidgetWindow>& render,
                                                    const std::weak_ptr<TabletManager>& manager);

    void push_message(std::unique_ptr<Message> message);
    void shutdown();
    void unregister_window();
    void set_button_enabled(int id, bool enabled);
    void stop_timer();

    // Read by the tablet manager after a barrier.
    std::pair<int, int> capture_window_size() const;
    std::unique_ptr<TimeUTC19794> get_capture_time() const;
    std::vector<std::unique_ptr<BiometricalPoint>> take_biometrical_points();
    std::vector<std::shared_ptr<PenData>> get_pen_data() const;
    int number_of_points() const;

    std::shared_ptr<CaptureWidget> capture_widget() const { return capture; }
    std::shared_ptr<WidgetWindow> render_widget() const { return render; }

private:
    explicit SignpadGui(const std::weak_ptr<TabletManager>& manager);
    static void signpad_gui_message_loop(std::weak_ptr<SignpadGui> weak, std::shared_ptr<class Synchronizator> sync);
    static Platform::MsgLoop::Result WndProc(Platform::MsgLoop::WindowHandle window, unsigned message,
                                             Platform::MsgLoop::WParam wParam, Platform::MsgLoop::LParam lParam);
    void handle_gui_message();
    void process_pen_data(MessageDriverPenData& data);
    void process_gui_command(const MessageGuiCommands& commands);

    Platform::MsgLoop::WindowHandle hwnd = 0;
    std::weak_ptr<TabletManager> manager;
    std::thread thread;
    ConcurrentQueue<Message> queue;
    std::shared_ptr<CaptureWidget> capture;
    std::shared_ptr<WidgetWindow> render;
    mutable std::mutex capture_time_mutex;  // the capture time and the biometric points
    std::unique_ptr<TimeUTC19794> capture_time;
    std::atomic<bool> started{false};  // the thread has finished its start (either way)
};

}  // namespace SignPad
}  // namespace TORVEX
