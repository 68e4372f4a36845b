#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "signpad/ApiType.h"
#include "signpad/BiometricalSignatureData.h"
#include "signpad/ConcurrentQueue.h"
#include "signpad/DeadlineTimerInterface.h"
#include "signpad/Event.h"
#include "signpad/Message.h"
#include "signpad/gui/Widget.h"

namespace TORVEX {
namespace SignPad {

class BiometricalMetaData;
class CaptureDevice;
class CaptureWidget;
class ImageStorage;
class SignpadGui;
class WCaptureWindow;
class WRenderWindow;
class WidgetWindow;
class MessageError;
class MessageMouseData;
class MouseSimulator;
class PadPicture;
class PenConverter;
class TabletDriver;
class TabletSpec;
class VC_Communicator;
class VC_STUB;
class WidgetsHolder;
struct BiometricalPoint;
struct PenPoint;

// Runs the capture of one connected device on a thread of its own: serves the message queue
// (commands and user actions from the API, the pad buttons and the client stub), talks to the
// device through its driver, and fills the event queue from which the API caller takes
// events. Owned by the CaptureDevice; everyone else holds it weakly.
class TabletManager : public DeadlineTimerInterface, public std::enable_shared_from_this<TabletManager> {
public:
    TabletManager(APITYPE api_type, const std::weak_ptr<CaptureDevice>& device, std::pair<int, int> display_size,
                  std::pair<float, float> display_origin, bool stub, bool biometric);
    ~TabletManager() override;

    // Starts the manager thread (once).
    void start_thread();
    void set_driver(const std::shared_ptr<TabletDriver>& driver);
    void create_stub(const std::weak_ptr<TabletManager>& self, const std::shared_ptr<VC_Communicator>& communicator);
    void wait_for_driver(unsigned max_ms);
    void push_message(std::unique_ptr<Message> message);
    std::unique_ptr<Event> get_event(int timeout_ms);
    // Queues TERMINATE and joins the manager thread.
    void terminate();
    void set_mouse_simulator(const std::shared_ptr<MouseSimulator>& simulator);

    // From the drivers, the GUI windows and the stub's reader (any thread).
    void from_driver_notification(std::unique_ptr<MessageError> error);
    void from_driver_notification(std::unique_ptr<BiometricalPoint> point);
    void from_driver_notification(std::unique_ptr<PenPoint> point);
    void set_tablet_spec(const std::shared_ptr<TabletSpec>& spec);
    std::shared_ptr<TabletSpec> tablet_spec() const;
    void set_signing_area_position(int x, int y);
    std::pair<int, int> signing_area_position() const;
    void on_mouse_event(const MessageMouseData& data);
    void on_signing_started();
    // The capture window's inactivity timer: queues TIMEOUTTRIGGERED.
    void signal_timer_elapsed() override;

    // From the API caller's thread.
    bool create_widgets(WidgetsHolder& holder);
    unsigned get_numb_of_points_collected();
    std::string get_signature_image_base64(std::pair<unsigned, unsigned> size, unsigned fit_mode, const Color& ink,
                                           const ArgbColor& background, double pen_width);
    BiometricalSignatureData get_biometrical_data_base64();

    std::shared_ptr<ImageStorage> image_storage() const { return storage; }
    // Lets go of what the capture that ended showed: its pictures (an STU pad keeps its idle
    // picture) and the pad GUI's windows, which the next capture makes anew.
    void release_pictures();
    std::shared_ptr<SignpadGui> pad_gui() const;

    APITYPE api_type() const { return type; }
    std::pair<int, int> get_display_size() const { return display_size; }
    std::pair<float, float> get_display_origin() const { return display_origin; }
    bool is_stub() const { return stub; }

private:
    static void tablet_manager_message_loop(ConcurrentQueue<Message>& queue, std::weak_ptr<TabletManager> weak,
                                            std::shared_ptr<std::atomic<bool>> orphaned);
    // Ends or lets go of the manager thread; on the thread itself it is let go.
    void end_thread();
    void execute_command(std::int32_t command, int argument);
    void on_image(const std::string& image);
    void on_event(std::int32_t action, int value);

    void on_timeout_triggered();
    void on_confirme_signature();
    void on_end_signing();
    void on_cancel();
    void on_clear();
    void on_rotate();

    void clear_screens();
    void clear_signature();
    void set_capture_wnd_background_image(int image_type);
    void enable_button(int button_id);
    void disable_button(int button_id);

    std::shared_ptr<TabletDriver> current_driver() const;
    void driver_enable_inking();
    void driver_disable_inking();
    void driver_clear_screen();
    void driver_clear_signature();
    void driver_set_tablet_background_image(const PadPicture& image);

    std::shared_ptr<CaptureWidget> create_capture_window(const std::shared_ptr<WCaptureWindow>& window);
    std::shared_ptr<WidgetWindow> create_render_window(const std::shared_ptr<WRenderWindow>& window,
                                                       const std::shared_ptr<CaptureWidget>& capture);
    // Waits until the pad GUI has processed everything queued to it (at most 6000 ms).
    void gui_barrier(const std::shared_ptr<SignpadGui>& gui, const char* label);
    void stop_gui_timer();
    // Ends the pad GUI and its windows, when there is one.
    void shut_down_gui();
    void rescale_biometrical_points(std::vector<std::unique_ptr<BiometricalPoint>>& points,
                                    std::pair<int, int> resolution) const;

    // Hands GUI commands ({command, value} pairs) to the pad GUI; dropped without one.
    void send_gui_commands(std::initializer_list<std::pair<std::int32_t, std::int32_t>> commands);
    void push_event(std::int32_t action);
    std::shared_ptr<CaptureDevice> lock_device(const char* handler);
    void pen_sample(const PenPoint& point, std::unique_ptr<BiometricalPoint> biometrical);
    std::shared_ptr<VC_STUB> current_stub() const;

    APITYPE type;
    int background_image_type = 2;
    std::weak_ptr<CaptureDevice> device;
    std::weak_ptr<TabletDriver> driver;
    ConcurrentQueue<Event> event_queue;
    ConcurrentQueue<Message> message_queue;
    std::thread manager_thread;
    // Set when the manager is destroyed on its own thread: the loop then stops touching it.
    std::shared_ptr<std::atomic<bool>> orphaned = std::make_shared<std::atomic<bool>>(false);
    bool stub;
    bool biometric;
    mutable std::mutex shared_lock;  // guards the driver, tablet description and pad GUI pointers
    std::shared_ptr<SignpadGui> gui;
    std::shared_ptr<ImageStorage> storage;
    std::shared_ptr<BiometricalMetaData> metadata;
    std::shared_ptr<TabletSpec> spec;
    std::shared_ptr<VC_STUB> vc_stub;             // client side of a remote pad only
    std::shared_ptr<PenConverter> pen_converter;  // local pen displays only
    std::pair<int, int> display_size;
    std::pair<float, float> display_origin;
    std::atomic<std::uint64_t> signing_area_position_word{0};
    // The size the signature is drawn as if written on (WCaptureWindow::picture_size); {0, 0}:
    // the capture window's. Under shared_lock.
    std::pair<int, int> signature_source{0, 0};
};

}  // namespace SignPad
}  // namespace TORVEX
