/*
 * Drives a pad at the far end of a channel: requests go out as messages, and a reader thread takes
 * in pen data, tablet specs, errors and answers. Each request puts its Synchronizator, even a null
 * one, at the back of state->syncs before it is written. Answers carry no request id here, so an
 * answer releases the entry at the front, and the queue must keep the order of sending. When the
 * channel ends, the reader loop or stop() releases what is pending, and state->ended lets just one
 * of them report it to the session.
 */
#include "signpad/remote/DriverPROXY.h"

#include <QtGlobal>
#include <algorithm>
#include <iterator>
#include <thread>

#include "base/LogFormat.h"
#include "signpad/MessageAsyncCommand.h"
#include "signpad/MessageChannelNotification.h"
#include "signpad/MessageDriverPenData.h"
#include "signpad/MessageError.h"
#include "signpad/MessageImage.h"
#include "signpad/MessageTabletSpec.h"
#include "signpad/PadPicture.h"
#include "signpad/SignpadLog.h"
#include "signpad/Synchronizator.h"
#include "signpad/TabletManager.h"
#include "signpad/remote/VC_Communicator.h"

namespace TORVEX {
namespace SignPad {

namespace {

// Guards the listeners below, which are one set for the whole process, shared by all DriverPROXY
// objects.
std::mutex listener_mutex;
DriverPROXY::Listeners listeners;

// Calls one of the listeners with args, when it is set.
template <typename Listener, typename... Args>
void tell(Listener DriverPROXY::Listeners::*which, const Args&... args)
{
    // The lock stays held during the call, so set_listeners waits for a running listener to
    // finish. A listener must therefore not call set_listeners itself: the mutex is not recursive.
    std::lock_guard<std::mutex> guard(listener_mutex);
    if (listeners.*which)
        (listeners.*which)(args...);
}

void tell_request(const Message& message)
{
    // The cast gives null for a message that is not an async command, such as a background image;
    // the listener then gets -1 as the command.
    const auto* command = dynamic_cast<const MessageAsyncCommand*>(&message);
    tell(&DriverPROXY::Listeners::request, std::int32_t(message.type), command ? command->command : -1);
}

}  // namespace

void DriverPROXY::set_listeners(Listeners newListeners)
{
    // Replaces the whole set at once; listeners left empty in the new set are skipped by tell.
    std::lock_guard<std::mutex> guard(listener_mutex);
    listeners = std::move(newListeners);
}

DriverPROXY::DriverPROXY(APITYPE api_type, const std::weak_ptr<TabletManager>& manager,
                         const std::shared_ptr<VC_Communicator>& communicator)
    : TabletDriver(api_type, manager), communicator(communicator)
{
    // With no live manager, or no communicator below, no reader thread is started. A driver
    // without a communicator refuses its requests in send_request.
    if (!manager.lock()) {
        logSignpad(2, "DriverPROXY: TabletManager is nullptr.");
        return;
    }
    if (!communicator) {
        logSignpad(2, "DriverPROXY: VC_Communicator is nullptr");
        return;
    }
    // The loop gets its own shared state and communicator and a weak manager, but no pointer to
    // this driver. It can thus finish after stop() has detached it, and it does not keep the
    // session alive.
    std::thread reader(&DriverPROXY::VC_read_message_loop, state, manager, communicator);
    set_thread(reader);
}

DriverPROXY::~DriverPROXY()
{
    // Normally stopped by the session; if not, end the channel and the loop here rather than
    // leave a reader on a live channel.
    if (driver_thread.joinable() && driver_thread.get_id() != std::this_thread::get_id())
        stop();
}

void DriverPROXY::stop()
{
    // The channel ends first: the loop, wherever it is, then reads the end of the channel and
    // releases what is pending, telling the session. Ending the loop first would let a loop
    // that is between two reads leave without that.
    if (communicator)
        communicator->terminate();
    state->running.exchange(false);
    bool detached = false;
    if (driver_thread.joinable()) {
        // When the loop's own call into the session leads to stop(), this runs on the reader
        // thread. A thread cannot join itself, so it is detached and ends once the call returns to
        // the loop.
        detached = driver_thread.get_id() == std::this_thread::get_id();
        if (detached)
            driver_thread.detach();
        else
            driver_thread.join();
    }
    // The loop may have ended between two reads without seeing the channel end; no request
    // may stay pending after stop.
    std::deque<std::shared_ptr<Synchronizator>> left;
    {
        std::lock_guard<std::mutex> guard(state->mutex);
        // Swapped out under the lock and released after it, so threads that wake up do not meet a
        // held mutex.
        left.swap(state->syncs);
    }
    for (const auto& sync : left) {
        if (sync)
            sync->release_all();
    }
    // A loop that left between two reads (or never read) did not tell the session that the
    // channel ended; a session whose driver stops always hears it once.
    if (!detached && communicator && !state->ended)
        finish_with_error(*state, manager, communicator, std::make_unique<MessageError>(MessageError::CHANNEL_ENDED));
}

void DriverPROXY::send_request(const char* refusal, std::unique_ptr<Message> message,
                               std::shared_ptr<Synchronizator> sync)
{
    // A refused request still releases its sync, or the caller would wait for an answer that
    // cannot come. It is not queued and the session is not told.
    if (!communicator || communicator->is_terminated()) {
        logSignpad(2, refusal);
        if (sync)
            sync->release_all();
        return;
    }
    {
        std::lock_guard<std::mutex> guard(state->mutex);
        // Queued before the write, because the reader thread may receive the answer before
        // write_message returns. A null sync is queued too: its answer also takes one entry, and
        // without it the next request's sync would be released too early.
        state->syncs.push_back(sync);
    }
    // Told before the write, which takes the message away and leaves the pointer empty.
    tell_request(*message);
    if (communicator->write_message(std::move(message)))
        return;
    // Too large for the other side (the channel has logged it): this request is over, and the
    // session learns that the pad cannot do what was asked; the channel and what waits on it stay.
    {
        std::lock_guard<std::mutex> guard(state->mutex);
        // Searched from the back because the same sync, or null, can be queued more than once and
        // the newest entry is the unsent one. With [A, B, A] the last A goes and [A, B] stays, so
        // the older A still gets its answer. Nothing is found when the queue was emptied in the
        // meantime.
        const auto unsent = std::find(state->syncs.rbegin(), state->syncs.rend(), sync);
        // std::next(unsent).base() turns the reverse iterator into a forward one on the same
        // element; plain base() would point one element behind it.
        if (unsent != state->syncs.rend())
            state->syncs.erase(std::next(unsent).base());
    }
    if (sync)
        sync->release_all();
    // Reported as an error, but unlike finish_with_error this leaves the reader loop running.
    if (const std::shared_ptr<TabletManager> session = manager.lock())
        session->from_driver_notification(std::make_unique<MessageError>(MessageError::SYSTEM_ERROR));
}

// Like the four requests after it, this returns without waiting for the pad. The sync is released
// later, when the loop reads the matching DRIVERREQUESTDONE, or earlier if the request is refused
// or the channel ends.
void DriverPROXY::request_enable_inking(std::shared_ptr<Synchronizator> sync)
{
    send_request("DriverPROXY::request_enable_inking(): Could not enable inking, VC is terminated!",
                 std::make_unique<MessageAsyncCommand>(MessageAsyncCommand::ENABLE_INKING), std::move(sync));
}

void DriverPROXY::request_disable_inking(std::shared_ptr<Synchronizator> sync)
{
    send_request("DriverPROXY::request_disable_inking(): Could not disable inking, VC is terminated!",
                 std::make_unique<MessageAsyncCommand>(MessageAsyncCommand::DISABLE_INKING), std::move(sync));
}

void DriverPROXY::request_clear_ink(std::shared_ptr<Synchronizator> sync)
{
    send_request("DriverPROXY::request_clear_ink(): Could not clear ink, VC is terminated!",
                 std::make_unique<MessageAsyncCommand>(MessageAsyncCommand::CLEAR_INK), std::move(sync));
}

void DriverPROXY::request_clear_screen(std::shared_ptr<Synchronizator> sync)
{
    send_request("DriverPROXY::request_clear_screen(): Could not clear screen, VC is terminated!",
                 std::make_unique<MessageAsyncCommand>(MessageAsyncCommand::CLEAR_SCREEN), std::move(sync));
}

void DriverPROXY::request_set_tablet_background_image(const PadPicture& image, std::shared_ptr<Synchronizator> sync)
{
    // The other side reads the picture as Base64 PNG text.
    send_request(
        "DriverPROXY::request_set_tablet_background_image(): Could not set tablet background, VC is terminated!",
        std::make_unique<MessageImage>(image.base64(), nullptr), std::move(sync));
}

void DriverPROXY::ping()
{
    // Nothing goes over the channel for a ping; it counts as answered on the spot.
    ping_answered();
}

// Deliberately empty body: this driver sets up no repeated ping.
void DriverPROXY::schedule_ping() {}

// Ends the connection for the reader loop and for stop(): empties the queue, closes the channel
// and reports the error. It can be called more than once; later calls still release new entries,
// but do not report again. The communicator must not be null.
void DriverPROXY::finish_with_error(State& state, const std::weak_ptr<TabletManager>& manager,
                                    const std::shared_ptr<VC_Communicator>& communicator,
                                    std::unique_ptr<MessageError> error)
{
    for (;;) {
        std::shared_ptr<Synchronizator> sync;
        {
            // The lock covers only taking one entry, not release_all, so a thread that wakes up
            // can use the queue at once. The queue is checked again in each round, so entries
            // added meanwhile are released too.
            std::lock_guard<std::mutex> guard(state.mutex);
            if (state.syncs.empty())
                break;
            sync = std::move(state.syncs.front());
            state.syncs.pop_front();
        }
        if (sync)
            sync->release_all();
    }
    communicator->terminate();
    state.running = false;
    // exchange sets the flag and returns its old value in one step, so of two threads arriving
    // together only one goes on to report.
    if (state.ended.exchange(true))
        return;
    // The code is read here because the error is moved to the session below.
    tell(&DriverPROXY::Listeners::end, error->code);
    if (const std::shared_ptr<TabletManager> session = manager.lock())
        session->from_driver_notification(std::move(error));
}

// Runs on the reader thread until state->running is false or an exception is caught. The manager
// is locked anew for each message, so a session that has gone away is skipped while the listeners
// are still told.
void DriverPROXY::VC_read_message_loop(std::shared_ptr<State> state, std::weak_ptr<TabletManager> manager,
                                       std::shared_ptr<VC_Communicator> communicator)
{
    logSignpad(0, "DriverPROXY: read message loop started");
    while (state->running) {
        try {
            std::unique_ptr<Message> message = communicator->read_message();
            // A null message is not an end: the loop checks running again and reads on.
            if (!message)
                continue;
            switch (message->type) {
                case Message::DRIVERPENDATA: {
                    auto* pen = static_cast<MessageDriverPenData*>(message.get());
                    // The listener comes first, and the session gets its own copy of the point.
                    tell(&DriverPROXY::Listeners::pen, pen->point);
                    if (const std::shared_ptr<TabletManager> session = manager.lock())
                        session->from_driver_notification(std::make_unique<PenPoint>(pen->point));
                    break;
                }
                case Message::DRIVERBIOMETRICALPENDATA: {
                    auto* pen = static_cast<MessageDriverPenData*>(message.get());
                    tell(&DriverPROXY::Listeners::pen, pen->point);
                    if (const std::shared_ptr<TabletManager> session = manager.lock()) {
                        // Moved out of the message, so the listener call above has to come before
                        // this. A message without a biometric point reaches the listener only.
                        if (pen->biometrical_point)
                            session->from_driver_notification(std::move(pen->biometrical_point));
                    }
                    break;
                }
                case Message::TABLETSPEC: {
                    auto* spec = static_cast<MessageTabletSpec*>(message.get());
                    if (spec->tablet_spec)
                        tell(&DriverPROXY::Listeners::spec, *spec->tablet_spec);
                    // The session gets the spec even when it is null; only the listener needs a
                    // filled one.
                    if (const std::shared_ptr<TabletManager> session = manager.lock())
                        session->set_tablet_spec(spec->tablet_spec);
                    break;
                }
                case Message::ERROR: {
                    auto* error = static_cast<MessageError*>(message.get());
                    // This break leaves just the switch; the loop ends because finish_with_error
                    // has set running to false.
                    finish_with_error(*state, manager, communicator, std::make_unique<MessageError>(error->code));
                    break;
                }
                case Message::CHANNELNOTIFICATION: {
                    auto* note = static_cast<MessageChannelNotification*>(message.get());
                    // A disconnect takes the same path as an error, so waiting requests are
                    // released before the session hears of it.
                    if (note->code == MessageChannelNotification::DISCONNECT)
                        finish_with_error(*state, manager, communicator,
                                          std::make_unique<MessageError>(MessageError::CHANNEL_ENDED));
                    else if (note->code == MessageChannelNotification::CONNECTED)
                        logSignpad(0, "DriverPROXY::VC_read_message_loop: Custom channel connected!");
                    break;
                }
                case Message::DRIVERREQUESTDONE: {
                    std::shared_ptr<Synchronizator> sync;
                    bool empty = false;
                    std::size_t left = 0;
                    {
                        // Takes the oldest request and the remaining count under one lock, so they
                        // match. With [A, null, B] an answer takes A and leaves 2; the next takes
                        // the null entry, releases nothing and leaves 1.
                        std::lock_guard<std::mutex> guard(state->mutex);
                        empty = state->syncs.empty();
                        if (!empty) {
                            sync = std::move(state->syncs.front());
                            state->syncs.pop_front();
                        }
                        left = state->syncs.size();
                    }
                    // An answer with no request waiting is not passed to the listener, just
                    // logged.
                    if (!empty)
                        tell(&DriverPROXY::Listeners::answer, left);
                    if (empty)
                        logFormat(QtCriticalMsg,
                                  "SignPad lib: DriverPROXY: Could not release sync lock, syncs queue is empty!");
                    else if (sync)
                        sync->release_all();
                    break;
                }
                default:
                    logFormat(QtCriticalMsg, "SignPad lib: DriverPROXY: Unknown Message::TYPE: %d",
                              static_cast<int>(message->type));
                    break;
            }
        } catch (...) {
            logFormat(QtCriticalMsg, "SignPad lib: DriverPROXY: Unknown exception was throwh!");
            // Releasing syncs and calling the session can throw as well, and an exception that
            // left the thread function would end the whole process.
            try {
                finish_with_error(*state, manager, communicator,
                                  std::make_unique<MessageError>(MessageError::DEVICE_ERROR));
            } catch (...) {
                logFormat(QtCriticalMsg, "SignPad lib: DriverPROXY: Exception was thrown inside catch statement!");
            }
            // Outside the switch, so this leaves the loop itself, even if finish_with_error threw
            // before it cleared running.
            break;
        }
    }
    logDebugFormat("SignPad lib: Leaving DriverPROXY read message loop!");
}

}  // namespace SignPad
}  // namespace TORVEX
