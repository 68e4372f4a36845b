#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "signpad/ApiType.h"
#include "signpad/BiometricalSignatureData.h"
#include "signpad/DeadlineTimerInterface.h"
#include "signpad/Event.h"
#include "signpad/TabletInfo.h"
#include "signpad/gui/Widget.h"

namespace TORVEX {
namespace SignPad {

class MouseSimulator;
class TabletDriver;
class TabletManager;
class VC_Communicator;
class WidgetsHolder;

// One connected signature pad, pen display or mouse: everything the program does with a pad
// goes through it. Calls become messages for the device's tablet manager, which runs on its
// own thread. Always owned by shared_ptr. The static functions hold the library's
// process-wide state: the device lists, a device parked between two requests and a device
// kept alive until its delayed background image has been shown.
//
// The last reference must not be dropped on the tablet manager's own thread (the destructor
// joins it).
class CaptureDevice : public DeadlineTimerInterface, public std::enable_shared_from_this<CaptureDevice> {
public:
    ~CaptureDevice() override;

    // Library start and end (the capture service's GUI thread).
    static bool global_init();
    static void global_release();

    // Connects the device of that instance id (a parked device of the same id and biometric
    // flag is handed back as it is). Throws std::runtime_error.
    static std::shared_ptr<CaptureDevice> connect(int device_id, const std::string& owner, bool biometric, bool stub,
                                                  const std::string& event_prefix,
                                                  const std::shared_ptr<VC_Communicator>& communicator);
    // Keeps this device connected until the next connect (or unpark).
    void park();
    static void unpark();
    static void reset_connection_with_prolonged_life();
    static bool has_prolonged_life_device();
    // Waits until the device connected last is gone; false (logged) after about max_ms.
    static bool wait_for_release(unsigned max_ms);

    static TabletList get_plugged_in_devices();
    static TabletList get_plugged_in_tablets();
    static void set_remote_devices(const TabletList& devices);
    static void clear_remote_devices();
    static bool detect_devices_and_invalidate_preiously_found_ids_if_needed(bool log_unsupported);
    static void set_mouse_device_listed(bool listed);
    static bool is_mouse_device_listed();

    // Creates the tablet manager of a device and starts its thread (per-kind connects).
    static std::shared_ptr<TabletManager> create_tablet_manager(const std::shared_ptr<CaptureDevice>& device,
                                                                std::pair<int, int> display_size,
                                                                std::pair<float, float> display_origin, bool stub,
                                                                const std::shared_ptr<VC_Communicator>& communicator,
                                                                bool biometric);

    // Commands: each waits at most 6000 ms for the tablet manager and then returns anyway.
    void start_capturing();
    void stop_capturing();
    void flush_event_queue();
    void clear_screens();
    void clear_signature_data();
    void set_capture_wnd_background_image(int image_type);
    void enable_button(int button_id, bool enable);
    // Sets the background image type after delay_ms, keeping this device alive until then.
    void set_delayed_background_image(int image_type, int delay_ms);

    // User actions: queued, no wait; answered by an EventAction in the event queue.
    void cancel_signing();
    void confirm_pressed();
    void end_signing_pressed();
    void retry_pressed();
    void rotate_pressed();

    // The next event, waiting at most timeout_ms (0: without limit); null when none came.
    std::unique_ptr<Event> get_event(int timeout_ms);
    bool create_widgets(WidgetsHolder& holder);
    void set_mouse_simulator(const std::shared_ptr<MouseSimulator>& simulator);
    std::string get_signature_image_base64(std::pair<unsigned, unsigned> size, unsigned fit_mode, const Color& ink,
                                           const ArgbColor& background, double pen_width);
    BiometricalSignatureData get_biometrical_data_base64();
    // True when at least min_points were collected; otherwise sets message (logged).
    bool is_signature_valid(unsigned min_points, std::string& message);

    // "#Event <code>: <prefix>DESCRIPTION <description>" while event logging is on.
    void log_event(int code, const std::string& description) const;
    static void log_event(int code, const std::string& prefix, const std::string& description);

    APITYPE api_type() const { return type; }
    int device_id() const { return id; }
    bool is_biometric() const { return biometric; }
    const std::string& owner_name() const { return owner; }

    void signal_timer_elapsed() override;

protected:
    CaptureDevice(APITYPE type, const std::string& owner, const std::string& event_prefix, bool biometric);

    std::shared_ptr<TabletManager> tablet_manager;
    std::shared_ptr<TabletDriver> driver;

private:
    void command_with_wait(std::int32_t command, int argument, const char* label, const char* completion);
    void user_action(std::int32_t action, const char* name);

    std::string event_prefix;
    APITYPE type;
    int id = 0;
    bool biometric;
    std::string owner;
    int delayed_image_type = 1;
};

}  // namespace SignPad
}  // namespace TORVEX
