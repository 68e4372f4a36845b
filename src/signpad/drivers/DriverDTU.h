#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/msgloop/MessageLoop.h"
#include "platform/wintab/Wintab.h"
#include "signpad/MonitorEnumerator.h"
#include "signpad/drivers/TabletDriver.h"

namespace TORVEX {
namespace SignPad {

struct WintabFunctions;

// The driver of a pen display read through the pen-tablet interface. It opens a context on
// a message-only window of its own thread, turns the packets into pen samples (fractions of
// the display, or biometric samples with time stamps) for the tablet manager, reports the
// tablet's description when the context opens and notices a display that went away. Every
// interface call runs on the driver thread. Screen commands do nothing: the signing windows
// are ordinary windows on the pen display.
class DriverDTU : public TabletDriver {
public:
    DriverDTU(const std::shared_ptr<TabletManager>& owner, WintabFunctions* wt, std::int32_t device_index,
              const MonitorRect& monitor, bool biometric);
    ~DriverDTU() override;

    void stop() override;
    void request_enable_inking(std::shared_ptr<Synchronizator> sync) override;
    void request_disable_inking(std::shared_ptr<Synchronizator> sync) override;
    void request_clear_ink(std::shared_ptr<Synchronizator> sync) override;
    void request_clear_screen(std::shared_ptr<Synchronizator> sync) override;
    void request_set_tablet_background_image(const PadPicture& image, std::shared_ptr<Synchronizator> sync) override;
    void ping() override;
    void schedule_ping() override;

    // The driver window's own messages (context and packet messages).
    virtual Platform::MsgLoop::Result window_proc(Platform::MsgLoop::WindowHandle window, unsigned message,
                                                  Platform::MsgLoop::WParam wParam, Platform::MsgLoop::LParam lParam);

    // Body of the driver thread: window, context, then the message loop. Failures to come up
    // reach the waiter through the Synchronizator.
    static void driver_thread(std::shared_ptr<Synchronizator> sync, std::weak_ptr<DriverDTU> weak);

private:
    static Platform::MsgLoop::Result WndProc(Platform::MsgLoop::WindowHandle window, unsigned message,
                                             Platform::MsgLoop::WParam wParam, Platform::MsgLoop::LParam lParam);
    static Platform::MsgLoop::Result WndProc2(Platform::MsgLoop::WindowHandle window, unsigned message,
                                              Platform::MsgLoop::WParam wParam, Platform::MsgLoop::LParam lParam);
    static void message_loop();

    Platform::Wintab::HCTX open_context(Platform::MsgLoop::WindowHandle window);
    bool enable_context();
    bool move_context_to_top();
    bool move_context_to_bottom();
    bool context_on_top();
    void close_context();
    void wm_activate();
    void wm_driver(Platform::MsgLoop::WParam type, Platform::MsgLoop::LParam code);
    void wm_packets(Platform::MsgLoop::LParam context);
    void wm_biometric_packets(Platform::MsgLoop::LParam context);
    void wm_set_biometrical_tablet_type();
    void wm_infochange(Platform::MsgLoop::WParam wParam);
    void check_device_present();
    bool is_connected();
    // The device count, or false when the query failed.
    bool device_count(Platform::Wintab::UINT& count);
    void report_disconnected();
    void post_to_window(unsigned message, Platform::MsgLoop::WParam wParam, Platform::MsgLoop::LParam lParam);

    std::mutex window_mutex;  // guards window and stop_requested
    Platform::MsgLoop::WindowHandle window = 0;
    bool stop_requested = false;
    WintabFunctions* wt_;
    const std::int32_t device_numb_dtu_;
    const bool biometric;
    std::int32_t maximum_pressure = 32767;
    const std::int32_t pressure_limit = 32767;
    const MonitorRect monitor;
    std::int32_t tablet_max_x = 0;
    std::int32_t tablet_max_y = 0;
    Platform::Wintab::HCTX hctx_ = nullptr;
    Platform::Wintab::LOGCONTEXTW log_context_{};
};

}  // namespace SignPad
}  // namespace TORVEX
