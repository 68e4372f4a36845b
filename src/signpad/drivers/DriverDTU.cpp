/*
 * Runs a pen display through the Wintab entry points on a thread of its own. driver_thread creates
 * a window whose WM_CREATE opens the tablet context, then enables and raises the context and pumps
 * messages until the window is destroyed. Packet messages become points handed to the
 * TabletManager, which is held weakly. Requests, pings and stop arrive as window messages, so
 * their work on the context happens in that thread. The window handle and stop_requested are
 * shared between threads under window_mutex.
 */
#include "signpad/drivers/DriverDTU.h"

#include <QCoreApplication>
#include <QtGlobal>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "base/LogFormat.h"
#include "signpad/BiometricalPoint.h"
#include "signpad/DeviceDetection.h"
#include "signpad/Message.h"
#include "signpad/MessageError.h"
#include "signpad/PadUtilities.h"
#include "signpad/PenPoint.h"
#include "signpad/SignpadLog.h"
#include "signpad/Synchronizator.h"
#include "signpad/TabletManager.h"
#include "signpad/TabletSpec.h"
#include "signpad/WindowClassRegistry.h"
#include "signpad/WintabFunctions.h"
#include "signpad/drivers/DriverWindowMessages.h"

namespace TORVEX {
namespace SignPad {

namespace MsgLoop = Platform::MsgLoop;
using namespace Platform::Wintab;

namespace {

const char* const kWindowClass = "sign_wnd_class_dtu";
constexpr unsigned WM_ACTIVATE = 0x0006;
constexpr std::uint32_t kAllDevices = 0xFFFFFFFFu;
// Both the size of the packet buffers and the limit for the count the provider returns; the two
// must stay equal.
constexpr int kPacketBatch = 50;
constexpr int kPreferredQueueSize = 400;
constexpr int kQueueSizeStep = 20;
// These bits decide what the provider writes into the raw packet buffer, so a change here needs
// the matching change in Packet and BiometricPacket.
constexpr WTPKT kPacketFields = PK_BUTTONS | PK_X | PK_Y | PK_NORMAL_PRESSURE;
constexpr WTPKT kBiometricPacketFields = kPacketFields | PK_TIME;

// The packet layouts the two field sets give (fields in the order of their bits).
struct Packet {
    DWORD buttons;
    LONG x;
    LONG y;
    UINT pressure;
};
struct BiometricPacket {
    // Time stands first because PK_TIME is a lower bit than PK_BUTTONS.
    DWORD time;
    DWORD buttons;
    LONG x;
    LONG y;
    UINT pressure;
};
// Four and five fields of 4 bytes give 16 and 20. Padding or a wider type would shift the fields
// of every packet after the first.
static_assert(sizeof(Packet) == 16 && sizeof(BiometricPacket) == 20, "packets are plain 32-bit fields");

HCTX context_of(MsgLoop::LParam lParam)
{
    return reinterpret_cast<HCTX>(lParam);
}

}  // namespace

// Only stores its arguments; the context is opened later, on the driver thread. The table is kept
// as a raw pointer and must stay filled until the context is closed, because close_context calls
// through it.
DriverDTU::DriverDTU(const std::shared_ptr<TabletManager>& owner, WintabFunctions* wt, std::int32_t device_index,
                     const MonitorRect& monitor, bool biometric)
    : TabletDriver(DTU, owner), wt_(wt), device_numb_dtu_(device_index), biometric(biometric), monitor(monitor)
{
}

DriverDTU::~DriverDTU()
{
    if (TabletDriver::driver_thread.joinable()) {
        // driver_thread holds a strong reference during start-up, so the destructor can run on
        // that very thread. A thread cannot join itself, and destroying a joinable std::thread
        // ends the program, hence the detach.
        if (TabletDriver::driver_thread.get_id() == std::this_thread::get_id()) {
            // The last owner let go while the thread was still coming up: the window and the
            // context go with the driver, and the thread ends without a message loop.
            close_context();
            MsgLoop::WindowHandle w;
            {
                std::lock_guard<std::mutex> guard(window_mutex);
                w = window;
            }
            if (w)
                MsgLoop::destroyWindow(w);
            TabletDriver::driver_thread.detach();
        } else {
            stop();
        }
    }
    // close_context clears the handle only when closing worked, so a handle left here means that
    // it failed.
    if (hctx_)
        logFormat(QtCriticalMsg, "Signpad_lib: ~DriverDTU(): Could not close context!");
}

// Ends the thread and waits for it, except when called on the driver thread itself, where a join
// would wait for itself. A second call finds neither a window nor a joinable thread and does
// nothing.
void DriverDTU::stop()
{
    MsgLoop::WindowHandle w;
    {
        std::lock_guard<std::mutex> guard(window_mutex);
        // The flag is set and the handle read under one lock. If the window is not known yet,
        // driver_thread finds the flag after start-up and closes by itself; otherwise the message
        // below does it.
        stop_requested = true;
        w = window;
    }
    // Sent outside the lock, because the WM_DESTROY handler that follows from it takes
    // window_mutex. Sending, unlike posting, waits until the handler has run.
    if (w)
        MsgLoop::sendMessage(w, WM_DRIVER_CLOSE, 0, 0);
    if (TabletDriver::driver_thread.joinable() && TabletDriver::driver_thread.get_id() != std::this_thread::get_id())
        TabletDriver::driver_thread.join();
}

// Without a window the message is dropped silently, so requests before start-up or after stop have
// no effect.
void DriverDTU::post_to_window(unsigned message, MsgLoop::WParam wParam, MsgLoop::LParam lParam)
{
    MsgLoop::WindowHandle w;
    {
        std::lock_guard<std::mutex> guard(window_mutex);
        w = window;
    }
    if (w)
        MsgLoop::postMessage(w, message, wParam, lParam);
}

// Since the waiter is released first, a missing device is not reported through sync but later, as
// a DEVICE_DISCONNECTED notification to the manager.
void DriverDTU::request_enable_inking(std::shared_ptr<Synchronizator> sync)
{
    // The caller does not wait for the presence check.
    sync->release_all();
    post_to_window(WM_DRIVER_REQUEST, Message::COMMAND, REQUEST_CHECK_DEVICE);
}

// This request and the three after it involve no work on the device. They still have to release
// sync, or a caller waiting on it would stay blocked.
void DriverDTU::request_disable_inking(std::shared_ptr<Synchronizator> sync)
{
    sync->release_all();
}

void DriverDTU::request_clear_ink(std::shared_ptr<Synchronizator> sync)
{
    sync->release_all();
}

void DriverDTU::request_clear_screen(std::shared_ptr<Synchronizator> sync)
{
    sync->release_all();
}

void DriverDTU::request_set_tablet_background_image(const PadPicture&, std::shared_ptr<Synchronizator> sync)
{
    sync->release_all();
}

// The answer comes from the driver thread: WndProc2 calls ping_answered if the Wintab services
// respond, so a blocked thread leaves the ping unanswered too.
void DriverDTU::ping()
{
    post_to_window(WM_DRIVER_PING, 0, 0);
}

// Goes through the message queue so that wm_driver runs ping_cycle on the driver thread.
void DriverDTU::schedule_ping()
{
    post_to_window(WM_DRIVER_REQUEST, Message::ASYNCCOMMAND, REQUEST_PING_CYCLE);
}

// The thread gets a weak pointer so that it does not keep its own driver alive. Whoever starts it
// waits on sync, so each way out of start-up must either release it or pass it an exception.
void DriverDTU::driver_thread(std::shared_ptr<Synchronizator> sync, std::weak_ptr<DriverDTU> weak)
{
    std::shared_ptr<DriverDTU> driver = weak.lock();
    if (!driver) {
        sync->release();
        return;
    }
    try {
        WindowClassRegistry::instance().register_class(kWindowClass, WndProc);
        // WM_CREATE opens the context.
        if (!MsgLoop::createWindow(kWindowClass, driver.get()))
            throw std::runtime_error("ERROR creating window. Window handle is nullptr!");
        // An error for the caller, unlike a context that cannot be raised: that one still works
        // once wm_activate gets it to the top, so it is only logged.
        if (!driver->enable_context())
            throw std::runtime_error("Could not enable DTU context!");
        if (!driver->move_context_to_top())
            logFormat(QtCriticalMsg, "SignPad lib: DriverDTU: Could not move context on top!");
    } catch (...) {
        // A context that opened is not left behind; the window ends with the thread.
        driver->close_context();
        // Hands the failure to the thread waiting on sync, where it can be dealt with.
        sync->set_exception(std::current_exception());
        return;
    }

    bool stopping;
    {
        std::lock_guard<std::mutex> guard(driver->window_mutex);
        stopping = driver->stop_requested;
    }
    if (stopping) {
        // Stopped before the window was known to the stopper: close here.
        driver->close_context();
        MsgLoop::WindowHandle w;
        {
            std::lock_guard<std::mutex> guard(driver->window_mutex);
            w = driver->window;
        }
        if (w)
            MsgLoop::destroyWindow(w);
        // The reference is dropped before the release, so the waiter does not wake while this
        // thread still owns the driver.
        driver.reset();
        sync->release();
        return;
    }
    // Keeping this reference would keep the driver alive for as long as the loop runs. If it is
    // the last one, the destructor runs right here and destroys the window, which the expired
    // check then detects.
    driver.reset();
    if (weak.expired()) {
        sync->release();
        return;
    }
    // Comes after the context is open and enabled, so the waiter goes on with a working driver.
    sync->release();
    try {
        message_loop();
    } catch (...) {
        logFormat(QtCriticalMsg, "SignPad lib: DriverDTU: Unknown exception was thrown... 2");
    }
}

void DriverDTU::message_loop()
{
    MsgLoop::Message message;
    // Ends when the WM_DESTROY handler posts the quit message.
    while (MsgLoop::getMessage(message))
        MsgLoop::dispatchMessage(message);
}

// Serves only the first stage of window creation. WM_NCCREATE carries the driver pointer given to
// createWindow; it is stored with the window and WndProc2 takes over, so WM_CREATE already finds
// its driver.
MsgLoop::Result DriverDTU::WndProc(MsgLoop::WindowHandle w, unsigned message, MsgLoop::WParam, MsgLoop::LParam lParam)
{
    if (message != MsgLoop::WM_NCCREATE)
        return 0;
    auto* driver = reinterpret_cast<DriverDTU*>(lParam);
    MsgLoop::setWindowData(w, driver);
    MsgLoop::setWindowProc(w, WndProc2);
    if (driver) {
        std::lock_guard<std::mutex> guard(driver->window_mutex);
        // Recorded before WM_CREATE opens the context, so that stop can find the window even while
        // start-up is still going on.
        driver->window = w;
    }
    // Zero in answer to WM_NCCREATE would cancel the creation of the window.
    return 1;
}

MsgLoop::Result DriverDTU::WndProc2(MsgLoop::WindowHandle w, unsigned message, MsgLoop::WParam wParam,
                                    MsgLoop::LParam lParam)
{
    auto* driver = static_cast<DriverDTU*>(MsgLoop::windowData(w));
    try {
        // These two messages come first because they must work without a driver pointer; those in
        // the second switch need one.
        switch (message) {
            case MsgLoop::WM_DESTROY:
                if (driver) {
                    std::lock_guard<std::mutex> guard(driver->window_mutex);
                    // From here on stop and post_to_window find no window and leave the dead
                    // handle alone.
                    driver->window = 0;
                }
                MsgLoop::postQuitMessage(0);
                return 0;
            case WM_DRIVER_CLOSE:
                // The context goes before the window, because it delivers its messages to that
                // window.
                if (driver)
                    driver->close_context();
                if (!MsgLoop::destroyWindow(w))
                    logFormat(QtCriticalMsg, "SignPad lib: DriverDTU: Can not destroy window");
                return 0;
            default:
                break;
        }
        if (!driver) {
            logFormat(QtCriticalMsg, "SignPad lib: DriverDTU: Table base pointer is nullptr for message %d",
                      static_cast<int>(message));
            return 0;
        }
        switch (message) {
            case WM_DRIVER_REQUEST:
                driver->wm_driver(wParam, lParam);
                return 0;
            case WM_DRIVER_PING:
                if (driver->is_connected())
                    driver->ping_answered();
                else
                    logFormat(QtCriticalMsg, "Signpad lib: DriverDTU::WndProc2: Tablet is not connected!");
                return 0;
            default:
                return driver->window_proc(w, message, wParam, lParam);
        }
    } catch (const std::exception& e) {
        // Exceptions stop here and do not pass through the message dispatcher. This includes a
        // failed open_context during WM_CREATE: hctx_ stays null, and driver_thread learns of it
        // through enable_context.
        logSignpad(2, std::string("Exception catched in DriverDTU::WndProc2(): ") + e.what());
    } catch (...) {
        logFormat(QtCriticalMsg, "Signpad lib: Unknown exception catched in DriverDTU::WndProc2()");
    }
    return 0;
}

MsgLoop::Result DriverDTU::window_proc(MsgLoop::WindowHandle w, unsigned message, MsgLoop::WParam wParam,
                                       MsgLoop::LParam lParam)
{
    switch (message) {
        case MsgLoop::WM_CREATE:
            // Runs inside createWindow, so the context has been tried by the time driver_thread
            // calls enable_context.
            hctx_ = open_context(w);
            return 0;
        // Activation and a change in the overlap order can both leave another context above this
        // one, so both lead to the same check.
        case WM_ACTIVATE:
        case WT_CTXOVERLAP:
            wm_activate();
            return 0;
        case WT_PACKET:
            // Must agree with the choice of lcPktData in open_context, as the two readers expect
            // different packet layouts.
            if (biometric)
                wm_biometric_packets(lParam);
            else
                wm_packets(lParam);
            return 0;
        case WT_CTXOPEN:
            logFormat(QtDebugMsg, "SignPad lib: DTU tablet context successfully opened!");
            wm_set_biometrical_tablet_type();
            return 0;
        case WT_CTXCLOSE:
            logFormat(QtDebugMsg, "SignPad lib: DTU tablet context closed!");
            return 0;
        case WT_INFOCHANGE:
            wm_infochange(wParam);
            return 0;
        default:
            return 0;
    }
}

// Dispatches on the message type first and then on the request code; a code it does not know is
// ignored without a log entry.
void DriverDTU::wm_driver(MsgLoop::WParam type, MsgLoop::LParam code)
{
    switch (static_cast<std::int32_t>(type)) {
        case Message::COMMAND:
            if (code == REQUEST_CHECK_DEVICE)
                check_device_present();
            break;
        case Message::ASYNCCOMMAND:
            if (code == REQUEST_PING_CYCLE)
                ping_cycle();
            break;
        case Message::IMAGE:
            break;  // pen displays show no background image
        default:
            logFormat(QtCriticalMsg, "SignPad lib: TabletDriver: This message type is not handled yet (wm_driver)");
            break;
    }
}

// Starts from the device's default digitizing context, adjusts it, reads the axis ranges and opens
// the result. Errors are thrown; before pWTOpen there is nothing to give back, after it the
// context is closed first.
HCTX DriverDTU::open_context(MsgLoop::WindowHandle w)
{
    hctx_ = nullptr;
    // With zero categories and no buffer, this call only tells whether the Wintab services answer
    // at all.
    if (wt_->pWTInfo(0, 0, nullptr) == 0)
        throw std::runtime_error("WinTab Services Not Available");
    // The returned size is checked to make sure that the whole structure was filled; the axis
    // queries below do the same.
    if (wt_->pWTInfo(WTI_DDCTXS + static_cast<UINT>(device_numb_dtu_), 0, &log_context_) != sizeof(LOGCONTEXTW))
        throw std::runtime_error("SignPad lib: Function wt_->pWTInfo(WTI_DDCTXS, 0, &log_context_) failed!");

    // The pen must not move the system cursor.
    log_context_.lcOptions &= ~CXO_SYSTEM;

    char name[sizeof log_context_.lcName / sizeof log_context_.lcName[0]];
    std::snprintf(name, sizeof name, "PrsTest Digitizing %x",
                  static_cast<unsigned>(QCoreApplication::applicationPid()));
    // Zeroing the whole field first leaves the copied name terminated. Copying char by char into
    // the wide field works because the name is plain ASCII.
    std::fill(std::begin(log_context_.lcName), std::end(log_context_.lcName), u'\0');
    std::copy(name, name + std::strlen(name), log_context_.lcName);
    // CXO_MESSAGES makes the context post messages to the window; without it no WT_PACKET would
    // arrive.
    log_context_.lcOptions |= CXO_MESSAGES | CXO_MARGIN;
    log_context_.lcPktData = biometric ? kBiometricPacketFields : kPacketFields;
    // A change in any of the requested fields produces a packet, so a pen resting in place with
    // changing pressure is still reported.
    log_context_.lcMoveMask = log_context_.lcPktData;
    log_context_.lcPktMode = PK_BUTTONS;  // buttons reported as changes
    // Each button whose press is reported is also reported on release.
    log_context_.lcBtnUpMask = log_context_.lcBtnDnMask;

    const UINT device = WTI_DEVICES + static_cast<UINT>(device_numb_dtu_);
    AXIS x{};
    AXIS y{};
    AXIS pressure{};
    if (wt_->pWTInfo(device, DVC_X, &x) != sizeof(AXIS))
        throw std::runtime_error("Function wt_->pWTInfo(WTI_DEVICES + 0, DVC_X, &TabletX) failed!");
    if (wt_->pWTInfo(device, DVC_Y, &y) != sizeof(AXIS))
        throw std::runtime_error("Function wt_->pWTInfo(WTI_DEVICES, DVC_Y, &TabletY) failed!");
    if (wt_->pWTInfo(device, DVC_NPRESSURE, &pressure) != sizeof(AXIS))
        throw std::runtime_error(
            "Function wt_->pWTInfo(WTI_DEVICES + device_numb_dtu_, DVC_NPRESSURE, &npressure) failed!");
    // The samples are fractions of these maxima and the pressure is scaled by its maximum.
    if (x.axMax <= 0 || y.axMax <= 0 || pressure.axMax <= 0)
        throw std::runtime_error("Could Not Open Tablet Context");

    maximum_pressure = pressure.axMax;
    tablet_max_x = x.axMax;
    tablet_max_y = y.axMax;
    log_context_.lcInOrgX = 0;
    log_context_.lcInOrgY = 1;
    log_context_.lcInExtX = tablet_max_x;
    log_context_.lcInExtY = tablet_max_y;
    log_context_.lcOutOrgX = 0;
    log_context_.lcOutOrgY = 0;
    // Output and input extents have the same size, so packets arrive in device units and can be
    // divided by the maxima: 5000 of 10000 gives 0.5.
    log_context_.lcOutExtX = tablet_max_x;
    log_context_.lcOutExtY = -tablet_max_y;  // y grows downwards
    log_context_.lcDevice = kAllDevices;

    // The last argument opens the context disabled; enable_context switches it on once the window
    // exists.
    const HCTX context = wt_->pWTOpen(w, &log_context_, 0);
    logFormat(QtDebugMsg, "SignPad lib: HCTX: %i", static_cast<int>(reinterpret_cast<std::uintptr_t>(context)));
    if (!context)
        throw std::runtime_error("Could Not Open Tablet Context");
    try {
        int size = kPreferredQueueSize;
        while (true) {
            // Tries 400, 380 and so on down to 20, and keeps the first size the provider accepts.
            // If 20 is refused too, the next round reaches 0 and gives up.
            if (wt_->pWTQueueSizeSet(context, size) == 1 && size >= 1)
                break;
            if (size <= 0)
                throw std::runtime_error("Could not set DTU tablet queue size");
            size -= kQueueSizeStep;
            logFormat(QtCriticalMsg, "SignPad lib: Preffered queue size too big: %d", size);
        }
    } catch (...) {
        wt_->pWTClose(context);  // not left open behind a failed start
        throw;
    }
    std::uint32_t one = 1;
    wt_->pWTExtSet(context, 0, &one);
    return context;
}

// Success is judged by the status read back afterwards, not by what pWTEnable returns.
bool DriverDTU::enable_context()
{
    wt_->pWTEnable(hctx_, 1);
    return wt_->pWTGet(hctx_, &log_context_) && !(log_context_.lcStatus & CXS_DISABLED);
}

// Reads the status afresh each time, overwriting log_context_. A failed read counts as not on top.
bool DriverDTU::context_on_top()
{
    return wt_->pWTGet(hctx_, &log_context_) && (log_context_.lcStatus & CXS_ONTOP);
}

bool DriverDTU::move_context_to_top()
{
    wt_->pWTOverlap(hctx_, 1);
    if (context_on_top())
        return true;
    // The order may not have settled right after the first call, so a second try follows after a
    // pause. The driver thread handles no messages meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    wt_->pWTOverlap(hctx_, 1);
    if (!context_on_top())
        return false;
    logFormat(QtWarningMsg, "Signpad lib: Moving context to the top succeeded second time!");
    return true;
}

// Mirrors move_context_to_top: success means that the context no longer reports being on top, not
// that it is the lowest.
bool DriverDTU::move_context_to_bottom()
{
    wt_->pWTOverlap(hctx_, 0);
    if (!context_on_top())
        return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    wt_->pWTOverlap(hctx_, 0);
    if (context_on_top())
        return false;
    logFormat(QtWarningMsg, "Signpad lib: Moving context to the bottom succeeded second time!");
    return true;
}

void DriverDTU::wm_activate()
{
    if (!hctx_)
        return;
    // Raising the context can itself cause another WT_CTXOVERLAP; this check keeps the two from
    // triggering each other endlessly.
    if (context_on_top())
        return;
    if (!wt_->pWTOverlap(hctx_, 1))
        logFormat(QtCriticalMsg, "SignPad lib: DriverDTU::wm_activate() Can not move context on top!");
    wt_->pWTGet(hctx_, &log_context_);
}

// May be called repeatedly: after a successful close the handle is null and nothing happens. After
// a failed one it is kept, so a later call tries again.
void DriverDTU::close_context()
{
    if (!hctx_)
        return;
    // Failing to lower the context does not prevent closing it.
    if (!move_context_to_bottom())
        logFormat(QtWarningMsg, "SignPad lib: Could not move context to bottom!");
    if (wt_->pWTClose(hctx_))
        hctx_ = nullptr;
    else
        logFormat(QtCriticalMsg, "SignPad lib: Could not close tablet context.");
}

// Takes up to a full batch from the queue for one message and passes each packet on as a point
// with coordinates as fractions of the tablet size. The divisors are above zero because
// open_context refuses other values.
void DriverDTU::wm_packets(MsgLoop::LParam lParam)
{
    Packet packets[kPacketBatch];
    // A provider that reports more than the buffer holds is not followed past it.
    const int count = std::clamp(wt_->pWTPacketsGet(context_of(lParam), kPacketBatch, packets), 0, kPacketBatch);
    for (int i = 0; i < count; ++i) {
        const Packet& p = packets[i];
        // Locked for each packet, so the manager may disappear in the middle of a batch; the
        // remaining packets are then dropped.
        const std::shared_ptr<TabletManager> owner = manager.lock();
        if (!owner)
            continue;
        owner->from_driver_notification(
            std::make_unique<PenPoint>(std::make_pair(static_cast<float>(p.x) / static_cast<float>(tablet_max_x),
                                                      static_cast<float>(p.y) / static_cast<float>(tablet_max_y)),
                                       static_cast<std::int32_t>(p.pressure), true));
    }
}

void DriverDTU::wm_biometric_packets(MsgLoop::LParam lParam)
{
    BiometricPacket packets[kPacketBatch];
    const int count = std::clamp(wt_->pWTPacketsGet(context_of(lParam), kPacketBatch, packets), 0, kPacketBatch);
    for (int i = 0; i < count; ++i) {
        const BiometricPacket& p = packets[i];
        const float x = static_cast<float>(p.x) / static_cast<float>(tablet_max_x);
        const float y = static_cast<float>(p.y) / static_cast<float>(tablet_max_y);
        // Maps the device's pressure range onto 0 to pressure_limit. With a device maximum of 1024
        // and a limit of 1023, a pressure of 512 gives 511.5, rounded to 512.
        const double scaled_value =
            std::round(static_cast<double>(p.pressure) / maximum_pressure * static_cast<double>(pressure_limit));
        // Compared as double before the cast, because converting a value outside the int32 range
        // is undefined. Anything too high becomes limit + 1, which the next check picks up.
        std::int32_t scaled = scaled_value > static_cast<double>(pressure_limit)
                                  ? pressure_limit + 1
                                  : static_cast<std::int32_t>(scaled_value);
        if (scaled > pressure_limit) {
            logSignpad(1, makeString("Pressure is too high: ", static_cast<long long>(scaled_value),
                                     ", will be lowered to: ", pressure_limit - 1, ", Orig. pressure: ", p.pressure));
            // The replacement is one below the limit: with a limit of 1023, any value above it
            // becomes 1022.
            scaled = pressure_limit - 1;
        }
        const std::shared_ptr<TabletManager> owner = manager.lock();
        if (!owner)
            continue;
        owner->from_driver_notification(std::make_unique<BiometricalPoint>(p.time, std::make_pair(x, y), scaled, 1));
    }
}

// Finds the model from the width of the context's input area, which open_context took from the x
// axis. An unknown width is logged and recorded as 0, and the first known model, 0, becomes 1.
void DriverDTU::wm_set_biometrical_tablet_type()
{
    std::int32_t type = dtu_tablet_type(log_context_.lcInExtX);
    if (type < 0) {
        logFormat(QtCriticalMsg, "Signpad lib: wm_set_biometrical_tablet_type: Biometrical tablet type unknown: %d",
                  static_cast<int>(log_context_.lcInExtX));
        type = 0;
    } else {
        type += 1;  // the biometric record counts the models from 1
    }
    auto spec = std::make_shared<TabletSpec>();
    spec->set_tablet_type(type);
    spec->set_resolution({log_context_.lcInExtX, log_context_.lcInExtY});
    spec->set_nic_address(network_card_address_bytes());
    if (const std::shared_ptr<TabletManager> owner = manager.lock())
        owner->set_tablet_spec(spec);
    else
        logSignpad(2, "Tablet manager is nullptr when trying to set TabletSpec.");
}

// The result tells whether the provider answered, and count how many devices it reported. Count is
// zeroed first, so callers need the result to tell no answer from no devices.
bool DriverDTU::device_count(UINT& count)
{
    count = 0;
    return wt_->pWTInfo(WTI_INTERFACE, IFC_NDEVICES, &count) != 0;
}

void DriverDTU::report_disconnected()
{
    if (const std::shared_ptr<TabletManager> owner = manager.lock())
        owner->from_driver_notification(std::make_unique<MessageError>(MessageError::DEVICE_DISCONNECTED));
}

void DriverDTU::wm_infochange(MsgLoop::WParam wParam)
{
    logFormat(QtWarningMsg, "Signpad lib: WT_INFOCHANGE: DTU Tablet could be disconnected or reconected!");
    UINT count = 0;
    const bool answered = device_count(count);
    if (wParam == reinterpret_cast<MsgLoop::WParam>(hctx_))
        logFormat(QtCriticalMsg, "Signpad lib: Tablet was disconnected! (hctx_)");
    // Only an answered query with zero devices is reported from here. A matching context handle is
    // merely logged, and no answer is not taken as a disconnect.
    if (answered && count == 0) {
        logFormat(QtCriticalMsg, "Signpad lib: Tablet was disconnected!");
        report_disconnected();
    }
}

void DriverDTU::check_device_present()
{
    UINT count = 0;
    // Stricter than wm_infochange: on an explicit check, a provider that does not answer counts as
    // a missing device too.
    if (!device_count(count) || count == 0)
        report_disconnected();
}

// Asks only whether the Wintab services respond, the same question as at the start of
// open_context; the number of devices is left to device_count.
bool DriverDTU::is_connected()
{
    if (wt_->pWTInfo(0, 0, nullptr) != 0)
        return true;
    logFormat(QtCriticalMsg, "Signpad-lib: DriverDTU::is_connected(): Can not communicate with driver through Wintab!");
    return false;
}

}  // namespace SignPad
}  // namespace TORVEX
