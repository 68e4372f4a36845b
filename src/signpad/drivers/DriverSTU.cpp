/*
 * Runs an STU signature pad on two threads: a driver thread with a window and message loop, and a
 * background thread that reads the pad's reports. Reports become samples in a queue guarded by
 * lock, and a posted WM_DRIVER_PEN_DATA makes the driver thread drain it, follow the ink state and
 * pass pen points to the listener and the tablet manager. Requests from other threads go to the
 * same window, so inking changes, screen writes and pings run there one at a time. The window must
 * exist before requests are made; failures mostly end in handle_exception, which turns them into
 * error codes.
 */
#include "signpad/drivers/DriverSTU.h"

#include <QtGlobal>
#include <algorithm>
#include <chrono>
#include <ctime>
#include <random>
#include <system_error>

#include "base/LogFormat.h"
#include "signpad/Message.h"
#include "signpad/MessageCommand.h"
#include "signpad/MessageError.h"
#include "signpad/PadPicture.h"
#include "signpad/PenPoint.h"
#include "signpad/STUDetection.h"
#include "signpad/SignpadLog.h"
#include "signpad/Synchronizator.h"
#include "signpad/TabletInfo.h"
#include "signpad/TabletManager.h"
#include "signpad/WindowClassRegistry.h"
#include "signpad/drivers/DriverWindowMessages.h"

namespace TORVEX {
namespace SignPad {

namespace MsgLoop = Platform::MsgLoop;
namespace Kit = WacomGSS::STU;
using Kit::ProtocolHelper::PenData;

namespace {

constexpr const char* kClassName = "sign_wnd_class_stu";
constexpr std::uint32_t kMaxSessionId = 32767;
constexpr auto kPadSettle = std::chrono::milliseconds(100);

// Guards the two listeners below, which all drivers in the process share. They are called with
// this mutex held, and it is not recursive, so a listener must not call set_listeners().
std::mutex listener_mutex;
std::function<void(const PenPoint&)> pen_point_listener;
std::function<void(std::int32_t)> error_code_listener;

// What a window procedure answers for messages it leaves alone.
MsgLoop::Result default_window_proc(unsigned message)
{
    // As in Win32, a zero answer to WM_NCCREATE would abort the creation of the window, so this
    // one message gets 1.
    return message == MsgLoop::WM_NCCREATE ? 1 : 0;
}

// Blocks the calling thread for 100 ms after a pad command. Steps add up: clear_ink() while
// inking, with a cached image, settles after inking off, clear, image and inking on, about 400 ms
// in which the sender of the request waits too.
void settle()
{
    std::this_thread::sleep_for(kPadSettle);
}

// A session id drawn as the C library's rand() would after srand(time): uniform in
// 0..32767 and the same for two drivers started in one second. A generator of its own keeps
// the process-wide rand() state untouched.
std::uint32_t draw_session_id()
{
    std::minstd_rand engine(static_cast<std::minstd_rand::result_type>(std::time(nullptr)));
    return std::uniform_int_distribution<std::uint32_t>(0, kMaxSessionId)(engine);
}

}  // namespace

DriverSTU::DriverSTU(const std::shared_ptr<TabletManager>& owner, const std::shared_ptr<TabletInfo>& tablet_info)
    : TabletDriver(STU, owner)
{
    // The pad is the one detection found, wherever it sits in the list now.
    const std::string path = tablet_info ? stu_device_path(*tablet_info) : std::string();
    const std::vector<Kit::UsbDevice> devices = Kit::getUsbDevices();
    const auto device = std::find_if(devices.begin(), devices.end(),
                                     [&path](const Kit::UsbDevice& d) { return !path.empty() && d.fileName == path; });
    // Without a match tablet stays empty. The driver can still start its thread: on_create() then
    // throws not_connected_error itself, and the manager hears DEVICE_DISCONNECTED.
    if (device == devices.end()) {
        logFormat(QtFatalMsg, "SignPad lib: DriverSTU: ERROR opening device... (STU driver thread)");
        return;
    }
    auto intf = std::make_unique<Kit::UsbInterface>();
    const std::error_code error = intf->connect(*device, false);
    if (error)
        logFormat(QtCriticalMsg, "SignPad lib: DriverSTU: Error returned from connect: %s", error.message().c_str());
    tablet = std::make_unique<Kit::Tablet>(std::move(intf), std::make_shared<Kit::OpenSSL_EncryptionHandler>(),
                                           std::make_shared<Kit::OpenSSL_EncryptionHandler2>());
    capability = tablet->getCapability();
    screen_width = capability.screenWidth;
    screen_height = capability.screenHeight;
}

DriverSTU::~DriverSTU()
{
    // Normally stop() has ended the driver thread; if not, it goes first, so that nothing
    // runs on it while the pad is let go.
    end_driver_thread();
    disconnect();
    stop_background_thread();
    MsgLoop::sendMessage(hwnd, WM_DRIVER_CLOSE, 0, 0);
}

void DriverSTU::set_listeners(std::function<void(const PenPoint&)> pen_listener,
                              std::function<void(std::int32_t)> error_listener)
{
    std::lock_guard<std::mutex> guard(listener_mutex);
    pen_point_listener = std::move(pen_listener);
    error_code_listener = std::move(error_listener);
}

// Scales pad coordinates to screen pixels. The divisor is the pad's maximum plus one pixel's worth
// of pad units (an integer division), which keeps the largest coordinate inside the screen: with a
// width of 800 and tabletMaxX 9600 it is 9600 + 12 = 9612, so x = 9600 gives about 799.0 and not
// 800. A capability without a screen size gives 0, 0 instead of a division by zero.
std::pair<float, float> DriverSTU::to_screen(std::uint16_t x, std::uint16_t y, const Kit::Capability& c)
{
    if (c.screenWidth == 0 || c.screenHeight == 0)
        return {0.0f, 0.0f};
    const float w = c.screenWidth;
    const float h = c.screenHeight;
    return {w * x / static_cast<float>(c.tabletMaxX + c.tabletMaxX / c.screenWidth),
            h * y / static_cast<float>(c.tabletMaxY + c.tabletMaxY / c.screenHeight)};
}

void DriverSTU::driver_thread(std::shared_ptr<Synchronizator> sync, std::weak_ptr<DriverSTU> weak)
{
    DriverSTU* driver = nullptr;
    try {
        // The strong reference lasts only for this block. If the driver is already gone, no window
        // is made, the waiter is still released and the thread ends.
        if (const std::shared_ptr<DriverSTU> self = weak.lock()) {
            WindowClassRegistry::instance().register_class(kClassName, &DriverSTU::WndProc);
            if (!MsgLoop::createWindow(kClassName, self.get())) {
                logFormat(QtFatalMsg, "SignPad lib: ERROR creating window");
                throw std::runtime_error("Window handle is nullptr!");
            }
            // From here the window holds the driver (its owner keeps it alive until stop).
            driver = self.get();
        }
    } catch (...) {
        logFormat(QtFatalMsg, "SignPad lib: CaptureDeviceSTU: Unknown exception was thrown... 1");
        sync->set_exception(std::current_exception());
    }
    try {
        // Released on success and failure alike, after any exception has been stored, so the
        // waiter cannot hang. The reference is then dropped, since the message loop below may run
        // for as long as the driver lives.
        sync->release();
        sync.reset();
        if (driver)
            driver->message_loop();
    } catch (...) {
        logFormat(QtCriticalMsg, "SignPad lib: CaptureDeviceSTU: Unknown exception was thrown... 2");
    }
}

void DriverSTU::message_loop()
{
    logFormat(QtDebugMsg, "SignPad lib: DriverSTU: Entering driver windows message loop (driver_pen_data thread)");
    MsgLoop::Message message;
    while (MsgLoop::getMessage(message))
        MsgLoop::dispatchMessage(message);
    logFormat(QtDebugMsg, "SignPad lib: Leaving DriverSTU thread!");
}

// First procedure of a new window. WM_NCCREATE carries the driver pointer in lParam; it is stored
// as window data, hwnd is set, and the procedure is swapped so that later messages go straight to
// WndProc2(). hwnd is thus valid before WM_CREATE starts the background thread, which posts to it.
MsgLoop::Result DriverSTU::WndProc(MsgLoop::WindowHandle window, unsigned message, MsgLoop::WParam wParam,
                                   MsgLoop::LParam lParam)
{
    if (message != MsgLoop::WM_NCCREATE)
        return default_window_proc(message);
    auto* driver = reinterpret_cast<DriverSTU*>(lParam);
    MsgLoop::setWindowData(window, driver);
    MsgLoop::setWindowProc(window, &DriverSTU::WndProc2);
    if (driver)
        driver->hwnd = window;
    return WndProc2(window, message, wParam, lParam);
}

MsgLoop::Result DriverSTU::WndProc2(MsgLoop::WindowHandle window, unsigned message, MsgLoop::WParam wParam,
                                    MsgLoop::LParam lParam)
{
    // An exception must not travel into the message loop, where it would end the driver thread. It
    // is logged here and the message is answered with 0.
    try {
        auto* driver = static_cast<DriverSTU*>(MsgLoop::windowData(window));
        switch (message) {
            case MsgLoop::WM_DESTROY:
                MsgLoop::postQuitMessage(0);
                return 0;
            // First step of the shutdown: destroying the window brings WM_DESTROY, that posts the
            // quit message, getMessage() returns false and message_loop() ends, which lets
            // end_driver_thread() join.
            case WM_DRIVER_CLOSE:
                if (!MsgLoop::destroyWindow(window))
                    logFormat(QtCriticalMsg, "SignPad lib: DriverSTU: Can not destroy window");
                return 0;
            case WM_DRIVER_REQUEST:
                if (driver)
                    driver->wm_driver(wParam, lParam);
                return 0;
            default:
                if (driver)
                    return driver->window_proc(window, message, wParam, lParam);
                logFormat(QtCriticalMsg, "SignPad lib: DriverSTU: Table base pointer is nullptr for message %d",
                          static_cast<int>(message));
                return default_window_proc(message);
        }
    } catch (const std::exception& e) {
        logSignpad(2, std::string("Exception catched in DriverSTU::WndProc2(): ") + e.what());
    } catch (...) {
        logFormat(QtCriticalMsg, "Signpad lib: Unknown exception catched in DriverSTU::WndProc2()");
    }
    return 0;
}

MsgLoop::Result DriverSTU::window_proc(MsgLoop::WindowHandle, unsigned message, MsgLoop::WParam, MsgLoop::LParam)
{
    switch (message) {
        case MsgLoop::WM_CREATE:
            on_create();
            return 0;
        case WM_DRIVER_PEN_DATA:
            wm_pen_data();
            return 0;
        case WM_DRIVER_PING:
            wm_ping();
            return 0;
        default:
            return default_window_proc(message);
    }
}

void DriverSTU::on_create()
{
    try {
        if (!tablet)
            throw Kit::Interface::not_connected_error();
        // Encryption counts as supported when the pad knows the encryption command or, failing
        // that, when its Diffie-Hellman prime has at least one nonzero byte.
        bool encrypted = tablet->isSupported(Kit::ReportId_EncryptionCommand);
        if (!encrypted) {
            const std::array<std::uint8_t, 16> prime = tablet->getDHprime();
            encrypted = std::any_of(prime.begin(), prime.end(), [](std::uint8_t b) { return b != 0; });
        }
        if (encrypted) {
            // The session id must be settled before the background thread starts, because the
            // onReport() overloads for encrypted reports compare against it on that thread without
            // a lock.
            session_id = draw_session_id();
            tablet->startCapture(session_id);
        } else {
            session_id = 0;
            logFormat(QtInfoMsg, "Signpad lib: Encription is not supported for this tablet!");
        }
        set_inking(false);
        // Set before the thread is created, since background_thread() waits on this queue at once.
        // A failure earlier in this block skips both lines and leaves background not joinable,
        // which stop_background_thread() checks for.
        report_queue = tablet->interfaceQueue();
        background = std::thread(&DriverSTU::background_thread, this);
    } catch (...) {
        handle_exception();
    }
}

// Reads reports until wait_getReport() returns false; handleReport() hands each one to the
// matching onReport(). An exception ends the reading. It is kept in background_error and announced
// with the pen data message, so that wm_pen_data() rethrows it on the driver thread and it is
// reported from there.
void DriverSTU::background_thread()
{
    try {
        Kit::Report report;
        while (report_queue->wait_getReport(report))
            handleReport(report);
    } catch (...) {
        {
            std::lock_guard<std::mutex> guard(lock);
            background_error = std::current_exception();
        }
        MsgLoop::postMessage(hwnd, WM_DRIVER_PEN_DATA, 0, 0);
    }
}

// Queues one sample and posts one message for it. Only the PenData part of the richer report types
// is kept. wm_pen_data() drains the whole queue at once, so if three samples arrive before it
// runs, the first message handles all three and the other two find nothing to do.
void DriverSTU::push_sample(const PenData& pen)
{
    {
        std::lock_guard<std::mutex> guard(lock);
        pen_samples.emplace_back(pen, 0);
    }
    MsgLoop::postMessage(hwnd, WM_DRIVER_PEN_DATA, 0, 0);
}

void DriverSTU::onReport(const PenData& pen)
{
    push_sample(pen);
}

void DriverSTU::onReport(const Kit::ProtocolHelper::PenDataOption& pen)
{
    push_sample(pen);
}

void DriverSTU::onReport(const Kit::ProtocolHelper::PenDataTimeCountSequence& pen)
{
    push_sample(pen);
}

void DriverSTU::onReport(const Kit::ProtocolHelper::PenDataEncrypted& pen)
{
    if (pen.sessionId != session_id)
        return;  // another session's report
    // One encrypted report holds two samples; they are queued in this order because the ink state
    // depends on the sequence.
    push_sample(pen.penData[0]);
    push_sample(pen.penData[1]);
}

void DriverSTU::onReport(const Kit::ProtocolHelper::PenDataEncryptedOption& pen)
{
    onReport(static_cast<const Kit::ProtocolHelper::PenDataEncrypted&>(pen));
}

void DriverSTU::onReport(const Kit::ProtocolHelper::PenDataTimeCountSequenceEncrypted& pen)
{
    if (pen.sessionId == session_id)
        push_sample(pen);
}

// A failure is reported through handle_exception() and not rethrown, so the caller carries on as
// after a successful call.
void DriverSTU::decrypt(std::uint8_t block[16])
{
    try {
        if (!tablet)
            throw Kit::Interface::not_connected_error();
        tablet->decrypt(block);
    } catch (...) {
        handle_exception();
    }
}

void DriverSTU::wm_pen_data()
{
    try {
        std::deque<std::pair<PenData, std::uint32_t>> samples;
        {
            std::lock_guard<std::mutex> guard(lock);
            // A stored error is taken out before it is rethrown, so it is reported once. Samples
            // waiting behind it stay queued for a later message.
            if (background_error) {
                const std::exception_ptr error = background_error;
                background_error = nullptr;
                std::rethrow_exception(error);
            }
            // Swapping empties the shared queue in one step, so the background thread can go on
            // queueing while the samples are handled without the lock.
            samples.swap(pen_samples);
        }
        for (const auto& sample : samples) {
            if (!inking)
                continue;  // dropped, and the tracker stays where it is
            const PenData& pen = sample.first;
            const auto [x, y] = to_screen(pen.x, pen.y, capability);
            // Read before update() overwrites it: the points to send depend on the step from the
            // old state to the new one, not on the new state alone.
            const std::uint8_t previous = ink_state.state;
            ink_state.update(pen.rdy, pen.pressure);
            const std::uint8_t now = ink_state.state;
            // The tracker has already moved on here, so a missing manager suppresses the points
            // but not the state change.
            if (manager.expired())
                continue;
            const std::int32_t p = pen.pressure;
            // Turns state steps into points. A stroke with pressures 300, 420 and then a lift
            // sends (0, up), (300, up), (300, down), (420, down), (0, down). A step straight from
            // First to Last never passes through Inking, so a short stroke with pressure 1 is made
            // up for it. Steps not listed, such as staying in First, send nothing.
            if (previous == InkState::First && now == InkState::Inking) {
                notify_pen(x, y, 0, false);
                notify_pen(x, y, p, false);
                notify_pen(x, y, p, true);
            } else if (previous == InkState::First && now == InkState::Last) {
                notify_pen(x, y, 0, false);
                notify_pen(x, y, 1, false);
                notify_pen(x, y, 0, true);
            } else if (previous == InkState::Inking && now == InkState::Inking) {
                notify_pen(x, y, p, true);
            } else if (previous == InkState::Inking && now == InkState::Last) {
                notify_pen(x, y, 0, true);
            }
        }
    } catch (...) {
        handle_exception();
    }
}

// The locked pointer keeps the manager alive for the whole call. The listener sees the point
// first, and its mutex is released before the manager is called, so the manager's own work never
// runs under it.
void DriverSTU::notify_pen(float x, float y, std::int32_t pressure, bool down)
{
    const std::shared_ptr<TabletManager> m = manager.lock();
    if (!m)
        return;
    const PenPoint point({x, y}, pressure, down);
    {
        std::lock_guard<std::mutex> guard(listener_mutex);
        if (pen_point_listener)
            pen_point_listener(point);
    }
    m->from_driver_notification(std::make_unique<PenPoint>(point));
}

void DriverSTU::notify_error(std::int32_t code)
{
    const std::shared_ptr<TabletManager> m = manager.lock();
    if (!m)
        return;
    {
        std::lock_guard<std::mutex> guard(listener_mutex);
        if (error_code_listener)
            error_code_listener(code);
    }
    m->from_driver_notification(std::make_unique<MessageError>(code));
}

void DriverSTU::set_inking(bool on)
{
    try {
        if (!tablet)
            throw Kit::Interface::not_connected_error();
        if (on) {
            // The flag changes before the pad is told. If the pad call throws, the flag keeps the
            // requested value and the error is reported.
            inking = true;
            tablet->setInkingMode(1);
            // Samples queued before inking began must not become part of the new signature. The
            // lock ends with this branch, so the background thread is not held up while the pad
            // settles.
            std::lock_guard<std::mutex> guard(lock);
            pen_samples.clear();
        } else {
            inking = false;
            tablet->setInkingMode(0);
        }
        settle();
    } catch (...) {
        handle_exception();
    }
}

void DriverSTU::with_inking_paused(const std::function<void(Kit::Tablet&)>& operation)
{
    // The pad draws nothing on its screen while it inks, so inking pauses around screen writes.
    const bool was_inking = inking;
    if (was_inking)
        set_inking(false);
    // The operation's exceptions are caught here so that inking is switched on again even when the
    // screen write failed.
    try {
        if (!tablet)
            throw Kit::Interface::not_connected_error();
        operation(*tablet);
    } catch (...) {
        handle_exception();
    }
    if (was_inking)
        set_inking(true);
}

// Sends the picture in the mode it was encoded for: prepare_image() sets encoding_mode and
// cached_image together, and they must stay a pair. With no picture prepared nothing is sent.
void DriverSTU::write_cached_image(Kit::Tablet& pad)
{
    if (cached_image.empty())
        return;
    pad.writeImage(static_cast<Kit::EncodingMode>(encoding_mode), cached_image);
    settle();
}

// Blanks the screen but keeps cached_image, so a later clear_ink() shows the background again.
void DriverSTU::clear_screen()
{
    with_inking_paused([](Kit::Tablet& pad) {
        pad.setClearScreen();
        settle();
    });
}

void DriverSTU::clear_ink()
{
    with_inking_paused([this](Kit::Tablet& pad) {
        pad.setClearScreen();
        settle();
        // The background image comes back without the ink.
        write_cached_image(pad);
    });
}

void DriverSTU::set_background_image(const PadPicture& image)
{
    const Bitmap bitmap = image.bitmap();
    if (!bitmap || bitmap->isNull())
        return;
    with_inking_paused([this, &bitmap](Kit::Tablet& pad) {
        prepare_image(bitmap);
        write_cached_image(pad);
    });
}

// Starts scaling a picture to the screen size in the background, so that prepare_image() can pick
// up the result later. One result is kept, labelled with the picture's cache key and the target
// size. An empty picture, an unknown screen size or a picture that already fits needs no task.
void DriverSTU::prepare_ahead(const Bitmap& bitmap)
{
    const int width = screen_width;
    const int height = screen_height;
    std::lock_guard<std::mutex> guard(ahead_lock);
    // Drops the earlier result. A future from std::async waits in its destructor, so this line
    // blocks until a task still running has finished.
    ahead = std::future<Bitmap>();
    if (!bitmap || bitmap->isNull() || width <= 0 || height <= 0 ||
        (bitmap->width() == width && bitmap->height() == height))
        return;
    ahead_key = bitmap->cacheKey();
    ahead_width = width;
    ahead_height = height;
    try {
        // The task lets the picture go once scaled: a result never taken holds only its own.
        ahead = std::async(std::launch::async, [source = bitmap, width, height]() mutable {
            const Bitmap picture = std::move(source);
            return ImageConverter::instance().resize(picture, unsigned(width), unsigned(height), false);
        });
    } catch (const std::system_error&) {
        // No thread: the picture is scaled when it is shown.
    }
}

// Hands over the prepared picture if key and size match, waiting for the task if need be; nullptr
// tells prepare_image() to scale by itself. The result can be taken once. The future is moved out
// under the lock but waited for after it, also when it does not match and is only destroyed. An
// exception from the scaling comes out of get().
Bitmap DriverSTU::take_ahead(qint64 key, int width, int height)
{
    std::future<Bitmap> scaling;
    {
        std::lock_guard<std::mutex> guard(ahead_lock);
        if (!ahead.valid())
            return nullptr;
        scaling = std::move(ahead);
        if (ahead_key != key || ahead_width != width || ahead_height != height)
            return nullptr;
    }
    return scaling.get();
}

void DriverSTU::prepare_image(Bitmap bitmap)
{
    // Emptied first: if scaling or encoding throws, write_cached_image() has nothing to send,
    // rather than the previous picture.
    cached_image.clear();
    const int width = capability.screenWidth;
    const int height = capability.screenHeight;
    if (bitmap->width() != width || bitmap->height() != height) {
        // Scaled to the screen below: worth noting, not an error.
        logFormat(QtInfoMsg,
                  "SignPad lib: WARNING: image dimensions (%d x %d)  does not match talbet (%d x %d) dimensions!",
                  bitmap->width(), bitmap->height(), width, height);
        const Bitmap scaled = take_ahead(bitmap->cacheKey(), width, height);
        bitmap = scaled ? scaled
                        : ImageConverter::instance().resize(bitmap, static_cast<unsigned>(width),
                                                            static_cast<unsigned>(height), false);
    }
    const Kit::Interface& intf = tablet->getInterface();
    const std::uint8_t flag = Kit::ProtocolHelper::simulateEncodingFlag(intf.getProductId(), capability.encodingFlag);
    const bool bulk = intf.supportsBulk();
    // The richest colour mode wins because 0x08 is tested before 0x04: a flag of 0x0C on a pad
    // with bulk transfer gives 24 bit bulk, 0x04 without it gives plain 16 bit. With neither bit
    // set the picture is sent in 1 bit, where bulk makes no difference.
    Kit::EncodingMode mode = Kit::EncodingMode::EncodingMode_1bit;
    if (flag & 0x08)
        mode = bulk ? Kit::EncodingMode::EncodingMode_24bit_Bulk : Kit::EncodingMode::EncodingMode_24bit;
    else if (flag & 0x04)
        mode = bulk ? Kit::EncodingMode::EncodingMode_16bit_Bulk : Kit::EncodingMode::EncodingMode_16bit;
    encoding_mode = static_cast<std::uint8_t>(mode);
    cached_image =
        Kit::ProtocolHelper::flatten(*bitmap, static_cast<unsigned>(width), static_cast<unsigned>(height), mode);
}

// Any status the pad returns counts as an answer, even SystemReset, which is also reported as
// TABLET_NOT_READY. Only an exception leaves the ping unanswered.
void DriverSTU::wm_ping()
{
    try {
        if (!tablet)
            throw Kit::Interface::not_connected_error();
        const std::uint8_t code = tablet->getStatus().statusCode;
        if (code != Kit::Status::Ready && code != Kit::Status::Image)
            logFormat(QtWarningMsg, "Signpad lib: DriverSTU::wm_ping(): Tablet status code: %d", code);
        if (code == Kit::Status::SystemReset) {
            logFormat(QtCriticalMsg, "Signpad lib: Tablet is not ready! Status code: SystemReset");
            notify_error(MessageError::TABLET_NOT_READY);
        }
        ping_answered();
    } catch (...) {
        handle_exception();
    }
}

// Carries out a request on the driver thread. What code means depends on type: a command number
// for COMMAND and ASYNCCOMMAND, the address of a PadPicture for IMAGE. Unknown commands are
// ignored, unknown types logged.
void DriverSTU::wm_driver(MsgLoop::WParam type, MsgLoop::LParam code)
{
    switch (static_cast<std::int32_t>(type)) {
        case Message::COMMAND:
            switch (code) {
                case MessageCommand::DRIVER_ENABLE_INKING:
                    set_inking(true);
                    break;
                case MessageCommand::DRIVER_DISABLE_INKING:
                    set_inking(false);
                    break;
                case MessageCommand::DRIVER_CLEAR_SCREEN:
                    clear_screen();
                    break;
                case MessageCommand::DRIVER_CLEAR_SIGNATURE:
                    clear_ink();
                    break;
                default:
                    break;
            }
            break;
        case Message::ASYNCCOMMAND:
            if (code == REQUEST_PING_CYCLE)
                ping_cycle();
            break;
        case Message::IMAGE: {
            // The sender waits (a sent message), so its picture is still there.
            set_background_image(*reinterpret_cast<const PadPicture*>(code));
            break;
        }
        default:
            logFormat(QtCriticalMsg,
                      "SignPad lib: DriverSTU: This message type is not handled yet (wm_driver), "
                      "Message::TYPE::COMMAND: %d",
                      static_cast<int>(type));
            break;
    }
}

// Maps the exception being handled to an error code for the manager. It must be called from inside
// a catch block, because the bare throw below terminates the program when no exception is active.
// Handlers are tried in order, so the pad's own error types stay ahead of std::system_error.
void DriverSTU::handle_exception()
{
    try {
        std::int32_t code = MessageError::DEVICE_ERROR;
        try {
            throw;
        } catch (const Kit::Interface::device_removed_error&) {
            logFormat(QtCriticalMsg, "SignPad lib: STU device unplugged");
            code = MessageError::DEVICE_DISCONNECTED;
        } catch (const Kit::Interface::not_connected_error&) {
            logFormat(QtCriticalMsg, "SignPad lib: STU device not connected!");
            code = MessageError::DEVICE_DISCONNECTED;
        } catch (const Kit::Interface::write_not_supported_error&) {
            logFormat(QtCriticalMsg, "SignPad lib: STU device write not supported error!");
            code = MessageError::DEVICE_ERROR;
        } catch (const Kit::Interface::io_error&) {
            logFormat(QtFatalMsg, "SignPad lib: STU device io_error!");
            code = MessageError::DEVICE_ERROR;
        } catch (const Kit::Interface::timeout_error&) {
            logFormat(QtFatalMsg, "SignPad lib: STU device timeout_error!");
            code = MessageError::DEVICE_ERROR;
        } catch (const std::system_error& e) {
            if (e.what() && *e.what())
                logSignpad(2, std::string("SignPad lib: exception: ") + e.what());
            else
                logFormat(QtCriticalMsg, "SignPad lib: exception.");
            code = MessageError::SYSTEM_ERROR;
        } catch (...) {
            logFormat(QtCriticalMsg, "SignPad lib: unknown exception 1. ");
            code = MessageError::DEVICE_ERROR;
        }
        notify_error(code);
    } catch (...) {
        // Nothing may leave the mapping.
    }
}

void DriverSTU::stop()
{
    end_driver_thread();
}

// Closes the window and waits for the message loop to end. A second call, as from the destructor
// after stop(), finds the thread no longer joinable and skips the join. Called on the driver
// thread itself it must not join, as a thread cannot wait for its own end.
void DriverSTU::end_driver_thread()
{
    MsgLoop::sendMessage(hwnd, WM_DRIVER_CLOSE, 0, 0);
    // The qualified name is needed because the static function driver_thread() of this class hides
    // the base class's thread member.
    std::thread& thread = TabletDriver::driver_thread;
    if (thread.joinable() && thread.get_id() != std::this_thread::get_id())
        thread.join();
}

void DriverSTU::disconnect()
{
    try {
        if (tablet) {
            inking = false;
            tablet->setInkingMode(0);
            tablet->getInterface().disconnect();
        }
    } catch (...) {
        logFormat(QtFatalMsg, "SignPad lib: Can not disconect from STU tablet properly! (Exception was thrown)");
        if (tablet)
            tablet->getInterface().disconnect();
    }
}

void DriverSTU::stop_background_thread()
{
    if (!background.joinable())
        return;
    try {
        if (tablet) {
            // Wakes the background thread from its wait for a report. Without this the join below
            // could wait forever on a pad that sends nothing.
            tablet->getInterface().queueSetPredicateAll(true);
            tablet->getInterface().queueNotifyAll();
        }
        background.join();
    } catch (...) {
        logFormat(QtCriticalMsg, "SignPad lib: Exception thrown when trying to stop wacom STU thread.");
    }
}

// Common path of the requests. The Synchronizator may be null and is released whether or not the
// pad accepted the command: a failure reaches the manager through handle_exception(), not the
// waiter.
void DriverSTU::send_request(std::int32_t type, MsgLoop::LParam code, const std::shared_ptr<Synchronizator>& sync)
{
    // Sent, not posted: the driver thread has carried the request out when this returns.
    MsgLoop::sendMessage(hwnd, WM_DRIVER_REQUEST, static_cast<MsgLoop::WParam>(type), code);
    if (sync)
        sync->release_all();
}

void DriverSTU::request_enable_inking(std::shared_ptr<Synchronizator> sync)
{
    send_request(Message::COMMAND, MessageCommand::DRIVER_ENABLE_INKING, sync);
}

void DriverSTU::request_disable_inking(std::shared_ptr<Synchronizator> sync)
{
    send_request(Message::COMMAND, MessageCommand::DRIVER_DISABLE_INKING, sync);
}

void DriverSTU::request_clear_ink(std::shared_ptr<Synchronizator> sync)
{
    send_request(Message::COMMAND, MessageCommand::DRIVER_CLEAR_SIGNATURE, sync);
}

void DriverSTU::request_clear_screen(std::shared_ptr<Synchronizator> sync)
{
    send_request(Message::COMMAND, MessageCommand::DRIVER_CLEAR_SCREEN, sync);
}

void DriverSTU::request_set_tablet_background_image(const PadPicture& image, std::shared_ptr<Synchronizator> sync)
{
    // The picture stays where it is while the driver thread shows it: the message is sent.
    send_request(Message::IMAGE, reinterpret_cast<MsgLoop::LParam>(&image), sync);
}

// Posted, not sent, so the caller does not wait for the pad. The answer comes from wm_ping() on
// the driver thread.
void DriverSTU::ping()
{
    MsgLoop::postMessage(hwnd, WM_DRIVER_PING, 0, 0);
}

void DriverSTU::schedule_ping()
{
    MsgLoop::postMessage(hwnd, WM_DRIVER_REQUEST, Message::ASYNCCOMMAND, REQUEST_PING_CYCLE);
}

}  // namespace SignPad
}  // namespace TORVEX
