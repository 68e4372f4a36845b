/*
 * Runs the pad GUI thread, which owns a message-only window and creates the capture and render
 * windows. get_instance() starts the thread and waits until that setup is over. After that, other
 * threads put work into the queue with push_message(), and a posted window message makes WndProc()
 * find the object by its handle and work the queue off: pen data becomes ink, timing and button
 * presses, commands change or redraw the windows. The handle map holds a strong reference, so the
 * object lives on until unregister_window() drops it. capture_time_mutex guards the capture time
 * and the biometrical points, which other threads fetch.
 */
#include "signpad/gui/SignpadGui.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QtGlobal>
#include <algorithm>
#include <stdexcept>

#include "base/LogFormat.h"
#include "signpad/DeadlineTimer.h"
#include "signpad/MessageDriverPenData.h"
#include "signpad/MessageEvent.h"
#include "signpad/MessageGuiCommands.h"
#include "signpad/MessageSync.h"
#include "signpad/SignpadLog.h"
#include "signpad/Synchronizator.h"
#include "signpad/TabletManager.h"
#include "signpad/WindowClassRegistry.h"
#include "signpad/gui/CaptureWidget.h"
#include "signpad/gui/GuiWindow.h"
#include "signpad/gui/HwndObjectMap.h"
#include "signpad/gui/ImageStorage.h"

namespace TORVEX {
namespace SignPad {

namespace MsgLoop = Platform::MsgLoop;

namespace {

constexpr unsigned WM_GUI_QUEUE = MsgLoop::WM_USER + 3;

HwndObjectMap<SignpadGui>& hwnd_object_map()
{
    static HwndObjectMap<SignpadGui> map;
    return map;
}

}  // namespace

SignpadGui::SignpadGui(const std::weak_ptr<TabletManager>& manager) : manager(manager)
{
    logFormat(QtDebugMsg, "Signpad lib: SignpadGui: constructor");
}

SignpadGui::~SignpadGui()
{
    logFormat(QtDebugMsg, "Signpad lib: SignpadGui: destructor");
    if (thread.joinable()) {
        // Destroying a joinable std::thread would terminate the process. The last reference may be
        // dropped on the GUI thread itself, for example the one WndProc() holds while handling a
        // message, and a thread cannot join itself, so it is detached in that case.
        if (thread.get_id() == std::this_thread::get_id()) {
            thread.detach();
        } else {
            MsgLoop::postMessage(hwnd, MsgLoop::WM_DESTROY, 0, 0);
            thread.join();
        }
    }
}

std::shared_ptr<SignpadGui> SignpadGui::get_instance(const std::shared_ptr<CaptureWidget>& capture,
                                                     const std::shared_ptr<WidgetWindow>& render,
                                                     const std::weak_ptr<TabletManager>& manager)
{
    std::shared_ptr<SignpadGui> gui(new SignpadGui(manager));
    gui->capture = capture;
    gui->render = render;
    const std::shared_ptr<Synchronizator> sync = Synchronizator::create(1);
    // The thread gets only a weak pointer, so starting it does not keep the object alive by
    // itself.
    gui->thread = std::thread(&SignpadGui::signpad_gui_message_loop, std::weak_ptr<SignpadGui>(gui), sync);
    int limit = 6000;
    // Called on the Qt GUI thread, the wait keeps serving it: the new thread creates the
    // windows' Qt widgets there.
    QCoreApplication* app = QCoreApplication::instance();
    if (app && QThread::currentThread() == app->thread()) {
        QElapsedTimer waited;
        waited.start();
        while (!gui->started && waited.elapsed() < limit)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // Both waits share the 6000 ms: after 1500 ms of serving events, 4500 are left for the
        // wait below. Once the limit is used up, 1 remains, so the value never becomes zero or
        // negative.
        limit = std::max<int>(1, limit - static_cast<int>(waited.elapsed()));
    }
    sync->wait(1, limit, "SignpadGui::get_instance()");
    return gui;
}

void SignpadGui::signpad_gui_message_loop(std::weak_ptr<SignpadGui> weak, std::shared_ptr<Synchronizator> sync)
{
    logFormat(QtDebugMsg, "SignPad lib: SignpadGui thread successfully started!");
    bool started = false;
    MsgLoop::WindowHandle window = 0;
    try {
        WindowClassRegistry::instance().register_class("gui_thread_class", &SignpadGui::WndProc);
        window = MsgLoop::createWindow("gui_thread_class", nullptr);
        if (!window)
            throw std::runtime_error("ERROR creating msg.only window");
        const std::shared_ptr<SignpadGui> self = weak.lock();
        if (!self)
            throw std::runtime_error("SignpadGui::signpad_gui_message_loop(): Signpad_gui is nullptr!");
        if (self->hwnd)
            hwnd_object_map().erase(self->hwnd);
        self->hwnd = window;
        // Registered before the capture and render windows are created, and after createWindow(),
        // which supplies the key. Messages that arrive during createWindow() therefore find no
        // object in the map.
        hwnd_object_map().insert(window, self);
        if (self->capture && self->capture->gui_window)
            self->capture->gui_window->create_window();
        if (self->render && self->render->gui_window)
            self->render->gui_window->create_window();
        started = true;
    } catch (...) {
        // An exception leaving a thread's function would terminate the process, so it is handed to
        // the synchronizator instead. started stays false and the message loop is skipped.
        sync->set_exception(std::current_exception());
    }
    // Set after a failure as well, and before the release, since the event loop in get_instance()
    // watches this flag and would otherwise spin until its limit.
    if (const std::shared_ptr<SignpadGui> self = weak.lock())
        self->started = true;
    sync->release_all();
    sync.reset();
    if (started && MsgLoop::isWindow(window))
        MsgLoop::runLoop();
    logFormat(QtDebugMsg, "SignPad lib: Leaving SignpadGui thread!");
}

MsgLoop::Result SignpadGui::WndProc(MsgLoop::WindowHandle window, unsigned message, MsgLoop::WParam, MsgLoop::LParam)
{
    try {
        // As in Win32, window creation goes on only if this message is answered with a nonzero
        // value.
        if (message == MsgLoop::WM_NCCREATE)
            return 1;
        if (message == MsgLoop::WM_DESTROY) {
            MsgLoop::postQuitMessage(0);
            return 0;
        }
        if (message == WM_GUI_QUEUE) {
            // The local reference keeps the object alive while it works, even if
            // unregister_window() runs meanwhile. Once the entry is gone, late queue messages are
            // ignored.
            if (const std::shared_ptr<SignpadGui> self = hwnd_object_map().find(window))
                self->handle_gui_message();
        }
    } catch (const std::exception& e) {
        // The message loop runs outside the try block of signpad_gui_message_loop(), so exceptions
        // are logged here and end only the handling of the current message.
        logSignpad(2, std::string("Exception catched in SignpadGui::WndProc(): ") + e.what());
    } catch (...) {
        logFormat(QtCriticalMsg, "Signpad lib: Unknown exception catched in SignpadGui::WndProc()");
    }
    return 0;
}

void SignpadGui::push_message(std::unique_ptr<Message> message)
{
    // The message must be in the queue before the wake-up is posted, or the GUI thread could look
    // too early and find nothing. One wake-up may drain several messages; the later ones then find
    // the queue empty, which does no harm.
    queue.push(std::move(message));
    MsgLoop::postMessage(hwnd, WM_GUI_QUEUE, 0, 0);
}

void SignpadGui::shutdown()
{
    // Handled on the GUI thread, whose procedure then ends the loop.
    MsgLoop::sendMessage(hwnd, MsgLoop::WM_DESTROY, 0, 0);
    if (thread.joinable() && thread.get_id() != std::this_thread::get_id())
        thread.join();
}

void SignpadGui::unregister_window()
{
    // The map may hold the last reference, so this object can be gone when erase() returns;
    // nothing of it may be used after that.
    if (hwnd)
        hwnd_object_map().erase(hwnd);
}

void SignpadGui::set_button_enabled(int id, bool enabled)
{
    if (capture)
        capture->set_button_enabled(id, enabled);
    if (render)
        render->set_button_enabled(id, enabled);
}

void SignpadGui::stop_timer()
{
    if (capture)
        capture->timer->stop();
}

std::pair<int, int> SignpadGui::capture_window_size() const
{
    return capture ? capture->size() : std::make_pair(1, 1);
}

std::unique_ptr<TimeUTC19794> SignpadGui::get_capture_time() const
{
    std::lock_guard<std::mutex> guard(capture_time_mutex);
    if (!capture_time)
        return nullptr;
    // A copy, because the GUI thread may replace capture_time as soon as the lock is released.
    return std::make_unique<TimeUTC19794>(capture_time->value(), capture_time->bytes());
}

std::vector<std::unique_ptr<BiometricalPoint>> SignpadGui::take_biometrical_points()
{
    std::lock_guard<std::mutex> guard(capture_time_mutex);
    std::vector<std::unique_ptr<BiometricalPoint>> out;
    // The points change owner: the capture is left with an empty list, and a second call returns
    // nothing until new points arrive. The ink points stay where they are.
    if (capture)
        out.swap(capture->biometrical_points);
    return out;
}

std::vector<std::shared_ptr<PenData>> SignpadGui::get_pen_data() const
{
    // The list is a snapshot, but the points in it are shared with the capture, not cloned.
    return capture ? capture->ink_points.copy_from(0) : std::vector<std::shared_ptr<PenData>>();
}

int SignpadGui::number_of_points() const
{
    return capture ? static_cast<int>(capture->ink_points.size()) : 0;
}

void SignpadGui::handle_gui_message()
{
    // Ink is drawn once for the whole batch: five waiting pen messages are all processed, then
    // each window draws a single time.
    bool inkPending = false;
    while (queue.size() > 0) {
        std::unique_ptr<Message> message = queue.pop(1);
        if (!message)
            break;
        switch (message->type) {
            case Message::DRIVERPENDATA:
            case Message::DRIVERBIOMETRICALPENDATA:
                process_pen_data(static_cast<MessageDriverPenData&>(*message));
                inkPending = true;
                break;
            case Message::GUICOMMANDS:
                process_gui_command(static_cast<const MessageGuiCommands&>(*message));
                break;
            case Message::SYNC:
                if (auto& s = static_cast<MessageSync&>(*message).synchronizator)
                    s->release_all();
                break;
            default:
                logFormat(QtCriticalMsg,
                          "Signpad lib: SignpadGui: handle_gui_message(): Message type %d not implemented!",
                          message->type);
                break;
        }
    }
    if (inkPending) {
        if (capture && capture->gui_window)
            capture->gui_window->draw_ink();
        if (render && render->gui_window)
            render->gui_window->draw_ink();
    }
}

void SignpadGui::process_gui_command(const MessageGuiCommands& commands)
{
    const std::shared_ptr<GuiWindow> captureWindow = capture ? capture->gui_window : nullptr;
    const std::shared_ptr<GuiWindow> renderWindow = render ? render->gui_window : nullptr;
    auto drawInk = [&] {
        if (captureWindow)
            captureWindow->draw_ink();
        if (renderWindow)
            renderWindow->draw_ink();
    };
    // Commands run in the order of the list, and that order matters. Setting the background,
    // rotating and clearing only change state here; the picture on the screen needs a redraw
    // command after them.
    for (const auto& [command, value] : commands.commands) {
        switch (command) {
            case GuiCommand::REDRAW_RENDER_BACKGROUND:
                if (renderWindow)
                    renderWindow->draw_background();
                break;
            case GuiCommand::REDRAW_CAPTURE_BACKGROUND:
                if (captureWindow)
                    captureWindow->draw_background();
                break;
            case GuiCommand::REDRAW_CAPTURE_INK:
                if (captureWindow)
                    captureWindow->drawn_count = 0;
                drawInk();
                break;
            case GuiCommand::REDRAW_RENDER_INK:
                if (renderWindow)
                    renderWindow->drawn_count = 0;
                drawInk();
                break;
            case GuiCommand::CLEAR_SIGNATURE:
                if (capture) {
                    capture->ink_points.clear();
                    // ink_points locks itself, while biometrical_points relies on this mutex,
                    // which take_biometrical_points() takes too.
                    std::lock_guard<std::mutex> guard(capture_time_mutex);
                    capture->biometrical_points.clear();
                }
                if (captureWindow)
                    captureWindow->drawn_count = 0;
                if (renderWindow)
                    renderWindow->drawn_count = 0;
                break;
            case GuiCommand::SET_BACKGROUND_IMAGE:
                if (captureWindow) {
                    if (const std::shared_ptr<TabletManager> m = manager.lock())
                        captureWindow->background = m->image_storage()->get(value);
                    // Remembered even when the manager is gone, because ROTATE uses it to choose
                    // the picture to fetch again.
                    captureWindow->image_type = value;
                }
                break;
            case GuiCommand::ROTATE:
                if (capture)
                    capture->rotated = !capture->rotated;
                if (captureWindow) {
                    // ImageStorage::rotate() stores new pictures, so the window would keep the
                    // unturned one if it did not fetch it again.
                    if (const std::shared_ptr<TabletManager> m = manager.lock())
                        captureWindow->background = m->image_storage()->get(captureWindow->image_type);
                }
                break;
            case GuiCommand::SET_INKING:
                if (capture)
                    capture->inking = value != 0;
                break;
            case GuiCommand::REARM_TIMER:
                // The next point accepted as ink restarts the timer with the full timeout, instead
                // of only noting activity.
                if (capture)
                    capture->timer_first = true;
                break;
            default:
                logFormat(QtCriticalMsg,
                          "Signpad lib: SignpadGui: process_gui_command: Command type not implemented: %d", command);
                break;
        }
    }
}

void SignpadGui::process_pen_data(MessageDriverPenData& data)
{
    if (!capture)
        return;
    CaptureWidget& c = *capture;
    // Ink runs one message behind the pen: the point placed below is the previous position, and by
    // then the history also holds the pressure that followed it. Positions and history are updated
    // before the first return after this, so a skipped message still counts as the predecessor of
    // the next.
    c.previous_position = c.current_position;
    c.current_position = {data.point.x, data.point.y};
    c.history.push(static_cast<std::uint32_t>(data.point.pressure));
    if (!data.point.state)
        return;
    // Both states come from the same pressures but from different flags, as a stroke may leave the
    // signing area and stay in the window. The flags have to be read here, before they are
    // cleared; each is set again only if this point qualifies, so an early return leaves both
    // false.
    const TouchState areaState = c.history.classify(c.was_in_area);
    const TouchState clientState = c.history.classify(c.was_in_client);
    const std::pair<float, float> p{c.previous_position.first + c.display_origin.first,
                                    c.previous_position.second + c.display_origin.second};
    c.was_in_area = false;
    c.was_in_client = false;
    if (clientState == NOTOUCH)
        return;
    if (c.gui_window)
        c.gui_window->calculate_wnd_position();
    // The conversions build on each other: display position, then window, then signing area.
    // Buttons are checked with window coordinates, ink is stored in those of the signing area.
    const std::pair<float, float> w = c.to_window(p);
    const std::pair<float, float> a = c.to_signing_area(w);
    const bool inside = c.in_signing_area(a);
    if (c.inking && inside && areaState != NOTOUCH) {
        c.ink_points.push_back(std::make_shared<PenData>(a.first, a.second, areaState));
        c.was_in_area = true;
        {
            std::lock_guard<std::mutex> guard(capture_time_mutex);
            // Pen data may come without a biometrical point. If there is one, it takes the
            // coordinates of the ink point and moves out of the message into the capture.
            if (data.biometrical_point) {
                data.biometrical_point->x = a.first;
                data.biometrical_point->y = a.second;
                c.biometrical_points.push_back(std::move(data.biometrical_point));
            }
            if (c.ink_points.size() == 1) {
                if (!c.biometrical_points.empty())
                    capture_time = std::make_unique<TimeUTC19794>(static_cast<int>(c.biometrical_points.front()->time));
            }
        }
        // The lock is released by now, so a handler that asks for the capture time does not block
        // on the same mutex, and the time is already set if biometrical data came. After the
        // signature is cleared, the next first point gets here again.
        if (c.ink_points.size() == 1) {
            if (const std::shared_ptr<TabletManager> m = manager.lock())
                m->on_signing_started();
            logFormat(QtDebugMsg, "SignPad lib: First touch\n");
        }
        if (c.timer_first) {
            // Converts milliseconds to seconds, 1500 to 1.5. With a timeout of zero or less the
            // timer is not started, yet the flag is cleared all the same.
            if (c.timeout_ms > 0)
                c.timer->restart(c.timeout_ms / 1000.0);
            c.timer_first = false;
        } else {
            c.timer->set_last_activity(DeadlineTimer::now_ticks());
        }
    }
    c.was_in_client = c.in_client_area(w);
    if (c.inking) {
        const int n = c.check_buttons(w.first, w.second, clientState, inside);
        // A positive result is the number of newest points to take back: of 5 ink points and a
        // result of 2, the first 3 stay. There may be fewer biometrical points than ink points, so
        // that loop also stops at an empty list.
        if (n > 0) {
            c.ink_points.remove_back(static_cast<std::size_t>(n));
            std::lock_guard<std::mutex> guard(capture_time_mutex);
            for (int i = 0; i < n && !c.biometrical_points.empty(); ++i)
                c.biometrical_points.pop_back();
        }
    }
}

}  // namespace SignPad
}  // namespace TORVEX
