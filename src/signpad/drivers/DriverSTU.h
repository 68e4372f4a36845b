#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/msgloop/MessageLoop.h"
#include "platform/stukit/StuKit.h"
#include "signpad/ImageConverter.h"
#include "signpad/drivers/InkState.h"
#include "signpad/drivers/TabletDriver.h"

namespace TORVEX {
namespace SignPad {

class Synchronizator;
class TabletInfo;
struct PenPoint;

// The driver of an STU pad attached to this workstation. Its driver thread owns a
// message-only window that carries out every request of the tablet manager and every pad
// command; a background thread reads the pad's reports (decrypting those of the capture
// session) and hands the pen samples to the driver thread, which turns them into PenPoints
// in pixels of the pad's screen. Pad failures become MessageErrors for the tablet manager.
class DriverSTU : public TabletDriver, public WacomGSS::STU::ProtocolHelper::ReportHandler {
public:
    // Opens the pad that detection described (by its device path); without it, the driver
    // has no tablet and answers every request with MessageError 0.
    DriverSTU(const std::shared_ptr<TabletManager>& owner, const std::shared_ptr<TabletInfo>& tablet_info);
    ~DriverSTU() override;

    // The body of the driver thread: creates the window (which starts the capture session
    // and the report reader), releases sync, then runs the message loop until stop.
    static void driver_thread(std::shared_ptr<Synchronizator> sync, std::weak_ptr<DriverSTU> weak);

    void stop() override;
    void request_enable_inking(std::shared_ptr<Synchronizator> sync) override;
    void request_disable_inking(std::shared_ptr<Synchronizator> sync) override;
    void request_clear_ink(std::shared_ptr<Synchronizator> sync) override;
    void request_clear_screen(std::shared_ptr<Synchronizator> sync) override;
    void request_set_tablet_background_image(const PadPicture& image, std::shared_ptr<Synchronizator> sync) override;
    // Scales the picture to the pad's screen on threads of its own while the windows on this
    // computer are made; showing that picture then takes the result.
    void prepare_ahead(const Bitmap& bitmap) override;
    void ping() override;
    void schedule_ping() override;

    virtual Platform::MsgLoop::Result window_proc(Platform::MsgLoop::WindowHandle window, unsigned message,
                                                  Platform::MsgLoop::WParam wParam, Platform::MsgLoop::LParam lParam);

    // Tablet units to pixels of the pad's screen: size × value / (max + max div size), so
    // that the largest tablet value lands just below the screen's size.
    static std::pair<float, float> to_screen(std::uint16_t x, std::uint16_t y,
                                             const WacomGSS::STU::Capability& capability);

    bool has_tablet() const { return tablet != nullptr; }
    std::uint32_t session() const { return session_id; }

    // Diagnostics (padtool, tests): told of every pen sample and every error code the
    // drivers hand to their tablet managers, on the thread that hands it. One pair per
    // process; empty functions remove them.
    static void set_listeners(std::function<void(const PenPoint&)> pen_listener,
                              std::function<void(std::int32_t)> error_listener);

protected:
    void onReport(const WacomGSS::STU::ProtocolHelper::PenData& pen) override;
    void onReport(const WacomGSS::STU::ProtocolHelper::PenDataOption& pen) override;
    void onReport(const WacomGSS::STU::ProtocolHelper::PenDataTimeCountSequence& pen) override;
    void onReport(const WacomGSS::STU::ProtocolHelper::PenDataEncrypted& pen) override;
    void onReport(const WacomGSS::STU::ProtocolHelper::PenDataEncryptedOption& pen) override;
    void onReport(const WacomGSS::STU::ProtocolHelper::PenDataTimeCountSequenceEncrypted& pen) override;
    void decrypt(std::uint8_t block[16]) override;

private:
    static Platform::MsgLoop::Result WndProc(Platform::MsgLoop::WindowHandle window, unsigned message,
                                             Platform::MsgLoop::WParam wParam, Platform::MsgLoop::LParam lParam);
    static Platform::MsgLoop::Result WndProc2(Platform::MsgLoop::WindowHandle window, unsigned message,
                                              Platform::MsgLoop::WParam wParam, Platform::MsgLoop::LParam lParam);
    void message_loop();
    void on_create();
    void wm_pen_data();
    void wm_ping();
    void wm_driver(Platform::MsgLoop::WParam type, Platform::MsgLoop::LParam code);
    // One request to the driver thread (WM_USER+2), then the caller's Synchronizator released.
    void send_request(std::int32_t type, Platform::MsgLoop::LParam code, const std::shared_ptr<Synchronizator>& sync);
    void background_thread();

    void set_inking(bool on);
    void clear_screen();
    void clear_ink();
    void with_inking_paused(const std::function<void(WacomGSS::STU::Tablet&)>& operation);
    void write_cached_image(WacomGSS::STU::Tablet& pad);
    void set_background_image(const PadPicture& image);
    void prepare_image(Bitmap bitmap);
    // The picture scaled ahead for a screen of width x height, if it is the one of key; null
    // otherwise. What was scaled ahead goes either way.
    Bitmap take_ahead(qint64 key, int width, int height);

    // Maps the exception being handled to its log line and MessageError (call inside catch).
    void handle_exception();
    void notify_error(std::int32_t code);
    void notify_pen(float x, float y, std::int32_t pressure, bool down);
    void push_sample(const WacomGSS::STU::ProtocolHelper::PenData& pen);
    // Ends the driver thread (window gone, loop left) and joins it, unless called on it.
    void end_driver_thread();
    void disconnect();
    void stop_background_thread();

    std::atomic<Platform::MsgLoop::WindowHandle> hwnd{0};
    std::unique_ptr<WacomGSS::STU::Tablet> tablet;
    WacomGSS::STU::Capability capability;
    InkState ink_state;
    bool inking = false;
    std::uint8_t encoding_mode = 0;
    std::vector<std::uint8_t> cached_image;
    // The pad's screen, for scaling ahead on other threads.
    std::atomic<int> screen_width{0};
    std::atomic<int> screen_height{0};
    // The picture being scaled ahead: its QImage::cacheKey, the screen's size and the result.
    std::mutex ahead_lock;
    qint64 ahead_key = 0;
    int ahead_width = 0;
    int ahead_height = 0;
    std::future<Bitmap> ahead;
    std::atomic<std::uint32_t> session_id{0};
    std::thread background;
    std::shared_ptr<WacomGSS::STU::InterfaceQueue> report_queue;
    std::mutex lock;  // the pen samples and the background error
    std::deque<std::pair<WacomGSS::STU::ProtocolHelper::PenData, std::uint32_t>> pen_samples;
    std::exception_ptr background_error;
};

}  // namespace SignPad
}  // namespace TORVEX
