/*
 * Runs a signing session on one device between the driver, the windows and the code that asked for
 * the signature. Commands, button events, mouse data and pictures are queued and handled one by
 * one on the manager's own thread, which asks the driver, posts to the GUI and puts the outcome in
 * the event queue for get_event. Pen samples skip that queue and go straight from the notifying
 * thread to the GUI. On the stub side, samples, errors and the tablet spec go to the server
 * instead. Pointers that several threads use are copied under shared_lock and used after it is
 * released.
 */
#include "signpad/TabletManager.h"

#include <QtGlobal>
#include <chrono>
#include <cmath>

#include "base/LogFormat.h"
#include "signpad/BiometricalMetaData.h"
#include "signpad/BiometricalPoint.h"
#include "signpad/CaptureDevice.h"
#include "signpad/EventAction.h"
#include "signpad/MessageCommand.h"
#include "signpad/MessageDriverPenData.h"
#include "signpad/MessageError.h"
#include "signpad/MessageEvent.h"
#include "signpad/MessageGuiCommands.h"
#include "signpad/MessageImage.h"
#include "signpad/MessageMouseData.h"
#include "signpad/MessageSync.h"
#include "signpad/MessageTabletSpec.h"
#include "signpad/PadPicture.h"
#include "signpad/PenPoint.h"
#include "signpad/SignpadLog.h"
#include "signpad/Synchronizator.h"
#include "signpad/TabletSpec.h"
#include "signpad/TimeUTC19794.h"
#include "signpad/WidgetsHolder.h"
#include "signpad/drivers/TabletDriver.h"
#include "signpad/gui/Button.h"
#include "signpad/gui/CaptureWidget.h"
#include "signpad/gui/GuiWindow.h"
#include "signpad/gui/ImageStorage.h"
#include "signpad/gui/SignatureImage.h"
#include "signpad/gui/SignpadGui.h"
#include "signpad/gui/Widgets.h"
#include "signpad/remote/PenConverter.h"
#include "signpad/remote/VC_STUB.h"

namespace TORVEX {
namespace SignPad {

namespace {
// Upper limit for one driver request. The manager's thread stands still during that time, so
// messages queued behind it wait as well.
constexpr int kDriverRequestWaitMs = 15000;
constexpr int kGuiWaitMs = 6000;

// Width and height are those of the window that holds the buttons, which for an STU pad is its
// whole screen.
std::vector<std::shared_ptr<Button>> createButtons(const std::vector<std::shared_ptr<WButton>>& buttons, int width,
                                                   int height)
{
    std::vector<std::shared_ptr<Button>> out;
    for (const auto& b : buttons)
        out.push_back(std::make_shared<Button>(b->id, b->position, width, height));
    return out;
}
}  // namespace

TabletManager::TabletManager(APITYPE api_type, const std::weak_ptr<CaptureDevice>& device,
                             std::pair<int, int> display_size, std::pair<float, float> display_origin, bool stub,
                             bool biometric)
    : type(api_type),
      device(device),
      stub(stub),
      biometric(biometric),
      storage(std::make_shared<ImageStorage>()),
      display_size(display_size),
      display_origin(display_origin)
{
    // Only a DTU display attached to this side has a converter. The stub side passes its samples
    // on, and the other types leave the pointer null, which pen_sample and set_mouse_simulator
    // check.
    if (api_type == DTU && !stub)
        pen_converter = std::make_shared<PenConverter>(display_origin);
}

// Stops the message thread first, as its handlers use the GUI and the stub that are taken down
// after it. The last reference may be dropped on the message thread itself, when the loop held it
// for a handler; end_thread then detaches instead of joining.
TabletManager::~TabletManager()
{
    // Normally terminated already; not so when a connect failed after the thread started.
    if (manager_thread.joinable())
        terminate();
    shut_down_gui();
    if (const std::shared_ptr<VC_STUB> s = current_stub())
        s->stop_read_loop();
}

// Hands out a shared copy, so the stub stays alive while the caller uses it without the lock, even
// if the member is replaced meanwhile.
std::shared_ptr<VC_STUB> TabletManager::current_stub() const
{
    std::lock_guard<std::mutex> guard(shared_lock);
    return vc_stub;
}

// Takes the GUI out of the member under the lock, so a second or concurrent call finds null and
// does nothing. The shutdown itself runs unlocked, because a call from there back into pad_gui
// would block on the same mutex.
void TabletManager::shut_down_gui()
{
    std::shared_ptr<SignpadGui> oldGui;
    {
        std::lock_guard<std::mutex> guard(shared_lock);
        oldGui = std::move(gui);
    }
    if (oldGui) {
        oldGui->shutdown();
        oldGui->unregister_window();
    }
}

// The windows share the picture storage and are therefore closed before its pictures are released.
void TabletManager::release_pictures()
{
    shut_down_gui();
    storage->release(type == STU, display_size);
}

// Null before create_widgets has succeeded and after shut_down_gui, so each caller must check it.
std::shared_ptr<SignpadGui> TabletManager::pad_gui() const
{
    std::lock_guard<std::mutex> guard(shared_lock);
    return gui;
}

void TabletManager::end_thread()
{
    if (!manager_thread.joinable())
        return;
    // A thread cannot join itself: std::thread::join would throw. The flag is set instead, and the
    // loop reads it before it touches the queue again.
    if (manager_thread.get_id() == std::this_thread::get_id()) {
        *orphaned = true;
        manager_thread.detach();
    } else {
        manager_thread.join();
    }
}

// The manager must already be owned by a shared_ptr, as shared_from_this is used here; it cannot
// be called from the constructor. A second call while the thread is running has no effect.
void TabletManager::start_thread()
{
    if (manager_thread.joinable())
        return;
    // The thread gets only a weak pointer, so it does not keep the manager alive. The queue is
    // passed by reference and dies with the manager, while the flag is shared and outlives it.
    manager_thread = std::thread(&TabletManager::tablet_manager_message_loop, std::ref(message_queue),
                                 std::weak_ptr<TabletManager>(shared_from_this()), orphaned);
}

// The driver is held weakly, so somebody else must keep it alive. For an STU pad the ping timer is
// started before the driver becomes visible to other threads. Null is accepted and leaves the
// manager without a driver.
void TabletManager::set_driver(const std::shared_ptr<TabletDriver>& newDriver)
{
    if (type == STU && newDriver)
        newDriver->start_ping_timer(newDriver);
    std::lock_guard<std::mutex> guard(shared_lock);
    driver = newDriver;
}

// Does nothing on a manager that is not a stub. The object is built before the lock is taken, so
// the lock covers only the assignment.
void TabletManager::create_stub(const std::weak_ptr<TabletManager>& self,
                                const std::shared_ptr<VC_Communicator>& communicator)
{
    if (!stub)
        return;
    auto created = std::make_shared<VC_STUB>(self, communicator);
    std::lock_guard<std::mutex> guard(shared_lock);
    vc_stub = std::move(created);
}

void TabletManager::wait_for_driver(unsigned max_ms)
{
    // Looks every 10 ms, with the lock free while sleeping so that set_driver can get in. The
    // limit is rounded down to whole steps: 25 ms gives two looks and about 20 ms, and less than
    // 10 ms gives none. The caller is not told whether a driver came.
    for (unsigned i = 0; i < max_ms / 10; ++i) {
        {
            std::lock_guard<std::mutex> guard(shared_lock);
            if (!driver.expired())
                return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void TabletManager::push_message(std::unique_ptr<Message> message)
{
    message_queue.push(std::move(message));
}

std::unique_ptr<Event> TabletManager::get_event(int timeout_ms)
{
    return event_queue.pop(timeout_ms);
}

// Returns when the loop has reached the TERMINATE message and ended, unless it is called on the
// message thread itself, which is detached instead.
void TabletManager::terminate()
{
    message_queue.push(std::make_unique<MessageCommand>(MessageCommand::TERMINATE, nullptr));
    end_thread();
}

void TabletManager::set_mouse_simulator(const std::shared_ptr<MouseSimulator>& simulator)
{
    if (!pen_converter) {
        logSignpad(1, "Can not set MouseSimulator. pen_converter_ is nullptr!");
        return;
    }
    pen_converter->set_mouse_simulator(simulator);
}

// Static, because the manager may be destroyed while the loop runs. Each message locks the weak
// pointer only for its own handler, so between messages the loop never holds the manager. A
// message that finds the manager gone is logged and dropped.
void TabletManager::tablet_manager_message_loop(ConcurrentQueue<Message>& queue, std::weak_ptr<TabletManager> weak,
                                                std::shared_ptr<std::atomic<bool>> orphaned)
{
    try {
        for (;;) {
            if (*orphaned)
                return;  // the manager (and with it the queue) went away on this thread
            // The loop owns the message from here on, so its synchronizator stays reachable even
            // when the handler let go of the manager.
            std::unique_ptr<Message> message = queue.pop(0);
            if (!message)
                continue;
            // The type field decides the casts below, so a message must carry the type that
            // belongs to its class.
            switch (message->type) {
                case Message::COMMAND: {
                    auto* command = static_cast<MessageCommand*>(message.get());
                    const bool terminate = command->command == MessageCommand::TERMINATE;
                    try {
                        if (!terminate) {
                            if (std::shared_ptr<TabletManager> self = weak.lock())
                                self->execute_command(command->command, command->argument);
                            else
                                logFormat(QtWarningMsg,
                                          "SignPad lib: TabletManager: instance is null when executing "
                                          "Message::TYPE::COMMAND: %d!",
                                          command->command);
                        }
                    } catch (...) {
                        // Swallowed so that the thread goes on with the next message and the
                        // sender waiting on this command is still released below.
                        logFormat(QtCriticalMsg,
                                  "Signpad lib: TabletManager: tablet_manager_message_loop: COMMAND: Unknown exception "
                                  "was trown!");
                    }
                    // Runs whether the command succeeded, threw or found no manager, and for
                    // TERMINATE too; otherwise the sender would wait until its limit. A command
                    // pushed without a synchronizator has nobody waiting.
                    if (command->synchronizator)
                        command->synchronizator->release_all();
                    if (terminate)
                        return;
                    break;
                }
                case Message::EVENT: {
                    auto* event = static_cast<MessageEvent*>(message.get());
                    if (std::shared_ptr<TabletManager> self = weak.lock())
                        self->on_event(event->action, event->value);
                    else
                        logFormat(QtWarningMsg,
                                  "SignPad lib: TabletManager: instance is null when executing Message::TYPE::EVENT: "
                                  "action_type: %d!",
                                  event->action);
                    break;
                }
                case Message::MOUSEEVENT: {
                    if (std::shared_ptr<TabletManager> self = weak.lock())
                        self->on_mouse_event(*static_cast<MessageMouseData*>(message.get()));
                    else
                        logFormat(QtWarningMsg,
                                  "SignPad lib: TabletManager: instance is null when executing "
                                  "Message::TYPE::MOUSEEVENT!");
                    break;
                }
                case Message::IMAGE: {
                    auto* image = static_cast<MessageImage*>(message.get());
                    try {
                        if (std::shared_ptr<TabletManager> self = weak.lock())
                            self->on_image(image->image);
                        else
                            logFormat(QtWarningMsg,
                                      "SignPad lib: TabletManager: instance is null when executing "
                                      "Message::TYPE::IMAGE!");
                    } catch (...) {
                        logFormat(QtCriticalMsg,
                                  "Signpad lib: TabletManager: tablet_manager_message_loop: IMAGE: Unknown exception "
                                  "was trown!");
                    }
                    // As with commands, the sender is released even when the picture could not be
                    // shown.
                    if (image->synchronizator)
                        image->synchronizator->release_all();
                    break;
                }
                default:
                    logFormat(QtCriticalMsg, "SignPad lib: TabletManager: Unknown Message::TYPE: %d", message->type);
                    break;
            }
        }
    } catch (...) {
        logFormat(QtCriticalMsg, "Signpad lib: Exception was thrown in TabletManager thread!");
    }
}

// Runs on the message thread. The argument is a picture type for the background command and a
// button id for the two button commands; the others ignore it. STARTCAPTURING and STOPCAPTURING do
// the same as the DRIVER_ commands for inking. An unknown command is logged, and its sender is
// released all the same.
void TabletManager::execute_command(std::int32_t command, int argument)
{
    switch (command) {
        case MessageCommand::STARTCAPTURING:
            driver_enable_inking();
            break;
        case MessageCommand::STOPCAPTURING:
            driver_disable_inking();
            break;
        case MessageCommand::FLUSH_QUEUE:
            event_queue.flush();
            break;
        case MessageCommand::CLEAR_SCREENS:
            clear_screens();
            break;
        case MessageCommand::CLEAR_SIGNATURE:
            clear_signature();
            break;
        case MessageCommand::SETCAPTUREWNDBACKGROUNDIMAGETYPE:
            set_capture_wnd_background_image(argument);
            break;
        case MessageCommand::ENABLE_BUTTON:
            enable_button(argument);
            break;
        case MessageCommand::DISABLE_BUTTON:
            disable_button(argument);
            break;
        case MessageCommand::DRIVER_ENABLE_INKING:
            driver_enable_inking();
            break;
        case MessageCommand::DRIVER_DISABLE_INKING:
            driver_disable_inking();
            break;
        case MessageCommand::DRIVER_CLEAR_SCREEN:
            driver_clear_screen();
            break;
        case MessageCommand::DRIVER_CLEAR_SIGNATURE:
            driver_clear_signature();
            break;
        default:
            logFormat(QtCriticalMsg, "SignPad lib: TabletManager: Unknown MessageCommand::COMMAND: %d", command);
            break;
    }
}

void TabletManager::on_image(const std::string& image)
{
    // Text from the other side of the session: decoded by the driver that shows it, as every
    // picture from outside.
    driver_set_tablet_background_image(PadPicture::of_base64(image));
}

// Posts the redraw to the windows first, which does not wait, and then clears the pad, which does.
void TabletManager::clear_screens()
{
    send_gui_commands({{GuiCommand::REDRAW_CAPTURE_BACKGROUND, 0}, {GuiCommand::REDRAW_RENDER_BACKGROUND, 0}});
    driver_clear_screen();
}

// Touches only the GUI; the ink on the pad is cleared by driver_clear_signature.
void TabletManager::clear_signature()
{
    send_gui_commands({{GuiCommand::CLEAR_SIGNATURE, 0}});
}

// Windows and pad get the same picture type: the GUI is sent the number, the driver the stored
// bitmap itself.
void TabletManager::set_capture_wnd_background_image(int image_type)
{
    send_gui_commands({{GuiCommand::SET_BACKGROUND_IMAGE, image_type}});
    driver_set_tablet_background_image(PadPicture::of_bitmap(storage->get(image_type)));
}

void TabletManager::enable_button(int id)
{
    if (const std::shared_ptr<SignpadGui> g = pad_gui())
        g->set_button_enabled(id, true);
}

void TabletManager::disable_button(int id)
{
    if (const std::shared_ptr<SignpadGui> g = pad_gui())
        g->set_button_enabled(id, false);
}

// The commands travel in one message and in the order given, so a sequence such as clear and
// redraw is not mixed with messages of other threads. Without a GUI, as before create_widgets,
// nothing is sent and nothing logged.
void TabletManager::send_gui_commands(std::initializer_list<std::pair<std::int32_t, std::int32_t>> commands)
{
    const std::shared_ptr<SignpadGui> g = pad_gui();
    if (!g)
        return;
    auto message = std::make_unique<MessageGuiCommands>();
    message->commands.assign(commands.begin(), commands.end());
    g->push_message(std::move(message));
}

void TabletManager::stop_gui_timer()
{
    if (const std::shared_ptr<SignpadGui> g = pad_gui())
        g->stop_timer();
}

namespace {

// Turns an asynchronous driver request into a blocking call: the request gets a synchronizator of
// its own, and this thread waits until the driver releases it. True means that a driver was there
// and was asked, not that it finished in time, since the result of the wait is not used. An
// exception the driver stored is rethrown here.
template <typename Request>
bool driverRequest(const std::shared_ptr<TabletDriver>& driver, const char* name, Request request)
{
    if (!driver) {
        logFormat(QtCriticalMsg, "SignPad lib: TabletManager: TabletDriver instance is null! (%s)", name);
        return false;
    }
    // One per request, held by shared pointer, so an answer that comes after the limit still meets
    // a living object and cannot release a later request.
    const std::shared_ptr<Synchronizator> sync = Synchronizator::create(1);
    request(*driver, sync);
    sync->wait(1, kDriverRequestWaitMs, std::string("TabletManager::") + name + "()");
    return true;
}

}  // namespace

// Null when no driver was set or when its owner has let it go; driverRequest logs that case.
std::shared_ptr<TabletDriver> TabletManager::current_driver() const
{
    std::lock_guard<std::mutex> guard(shared_lock);
    return driver.lock();
}

// The GUI is switched to inking, and its timer rearmed, only after the driver was asked. Without a
// driver the windows stay as they are.
void TabletManager::driver_enable_inking()
{
    const std::shared_ptr<TabletDriver> d = current_driver();
    if (!driverRequest(d, "driver_enable_inking",
                       [](TabletDriver& t, std::shared_ptr<Synchronizator> s) { t.request_enable_inking(s); }))
        return;
    send_gui_commands({{GuiCommand::SET_INKING, 1}, {GuiCommand::REARM_TIMER, 0}});
    logFormat(QtInfoMsg, "SignPad lib: TabletManager: START CAPTURING PEN EVENTS");
}

// The driver is asked first and the windows follow, so they still take inking samples while the
// request is under way.
void TabletManager::driver_disable_inking()
{
    const std::shared_ptr<TabletDriver> d = current_driver();
    if (!driverRequest(d, "driver_disable_inking",
                       [](TabletDriver& t, std::shared_ptr<Synchronizator> s) { t.request_disable_inking(s); }))
        return;
    send_gui_commands({{GuiCommand::SET_INKING, 0}});
    logFormat(QtInfoMsg, "SignPad lib: TabletManager: STOP CAPTURING PEN EVENTS");
}

void TabletManager::driver_clear_screen()
{
    const std::shared_ptr<TabletDriver> d = current_driver();
    driverRequest(d, "driver_clear_screen",
                  [](TabletDriver& t, std::shared_ptr<Synchronizator> s) { t.request_clear_screen(s); });
}

void TabletManager::driver_clear_signature()
{
    const std::shared_ptr<TabletDriver> d = current_driver();
    driverRequest(d, "driver_clear_signature",
                  [](TabletDriver& t, std::shared_ptr<Synchronizator> s) { t.request_clear_ink(s); });
}

void TabletManager::driver_set_tablet_background_image(const PadPicture& image)
{
    const std::shared_ptr<TabletDriver> d = current_driver();
    driverRequest(d, "driver_set_tablet_background_image",
                  [&image](TabletDriver& t, std::shared_ptr<Synchronizator> s) {
                      // The picture is captured by reference, which holds because driverRequest
                      // calls this lambda before it returns.
                      t.request_set_tablet_background_image(image, s);
                  });
}

void TabletManager::from_driver_notification(std::unique_ptr<MessageError> error)
{
    if (stub) {
        // When the channel itself has ended, the server can no longer be told, so the session is
        // ended on this side. Other errors are passed on.
        if (error->code == MessageError::CHANNEL_ENDED)
            event_queue.push(std::make_unique<Event>(Event::TERMINATE));
        else if (const std::shared_ptr<VC_STUB> s = current_stub())
            s->send_message(std::move(error));  // the server ends its capture
        return;
    }
    logFormat(QtInfoMsg, "Signpad lib: TabletManager::from_driver_notification(): CaptureDevice should terminate.");
    event_queue.push(std::make_unique<Event>(Event::TERMINATE));
}

void TabletManager::from_driver_notification(std::unique_ptr<BiometricalPoint> point)
{
    // A local DTU display reports positions as fractions of the screen: 0.5 on a width of 1920
    // becomes 960. A stub passes them on unscaled, as the manager on the server side does the
    // scaling; doing it on both sides would multiply twice.
    if (type == DTU && !stub) {
        point->x = point->x * static_cast<float>(display_size.first);
        point->y = point->y * static_cast<float>(display_size.second);
    }
    // Copied out after the scaling and before the point is moved away, so both forms of the sample
    // carry the same position.
    const PenPoint pen({point->x, point->y}, point->pressure, point->state != 0);
    pen_sample(pen, std::move(point));
}

// For samples without biometric data; on_mouse_event sends its points through here too, and those
// are not scaled, since their type is not DTU.
void TabletManager::from_driver_notification(std::unique_ptr<PenPoint> point)
{
    if (type == DTU && !stub) {
        point->x = point->x * static_cast<float>(display_size.first);
        point->y = point->y * static_cast<float>(display_size.second);
    }
    pen_sample(*point, nullptr);
}

// The one way out for samples from the driver and the mouse. A null biometrical pointer means that
// the session records plain points only. It runs on the thread that notified, not on the message
// thread, and does not wait for the GUI.
void TabletManager::pen_sample(const PenPoint& point, std::unique_ptr<BiometricalPoint> biometrical)
{
    if (stub) {
        // To the server; nothing is drawn on this side.
        if (const std::shared_ptr<VC_STUB> s = current_stub()) {
            if (biometrical)
                s->send_message(std::make_unique<MessageDriverPenData>(point, std::move(biometrical)));
            else
                s->send_message(std::make_unique<MessageDriverPenData>(point));
        }
        return;
    }
    if (const std::shared_ptr<SignpadGui> g = pad_gui()) {
        if (biometrical)
            g->push_message(std::make_unique<MessageDriverPenData>(point, std::move(biometrical)));
        else
            g->push_message(std::make_unique<MessageDriverPenData>(point));
    }
    // The converter gets the plain point in any case; the biometric part went to the GUI above.
    if (pen_converter)
        pen_converter->on_pen_data(MessageDriverPenData(point));
}

// On the stub side the spec is only sent on, and tablet_spec stays null there. On the other side
// it must have arrived before get_biometrical_data_base64 is called, which throws without it.
void TabletManager::set_tablet_spec(const std::shared_ptr<TabletSpec>& newSpec)
{
    if (stub) {
        if (const std::shared_ptr<VC_STUB> s = current_stub())
            s->send_message(std::make_unique<MessageTabletSpec>(newSpec));
        return;
    }
    std::lock_guard<std::mutex> guard(shared_lock);
    spec = newSpec;
}

std::shared_ptr<TabletSpec> TabletManager::tablet_spec() const
{
    std::lock_guard<std::mutex> guard(shared_lock);
    return spec;
}

// Keeps the position relative to the display's origin, rounded to whole pixels, with x in the
// upper and y in the lower 32 bits, so that both change in a single assignment. With an origin of
// (1920, 0), the position (1930, -5) gives x = 10 and y = -5, stored as 0xFFFFFFFB. The cast
// through the unsigned 32-bit type keeps the sign of y from spilling into the half of x.
void TabletManager::set_signing_area_position(int x, int y)
{
    const auto px = static_cast<std::int32_t>(std::lround(x - display_origin.first));
    const auto py = static_cast<std::int32_t>(std::lround(y - display_origin.second));
    signing_area_position_word =
        (static_cast<std::uint64_t>(static_cast<std::uint32_t>(px)) << 32) | static_cast<std::uint32_t>(py);
}

std::pair<int, int> TabletManager::signing_area_position() const
{
    // Read once, so that x and y come from the same position. The casts back to signed 32 bits
    // restore negative values: 0xFFFFFFFB is -5 again.
    const std::uint64_t word = signing_area_position_word;
    return {static_cast<std::int32_t>(word >> 32), static_cast<std::int32_t>(word & 0xFFFFFFFFu)};
}

void TabletManager::on_mouse_event(const MessageMouseData& data)
{
    const float x = static_cast<float>(data.point.first);
    const float y = static_cast<float>(data.point.second);
    switch (data.action) {
        case MessageMouseData::RELEASED:
            from_driver_notification(std::make_unique<PenPoint>(std::make_pair(x, y), 0, true));
            break;
        case MessageMouseData::MOVED:
            from_driver_notification(std::make_unique<PenPoint>(std::make_pair(x, y), 1, true));
            break;
        default:
            // Any other action counts as a press and gives three samples at one place: two with
            // pressure 0 and the flag off, then one with pressure 1 and the flag on. The stroke
            // thus starts from a pen that does not yet write.
            from_driver_notification(std::make_unique<PenPoint>(std::make_pair(x, y), 0, false));
            from_driver_notification(std::make_unique<PenPoint>(std::make_pair(x, y), 0, false));
            from_driver_notification(std::make_unique<PenPoint>(std::make_pair(x, y), 1, true));
            break;
    }
}

void TabletManager::on_signing_started()
{
    if (std::shared_ptr<CaptureDevice> owner = device.lock())
        owner->log_event(3000, "Signing started");
}

// Only queues the event. The handling waits for the driver and therefore belongs on the message
// thread, not on the thread whose timer ran out.
void TabletManager::signal_timer_elapsed()
{
    message_queue.push(std::make_unique<MessageEvent>(EventAction::TIMEOUTTRIGGERED, 0));
}

// Runs on the message thread for button presses and the timeout. RETRY is carried out by on_clear,
// which wipes the signature and starts again.
void TabletManager::on_event(std::int32_t action, int)
{
    switch (action) {
        case EventAction::TIMEOUTTRIGGERED:
            on_timeout_triggered();
            break;
        case EventAction::CONFIRMSIGNATURE:
            on_confirme_signature();
            break;
        case EventAction::ENDSIGNING:
            on_end_signing();
            break;
        case EventAction::CANCEL:
            on_cancel();
            break;
        case EventAction::RETRY:
            on_clear();
            break;
        case EventAction::ROTATESCREEN:
            on_rotate();
            break;
        default:
            logFormat(QtCriticalMsg, "SignPad lib: TabletManager: Button action not implemented!");
            break;
    }
}

// The returned pointer keeps the capture device alive until the handler ends. On null the handlers
// return at once, without touching the driver or pushing an event.
std::shared_ptr<CaptureDevice> TabletManager::lock_device(const char* handler)
{
    std::shared_ptr<CaptureDevice> owner = device.lock();
    if (!owner)
        logFormat(QtWarningMsg, "SignPad lib: TabletManager: Signature window instance is null (TabletManager::%s)",
                  handler);
    return owner;
}

// Makes an outcome available to get_event. Handlers push it themselves, so the caller learns of a
// button only when its handler got that far.
void TabletManager::push_event(std::int32_t action)
{
    event_queue.push(std::make_unique<EventAction>(action, 0));
}

void TabletManager::on_timeout_triggered()
{
    const auto owner = lock_device("on_timeout_triggered");
    if (!owner)
        return;
    // The timer has run out by itself and needs no stopping here. Inking ends before the event is
    // pushed, so whoever reads the event finds the driver already asked to stop.
    driver_disable_inking();
    push_event(EventAction::TIMEOUTTRIGGERED);
    owner->log_event(3000, "Signing completed");
}

void TabletManager::on_confirme_signature()
{
    const auto owner = lock_device("on_confirme_signature");
    if (!owner)
        return;
    // Stopped before the driver is asked, as that request can take seconds and the timeout could
    // otherwise strike after the signer has confirmed.
    stop_gui_timer();
    driver_disable_inking();
    push_event(EventAction::CONFIRMSIGNATURE);
    owner->log_event(3000, "Signing completed");
}

void TabletManager::on_end_signing()
{
    const auto owner = lock_device("on_end_signing");
    if (!owner)
        return;
    stop_gui_timer();
    // Carried out after this handler by this same thread: it must not wait for its own queue.
    message_queue.push(std::make_unique<MessageCommand>(MessageCommand::STOPCAPTURING, nullptr));
    // Posted without waiting, and the event follows directly, so ENDSIGNING can be read before the
    // queued STOPCAPTURING has been carried out.
    send_gui_commands({{GuiCommand::REDRAW_CAPTURE_BACKGROUND, 0},
                       {GuiCommand::REDRAW_RENDER_BACKGROUND, 0},
                       {GuiCommand::REDRAW_CAPTURE_INK, 0},
                       {GuiCommand::REDRAW_RENDER_INK, 0}});
    push_event(EventAction::ENDSIGNING);
}

void TabletManager::on_cancel()
{
    const auto owner = lock_device("on_cancel");
    if (!owner)
        return;
    driver_disable_inking();
    stop_gui_timer();
    push_event(EventAction::CANCEL);
    owner->log_event(3000, "Action cancel");
}

void TabletManager::on_clear()
{
    const auto owner = lock_device("on_clear");
    if (!owner)
        return;
    stop_gui_timer();
    // Inking is off while the strokes are wiped from the windows and the pad, so no sample of the
    // old attempt lands between the two. Switching it on at the end also rearms the timer that was
    // stopped above.
    driver_disable_inking();
    send_gui_commands({{GuiCommand::CLEAR_SIGNATURE, 0},
                       {GuiCommand::REDRAW_CAPTURE_BACKGROUND, 0},
                       {GuiCommand::REDRAW_RENDER_BACKGROUND, 0}});
    driver_clear_signature();
    push_event(EventAction::RETRY);
    owner->log_event(3000, "Action retry");
    driver_enable_inking();
}

void TabletManager::on_rotate()
{
    const auto owner = lock_device("on_rotate");
    if (!owner)
        return;
    driver_disable_inking();
    stop_gui_timer();
    owner->log_event(9000, "Action rotate");
    // When the storage did not rotate, signing simply resumes: the strokes are kept and no event
    // is pushed.
    if (!storage->rotate()) {
        driver_enable_inking();
        return;
    }
    send_gui_commands({{GuiCommand::ROTATE, 0},
                       {GuiCommand::CLEAR_SIGNATURE, 0},
                       {GuiCommand::REDRAW_CAPTURE_BACKGROUND, 0},
                       {GuiCommand::REDRAW_RENDER_BACKGROUND, 0}});
    // Fetched only after the rotation, so that the pad shows the same turned picture as the
    // windows, and sent before inking is allowed again.
    driver_set_tablet_background_image(PadPicture::of_bitmap(storage->get(background_image_type)));
    driver_enable_inking();
    push_event(EventAction::ROTATESCREEN);
}

// Checks the definition, builds the windows and then puts the new GUI in place of the old one. A
// capture window with a signing area is required; a render window is optional but needs its area
// if given. False is returned in the failing cases before the old GUI is touched, so that one
// stays in use.
bool TabletManager::create_widgets(WidgetsHolder& holder)
{
    Widgets* widgets = holder.get();
    const auto capture = widgets ? widgets->capture_window : nullptr;
    if (!capture) {
        logFormat(QtFatalMsg, "Widget WCaptureWindow must definded.");
        return false;
    }
    if (!capture->get_signing_area()) {
        logFormat(QtFatalMsg, "Widget WSigningArea must be defined.");
        return false;
    }
    if (widgets->render_window && !widgets->render_window->get_render_area()) {
        logFormat(QtCriticalMsg, "Widget WSigningArea must be defined for render window.");
        return false;
    }
    // Made before the render window, which takes this widget as its source.
    const std::shared_ptr<CaptureWidget> captureWidget = create_capture_window(capture);
    if (biometric) {
        // Filled completely as a local object and only then published under the lock, so another
        // thread never sees it without its scale.
        auto meta = std::make_shared<BiometricalMetaData>();
        meta->calculate_scale(capture, static_cast<unsigned>(display_size.first),
                              static_cast<unsigned>(display_size.second));
        std::lock_guard<std::mutex> guard(shared_lock);
        metadata = meta;
    }
    std::shared_ptr<WidgetWindow> renderWidget;
    if (widgets->render_window && captureWidget)
        renderWidget = create_render_window(widgets->render_window, captureWidget);
    if (!captureWidget) {
        logFormat(QtFatalMsg, "Signpad lib: create_widgets(): Capture window could not be created!");
        return false;
    }
    // The pad's picture is made ready for its screen while the windows here are made and shown.
    if (const std::shared_ptr<TabletDriver> d = current_driver())
        d->prepare_ahead(storage->get(background_image_type));
    // The old windows are gone before new ones are made. Neither step holds the lock, which covers
    // only the assignment at the end.
    shut_down_gui();
    std::shared_ptr<SignpadGui> newGui = SignpadGui::get_instance(captureWidget, renderWidget, weak_from_this());
    std::lock_guard<std::mutex> guard(shared_lock);
    gui = std::move(newGui);
    return true;
}

// Returns null when the pictures cannot be stored, and create_widgets then gives up. The widget
// refers back to the manager, so the manager must be owned by a shared_ptr.
std::shared_ptr<CaptureWidget> TabletManager::create_capture_window(const std::shared_ptr<WCaptureWindow>& window)
{
    if (!storage->store_capture_images(window->idle_image, window->sign_image, window->after_sign_image,
                                       window->images_base64 != 0, window->get_labels()))
        return nullptr;
    // On an STU pad the window fills the whole pad screen from (0, 0), whatever rectangle the
    // definition gives. The buttons are laid out in this same rectangle.
    const WindowRect rect = type == STU ? WindowRect{0, 0, display_size.first, display_size.second} : window->rect;
    const auto area = window->get_signing_area();
    // A negative timeout becomes 0; cast to unsigned directly, -1 would turn into a limit of
    // weeks.
    auto widget = std::make_shared<CaptureWidget>(
        shared_from_this(), rect, createButtons(window->get_buttons(), rect.width, rect.height), display_origin,
        area->position, static_cast<unsigned>(std::max(area->timeout_ms, 0)));
    // The same picture number that the window below is created with, so that preparing the pad and
    // rotating it use the picture shown in the window.
    background_image_type = 2;
    {
        std::lock_guard<std::mutex> guard(shared_lock);
        // For a pad, (0, 0) switches off the rescaling in get_signature_image_base64, as its
        // window is never scaled down.
        signature_source = type == STU ? std::make_pair(0, 0) : window->picture_size;
    }
    // An STU pad shows the signing area on its own screen, so no window is opened here. The last
    // argument is true only for the mouse.
    if (type != STU) {
        widget->gui_window = std::make_shared<GuiWindow>(widget, weak_from_this(), widget, window->parent, storage, 2,
                                                         area->color, area->pen_width, type == MOUSE);
    }
    return widget;
}

// Shows the signature a second time: the window gets this widget for its own layout and the
// capture widget for what is signed there. It has no timeout of its own.
std::shared_ptr<WidgetWindow> TabletManager::create_render_window(const std::shared_ptr<WRenderWindow>& window,
                                                                  const std::shared_ptr<CaptureWidget>& capture)
{
    storage->store_render_image(window->render_image, window->images_base64 != 0, window->get_labels());
    const auto area = window->get_render_area();
    if (!area)
        return nullptr;
    auto widget = std::make_shared<WidgetWindow>(
        weak_from_this(), window->rect, createButtons(window->get_buttons(), window->rect.width, window->rect.height),
        area->position, 0);
    widget->gui_window = std::make_shared<GuiWindow>(widget, weak_from_this(), capture, window->parent, storage, 0,
                                                     area->color, area->pen_width, false);
    return widget;
}

// Posts a message behind the samples already sent to the GUI and waits until the GUI reaches it,
// so the queries that follow see those samples. After the limit the caller goes on with what has
// been drawn so far. It must not be called on the thread that works off the GUI's messages, which
// would be waiting for itself.
void TabletManager::gui_barrier(const std::shared_ptr<SignpadGui>& g, const char* label)
{
    const std::shared_ptr<Synchronizator> sync = Synchronizator::create(1);
    g->push_message(std::make_unique<MessageSync>(sync));
    sync->wait(1, kGuiWaitMs, label);
}

// Zero means no points or no GUI; the caller cannot tell the two apart.
unsigned TabletManager::get_numb_of_points_collected()
{
    const std::shared_ptr<SignpadGui> g = pad_gui();
    if (!g)
        return 0;
    gui_barrier(g, "TabletManager::get_numb_of_points_collected()");
    return static_cast<unsigned>(g->number_of_points());
}

// Redraws the signature from the collected points instead of copying the window, so size, colours
// and pen width are free to choose. Without a GUI the result is an empty string.
std::string TabletManager::get_signature_image_base64(std::pair<unsigned, unsigned> size, unsigned fit_mode,
                                                      const Color& ink, const ArgbColor& background, double pen_width)
{
    const std::shared_ptr<SignpadGui> g = pad_gui();
    if (!g)
        return std::string();
    gui_barrier(g, "TabletManager::get_signature_image_base64()");
    auto [w, h] = g->capture_window_size();
    std::vector<std::shared_ptr<PenData>> points = g->get_pen_data();
    std::pair<int, int> source;
    {
        std::lock_guard<std::mutex> guard(shared_lock);
        source = signature_source;
    }
    // A window that showed its picture scaled down: the points as written on the picture's own
    // size, so that the signature comes out as it would have on a window of that size.
    if (source.first > 0 && source.second > 0 && w > 0 && h > 0 && (source.first != w || source.second != h)) {
        // A picture of 800 by 400 shown in a window of 400 by 200 gives factors of 2, so the point
        // (100, 50) becomes (200, 100).
        const float sx = float(source.first) / float(w);
        const float sy = float(source.second) / float(h);
        // New point objects are made, because the old ones are shared with the GUI and must keep
        // their window coordinates for the next call.
        for (std::shared_ptr<PenData>& point : points)
            point = std::make_shared<PenData>(point->x * sx, point->y * sy, point->state);
        // The canvas has to grow along with the points, or the signature would lie partly outside
        // it.
        w = source.first;
        h = source.second;
    }
    const SignatureImage image(points, {static_cast<unsigned>(w), static_cast<unsigned>(h)});
    return image.to_base64(size, fit_mode, ink, background, pen_width);
}

// Converts in place from display pixels to the tablet's own units: with a resolution of 21600 on a
// width of 1920, x = 960 becomes 10800. The division is done in double, as whole numbers would cut
// the factor to 11. It may run only once per set of points, since a second run would scale them
// again.
void TabletManager::rescale_biometrical_points(std::vector<std::unique_ptr<BiometricalPoint>>& points,
                                               std::pair<int, int> resolution) const
{
    for (auto& p : points) {
        p->x = static_cast<float>(static_cast<double>(resolution.first) / display_size.first * p->x);
        p->y = static_cast<float>(static_cast<double>(resolution.second) / display_size.second * p->y);
    }
}

// Collects the points and the data that describe them. Without a GUI an empty result comes back,
// while a missing spec, incomplete meta data or no points at all throw. The caller has to handle
// both.
BiometricalSignatureData TabletManager::get_biometrical_data_base64()
{
    BiometricalSignatureData result;
    const std::shared_ptr<SignpadGui> g = pad_gui();
    if (!g)
        return result;
    gui_barrier(g, "TabletManager::get_biometrical_data_base64()");
    const std::shared_ptr<TabletSpec> tabletSpec = tablet_spec();
    if (!tabletSpec) {
        logSignpad(2, "Can not retrieve biometrical data! TabletSpec is not set!");
        throw std::runtime_error("Can not retrieve biometrical data! TabletSpec is not set!");
    }
    std::shared_ptr<BiometricalMetaData> meta;
    {
        std::lock_guard<std::mutex> guard(shared_lock);
        meta = metadata;
    }
    const std::unique_ptr<TimeUTC19794> captureTime = g->get_capture_time();
    // Without the biometric flag there are no meta data, and before the first sample no
    // capture time: both count as incomplete, and nothing missing is touched.
    if (meta) {
        // The position and the tablet's data are known only once the window is placed and the
        // device connected, so they are filled in here and not in create_widgets. The object is
        // the shared one, so a later call overwrites the same fields.
        const auto position = signing_area_position();
        meta->set_area_ratio(position,
                             {static_cast<unsigned>(display_size.first), static_cast<unsigned>(display_size.second)});
        meta->nic_address = tabletSpec->nic_address();
        meta->fill_data_based_on_device_type(static_cast<unsigned>(tabletSpec->tablet_type()));
        meta->set_signing_area(tabletSpec->resolution());
        if (captureTime) {
            meta->time_UTC_19794 = captureTime->bytes();
            meta->start_time = static_cast<std::uint32_t>(captureTime->value());
        }
    }
    // Checked before the points are taken, so after this failure they are still with the GUI and
    // the call can be repeated.
    if (!meta || !captureTime || !meta->is_complete()) {
        logFormat(QtCriticalMsg, "Signpad lib: Not all biometrical meta data are set!");
        throw std::runtime_error("Not all biometrical meta data are set!");
    }
    // Ownership of the points passes from the GUI to this call, which is why they can be rescaled
    // in place and moved into the result.
    std::vector<std::unique_ptr<BiometricalPoint>> points = g->take_biometrical_points();
    if (points.empty()) {
        logFormat(QtCriticalMsg, "Signpad lib: Number of biometrical signature points is zero!");
        throw std::runtime_error("Number of biometrical signature points is zero!");
    }
    rescale_biometrical_points(points, tabletSpec->resolution());
    result.points = std::move(points);
    result.meta_data = meta;
    return result;
}

}  // namespace SignPad
}  // namespace TORVEX
