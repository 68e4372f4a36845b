/*
 * Connects, shares and releases signature capture devices, and turns calls on them into messages
 * for their tablet manager. connect looks up the device and leaves its creation to the class for
 * its type, unless the parked device fits. Commands wait on a synchronizer, while user actions are
 * only queued. Two process-wide slots, each under its own mutex, hold a parked device and one kept
 * alive for a delayed background image. global_init must run before a local DTU pad is connected,
 * and global_release empties both slots before it unloads the pen-tablet provider.
 */
#include "signpad/CaptureDevice.h"

#include <QtGlobal>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "base/LogFormat.h"
#include "signpad/CaptureDeviceDTU.h"
#include "signpad/CaptureDeviceMouse.h"
#include "signpad/CaptureDeviceSTU.h"
#include "signpad/DeadlineTimer.h"
#include "signpad/DeviceDetection.h"
#include "signpad/DeviceDetector.h"
#include "signpad/EventAction.h"
#include "signpad/MessageCommand.h"
#include "signpad/MessageEvent.h"
#include "signpad/SignpadLog.h"
#include "signpad/Synchronizator.h"
#include "signpad/TabletManager.h"
#include "signpad/WidgetsHolder.h"
#include "signpad/drivers/TabletDriver.h"

namespace TORVEX {
namespace SignPad {

namespace {

constexpr int kCommandWaitMs = 6000;
constexpr int kReleaseWaitMs = 3000;

// Declared before the devices it may outlive: static destruction runs in reverse order, so a
// device still held at exit is destroyed while the timer exists.
const std::shared_ptr<DeadlineTimer> image_timer = DeadlineTimer::create(nullptr);

std::mutex parked_mutex;
// Holds a strong reference, so a parked device stays alive until connect reuses or drops it,
// another device is parked, or unpark empties the slot.
std::shared_ptr<CaptureDevice> parked_device;

std::mutex prolonged_life_mutex;  // guards prolonged_life_device and every delayed_image_type
// Keeps a device alive while its delayed background image is pending, even when its other owners
// have let go.
std::shared_ptr<CaptureDevice> prolonged_life_device;
// Keeps the restarts of image_timer in the order of the calls that asked for them.
std::mutex image_timer_order;

std::mutex last_connected_mutex;
// Weak on purpose: wait_for_release watches the device through it without keeping it alive.
std::weak_ptr<CaptureDevice> last_connected_device;

// Devices not yet fully destroyed: a device's driver closes its tablet context through the
// pen-tablet provider while the device is destroyed, after its last owner let it go.
struct OpenDevices {
    std::mutex mutex;
    std::condition_variable changed;
    // Raised in the constructor and lowered at the end of the destructor, so it also covers a
    // device whose owners are gone but whose driver is still closing.
    int count = 0;
};
OpenDevices& open_devices()
{
    static OpenDevices* devices = new OpenDevices;  // devices may end during static destruction
    return *devices;
}

// Result of loading the provider; connect refuses a DTU pad that is not remote while this is
// false.
std::atomic<bool> wintab_loaded{false};
std::atomic<bool> event_logging_enabled{true};
std::atomic<bool> mouse_device_listed{true};

}  // namespace

CaptureDevice::CaptureDevice(APITYPE type, const std::string& owner, const std::string& event_prefix, bool biometric)
    : event_prefix(event_prefix), type(type), biometric(biometric), owner(owner)
{
    logFormat(QtDebugMsg, "%s", "");
    logSignpad(0, "CaptureDevice constructor: Device is owned by " + owner);
    OpenDevices& open = open_devices();
    std::lock_guard<std::mutex> guard(open.mutex);
    ++open.count;
}

// The manager is terminated first, then the driver is stopped and destroyed. The open count drops
// last, because global_release unloads the provider as soon as it reads zero, and the driver needs
// the provider to close its tablet context.
CaptureDevice::~CaptureDevice()
{
    if (image_timer)
        image_timer->stop();
    if (tablet_manager)
        tablet_manager->terminate();
    if (driver) {
        driver->stop();
        driver.reset();
    }
    logSignpad(0, "CaptureDevice destructor: Device was owned by " + owner);
    tablet_manager.reset();
    OpenDevices& open = open_devices();
    std::lock_guard<std::mutex> guard(open.mutex);
    --open.count;
    open.changed.notify_all();
}

// Returns true even when the provider could not be loaded, since other device types connect
// without it; the failure shows up when a local DTU pad is connected.
bool CaptureDevice::global_init()
{
    wintab_loaded = load_wintab();
    return true;
}

void CaptureDevice::global_release()
{
    // Both slots must be emptied before the wait below: a device still held by one of them would
    // keep the open count above zero.
    reset_connection_with_prolonged_life();
    unpark();
    logFormat(QtDebugMsg, "Signpad lib: Global release.");
    // A device may still be held or closing on one of its own threads (a pad event held it): its
    // driver closes the tablet context through the provider, so the provider stays until then.
    {
        OpenDevices& open = open_devices();
        std::unique_lock<std::mutex> lock(open.mutex);
        // The lock is released while waiting, so destructors can lower the count. After 3 seconds
        // without reaching zero the provider stays loaded and wintab_loaded keeps its value.
        if (!open.changed.wait_for(lock, std::chrono::milliseconds(kReleaseWaitMs),
                                   [&open] { return open.count == 0; })) {
            logFormat(QtWarningMsg,
                      "Signpad lib: A capture device is still open: the pen-tablet provider stays loaded.");
            return;
        }
    }
    unload_wintab();
    wintab_loaded = false;
}

// Gives back the parked device if it fits, otherwise creates a new one. Throws std::runtime_error
// when the id is unknown or the device type does not support the requested mode.
std::shared_ptr<CaptureDevice> CaptureDevice::connect(int device_id, const std::string& owner, bool biometric,
                                                      bool stub, const std::string& event_prefix,
                                                      const std::shared_ptr<VC_Communicator>& communicator)
{
    reset_connection_with_prolonged_life();
    std::shared_ptr<CaptureDevice> dropped;
    {
        std::lock_guard<std::mutex> guard(parked_mutex);
        // Both the id and the biometric mode must match. A reused device keeps the owner, event
        // prefix, stub setting and communicator it was created with; those of this call are not
        // applied.
        if (parked_device && parked_device->id == device_id && parked_device->biometric == biometric) {
            std::shared_ptr<CaptureDevice> reused = std::move(parked_device);
            parked_device.reset();
            return reused;
        }
        dropped = std::move(parked_device);
        parked_device.reset();
    }
    dropped.reset();  // destroyed outside the lock: its destructor joins threads

    const std::shared_ptr<TabletInfo> info = DeviceDetector::instance().find(device_id);
    if (!info)
        throw std::runtime_error("Failed to connect. TabletInfo is nullptr!");

    std::shared_ptr<CaptureDevice> device;
    // Only DTU pads take biometric capture, and the mouse cannot be used with a stub; such
    // combinations throw before any device is created.
    switch (info->device_type) {
        case STU:
            if (biometric)
                throw std::runtime_error("Biometrical data not yet supported for STU tablets");
            device = CaptureDeviceSTU::connect(owner, event_prefix, info, stub, communicator);
            break;
        case DTU:
            // Only a locally attached pad needs the provider, so a remote one passes without it.
            if (!wintab_loaded && !info->is_remote) {
                logFormat(QtFatalMsg,
                          "SignPad lib: Initializing for DTU did not succeed. Probably Wacom tablet drivers are "
                          "missing!");
                throw std::runtime_error("Failed to connect!");
            }
            device = CaptureDeviceDTU::connect(owner, event_prefix, info, stub, communicator, biometric);
            break;
        case MOUSE:
            if (biometric)
                throw std::runtime_error("Biometrical data not yet supported for MOUSE");
            if (stub) {
                logFormat(QtCriticalMsg, "SignPad lib: ERROR: APITYPE::MOUSE not supported for stub!");
                throw std::runtime_error("Failed to connect. Mouse not supported with stub!");
            }
            device = CaptureDeviceMouse::connect(owner, event_prefix);
            break;
        default:
            logFormat(QtCriticalMsg, "SignPad lib: ERROR: device_type does not exist!");
            throw std::runtime_error("Failed to connect. Device does not exist!");
    }
    // The id is set here because a later connect compares it with the parked device's. A null
    // device is returned to the caller without being recorded.
    if (device) {
        device->id = device_id;
        std::lock_guard<std::mutex> guard(last_connected_mutex);
        last_connected_device = device;
    }
    return device;
}

void CaptureDevice::park()
{
    // Parked for its connection: what its capture showed goes now, not at the next one.
    if (tablet_manager)
        tablet_manager->release_pictures();
    // Declared outside the block so that a replaced device is destroyed after parked_mutex is
    // released, as its destructor joins threads.
    std::shared_ptr<CaptureDevice> previous;
    {
        std::lock_guard<std::mutex> guard(parked_mutex);
        previous = std::move(parked_device);
        parked_device = shared_from_this();
    }
    logFormat(QtDebugMsg, "Signpad lib: CaptureDevice::park");
}

// Empties the slot; the device itself ends only if nobody else holds it.
void CaptureDevice::unpark()
{
    std::shared_ptr<CaptureDevice> previous;
    std::lock_guard<std::mutex> guard(parked_mutex);
    previous = std::move(parked_device);
    parked_device.reset();
    // `previous` goes after the lock (declared before the guard).
}

// Takes the device out of its slot and waits for its other owners to let go, so that this
// function's own reference is normally the last and the device is destroyed before the function
// returns.
void CaptureDevice::reset_connection_with_prolonged_life()
{
    std::shared_ptr<CaptureDevice> device;
    {
        std::lock_guard<std::mutex> guard(prolonged_life_mutex);
        // Once moved out, the slot is empty, so a timer callback that finishes later finds nothing
        // left to release.
        device = std::move(prolonged_life_device);
        prolonged_life_device.reset();
    }
    if (!device)
        return;
    logFormat(QtWarningMsg, "SignPad lib: Trying to reset connection with prolonged life. CaptureDevice count: %d",
              static_cast<int>(device.use_count()));
    int sleeps = 0;
    // A count of 1 means only the local reference is left. The loop gives up after 46 sleeps of
    // 100 ms, about 4.6 seconds; the device then lives on until its remaining owners drop it.
    while (device.use_count() > 1) {
        if (sleeps >= 46) {
            logFormat(QtCriticalMsg,
                      "SignPad lib: Tried to reset connection with prologed life, but wait_counter is greater than "
                      "%d! Active other references to CaptureDevice: %d",
                      sleeps, static_cast<int>(device.use_count() - 1));
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ++sleeps;
    }
    if (sleeps > 0 && device.use_count() <= 1)
        logFormat(QtWarningMsg, "Signpad lib: Reseting connection with prologed life. Waited %d 100 ms sleeps", sleeps);
}

bool CaptureDevice::has_prolonged_life_device()
{
    std::lock_guard<std::mutex> guard(prolonged_life_mutex);
    return static_cast<bool>(prolonged_life_device);
}

// Polls until the device last created by connect has no owners left. True means that the last
// reference is gone, while its destructor may still be running on another thread; the open count
// is what tracks the end of that. If no device was ever recorded, the result is true at once.
bool CaptureDevice::wait_for_release(unsigned max_ms)
{
    logSignpad(0, makeString("Waiting till capture device resets. Max: ", max_ms, "ms"));
    auto gone = [] {
        std::lock_guard<std::mutex> guard(last_connected_mutex);
        return last_connected_device.expired();
    };
    // The time is cut into 30 parts: max_ms 3000 gives a check every 100 ms. Below 30 the integer
    // division gives sleeps of 0 ms.
    for (int i = 0; i < 31; ++i) {
        if (gone())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(max_ms / 30));
    }
    long count;
    {
        std::lock_guard<std::mutex> guard(last_connected_mutex);
        count = last_connected_device.use_count();
    }
    logSignpad(2, makeString("CaptureDevice failed to release in: ", max_ms, "ms. Use count is ", count));
    return false;
}

TabletList CaptureDevice::get_plugged_in_devices()
{
    return DeviceDetector::instance().devices();
}

TabletList CaptureDevice::get_plugged_in_tablets()
{
    return DeviceDetector::instance().tablets();
}

void CaptureDevice::set_remote_devices(const TabletList& devices)
{
    DeviceDetector::instance().set_remote_devices(devices);
}

void CaptureDevice::clear_remote_devices()
{
    DeviceDetector::instance().set_remote_devices({});
}

// A standard exception from detection is logged and reported as false, so callers cannot tell it
// from a false returned by the detector.
bool CaptureDevice::detect_devices_and_invalidate_preiously_found_ids_if_needed(bool log_unsupported)
{
    try {
        return DeviceDetector::instance().detect(log_unsupported);
    } catch (const std::exception& e) {
        logSignpad(2, std::string("Exception was thrown in "
                                  "CaptureDevice::detect_devices_and_invalidate_preiously_found_ids_if_needed(): ") +
                          e.what());
        return false;
    }
}

void CaptureDevice::set_mouse_device_listed(bool listed)
{
    mouse_device_listed = listed;
}

bool CaptureDevice::is_mouse_device_listed()
{
    return mouse_device_listed;
}

std::shared_ptr<TabletManager> CaptureDevice::create_tablet_manager(
    const std::shared_ptr<CaptureDevice>& device, std::pair<int, int> display_size,
    std::pair<float, float> display_origin, bool stub, const std::shared_ptr<VC_Communicator>& communicator,
    bool biometric)
{
    auto manager = std::make_shared<TabletManager>(device->type, device, display_size, display_origin, stub, biometric);
    // The stub is created before the manager's thread is started; keep this order.
    if (stub)
        manager->create_stub(manager, communicator);
    manager->start_thread();
    return manager;
}

// Queues a command for the manager and blocks the caller on a synchronizer that travels with the
// message. Without a manager nothing is queued or waited for, yet the completion text is still
// logged; a null completion leaves that line out.
void CaptureDevice::command_with_wait(std::int32_t command, int argument, const char* label, const char* completion)
{
    // Created anew for each call and shared with the message, so it stays valid for the manager
    // even if this call has stopped waiting.
    const std::shared_ptr<Synchronizator> sync = Synchronizator::create(1);
    if (tablet_manager) {
        tablet_manager->push_message(std::make_unique<MessageCommand>(command, sync, argument));
        sync->wait(1, kCommandWaitMs, label);
    }
    if (completion)
        logFormat(QtDebugMsg, "%s", completion);
}

void CaptureDevice::start_capturing()
{
    command_with_wait(MessageCommand::STARTCAPTURING, 0, "CaptureDevice::start_capturing()",
                      "SignPad lib: API: STARTCAPTURING command executed");
}

void CaptureDevice::stop_capturing()
{
    command_with_wait(MessageCommand::STOPCAPTURING, 0, "CaptureDevice::stop_capturing()",
                      "SignPad lib: API: STOPCAPTURING command executed");
}

void CaptureDevice::flush_event_queue()
{
    command_with_wait(MessageCommand::FLUSH_QUEUE, 0, "CaptureDevice::flush_event_queue()",
                      "SignPad lib: API: FLUSH_QUEUE command executed");
}

void CaptureDevice::clear_screens()
{
    command_with_wait(MessageCommand::CLEAR_SCREENS, 0, "CaptureDevice::clear_screens()",
                      "SignPad lib: API: CLEAR_SCREENS command executed");
}

void CaptureDevice::clear_signature_data()
{
    command_with_wait(MessageCommand::CLEAR_SIGNATURE, 0, "CaptureDevice::clear_signature_data()",
                      "SignPad lib: API: CLEAR_SIGNATURE command executed");
}

// The image type travels as the message's argument. signal_timer_elapsed also comes through here,
// so a delayed image waits like a direct one.
void CaptureDevice::set_capture_wnd_background_image(int image_type)
{
    command_with_wait(MessageCommand::SETCAPTUREWNDBACKGROUNDIMAGETYPE, image_type,
                      "CaptureDevice::set_capture_wnd_background_image()",
                      "SignPad lib: API: SETCAPTUREWNDBACKGROUNDIMAGETYPE command executed");
}

// Enabling and disabling differ only in the command; the button id is the argument in both.
void CaptureDevice::enable_button(int button_id, bool enable)
{
    command_with_wait(enable ? MessageCommand::ENABLE_BUTTON : MessageCommand::DISABLE_BUTTON, button_id,
                      "CaptureDevice::enable_button()", nullptr);
}

// Stores the image type and a strong reference to this device, then restarts the shared timer. A
// call made during a countdown replaces the earlier one, so only the newest image is shown.
void CaptureDevice::set_delayed_background_image(int image_type, int delay_ms)
{
    // The restart happens after prolonged_life_mutex is released: it joins a countdown whose
    // callback may be waiting for that mutex.
    std::lock_guard<std::mutex> order(image_timer_order);
    {
        std::lock_guard<std::mutex> guard(prolonged_life_mutex);
        if (prolonged_life_device) {
            image_timer->stop();
            logFormat(QtWarningMsg, "Signpad lib: API: Previous image_timer was stopped! New one will be set.");
        }
        delayed_image_type = image_type;
        // This reference keeps the device alive for the countdown, as the timer is given only a
        // weak one.
        prolonged_life_device = shared_from_this();
    }
    // Dividing by 1000.0 keeps fractions of a second: 1500 ms becomes 1.5.
    image_timer->restart(delay_ms / 1000.0, std::weak_ptr<DeadlineTimerInterface>(shared_from_this()));
    logFormat(QtDebugMsg, "Signpad lib: API: Delay for background image display set: delay %dms!", delay_ms);
}

// Runs when the countdown ends: shows the stored image, then gives up the reference that kept the
// device alive.
void CaptureDevice::signal_timer_elapsed()
{
    int image_type;
    {
        std::lock_guard<std::mutex> guard(prolonged_life_mutex);
        // Copied under the lock and used after it, because the command below can block for seconds
        // and other threads need the mutex meanwhile.
        image_type = delayed_image_type;
    }
    set_capture_wnd_background_image(image_type);
    // Lives outside the block so that the reference is dropped after the mutex is released; this
    // may be the last one and destroy the device.
    std::shared_ptr<CaptureDevice> released;
    {
        std::lock_guard<std::mutex> guard(prolonged_life_mutex);
        released = std::move(prolonged_life_device);
        prolonged_life_device.reset();
    }
    logFormat(QtDebugMsg, "Signpad lib: API: Delayed background image set!");
}

// Queues an event as if the user had acted and returns without waiting, unlike command_with_wait.
// Without a manager only the log line is written.
void CaptureDevice::user_action(std::int32_t action, const char* name)
{
    if (tablet_manager)
        tablet_manager->push_message(std::make_unique<MessageEvent>(action, 0));
    logFormat(QtDebugMsg, "SignPad lib: API: %s()", name);
}

void CaptureDevice::cancel_signing()
{
    user_action(EventAction::CANCEL, "cancel_signing");
}

void CaptureDevice::confirm_pressed()
{
    user_action(EventAction::CONFIRMSIGNATURE, "confirm_pressed");
}

void CaptureDevice::end_signing_pressed()
{
    user_action(EventAction::ENDSIGNING, "end_signing_pressed");
}

void CaptureDevice::retry_pressed()
{
    user_action(EventAction::RETRY, "retry_pressed");
}

void CaptureDevice::rotate_pressed()
{
    user_action(EventAction::ROTATESCREEN, "rotate_pressed");
}

// Returns null when there is no manager, without waiting for the timeout.
std::unique_ptr<Event> CaptureDevice::get_event(int timeout_ms)
{
    return tablet_manager ? tablet_manager->get_event(timeout_ms) : nullptr;
}

bool CaptureDevice::create_widgets(WidgetsHolder& holder)
{
    // A missing parent window is only logged, and creation goes on; STU pads are exempt from the
    // check.
    if (type != STU) {
        Widgets* widgets = holder.get();
        if (widgets && widgets->capture_window && widgets->capture_window->parent == 0)
            logSignpad(2, "Handle to parent window should not be NULL for WCaptureWindow widget if not STU!");
    }
    return tablet_manager ? tablet_manager->create_widgets(holder) : false;
}

void CaptureDevice::set_mouse_simulator(const std::shared_ptr<MouseSimulator>& simulator)
{
    if (!tablet_manager) {
        logSignpad(1, "Can not set MouseSimulator, tablet_manager is nullptr!");
        return;
    }
    tablet_manager->set_mouse_simulator(simulator);
}

std::string CaptureDevice::get_signature_image_base64(std::pair<unsigned, unsigned> size, unsigned fit_mode,
                                                      const Color& ink, const ArgbColor& background, double pen_width)
{
    // Logged before the manager is checked, so the event appears even when the result is an empty
    // string.
    log_event(6000, "Signature data transfer started");
    return tablet_manager ? tablet_manager->get_signature_image_base64(size, fit_mode, ink, background, pen_width)
                          : std::string();
}

// Without a manager the result has no points and a null meta_data, so check that pointer before
// using it.
BiometricalSignatureData CaptureDevice::get_biometrical_data_base64()
{
    return tablet_manager ? tablet_manager->get_biometrical_data_base64() : BiometricalSignatureData();
}

// With 12 points and a minimum of 20 the message is filled and logged, and the result is false. On
// success message is left untouched. A minimum of 0 passes even without a manager.
bool CaptureDevice::is_signature_valid(unsigned min_points, std::string& message)
{
    const unsigned points = tablet_manager ? tablet_manager->get_numb_of_points_collected() : 0;
    if (points >= min_points)
        return true;
    message = makeString("Signature not valid! Number of points collected: ", points, " < ", min_points);
    logSignpad(1, message);
    return false;
}

void CaptureDevice::log_event(int code, const std::string& description) const
{
    log_event(code, event_prefix, description);
}

void CaptureDevice::log_event(int code, const std::string& prefix, const std::string& description)
{
    // The prefix stands directly before DESCRIPTION, so it must bring its own separator: prefix "A
    // " with code 6000 starts the line with "#Event 6000: A DESCRIPTION".
    if (event_logging_enabled)
        logFormat(QtInfoMsg, "#Event %i: %sDESCRIPTION %s", code, prefix.c_str(), description.c_str());
}

}  // namespace SignPad
}  // namespace TORVEX
