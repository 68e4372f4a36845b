/*
 * Runs a reader thread that takes requests from the channel, hands them to the local tablet
 * session and waits for each to finish before it reads the next. An executed request is answered
 * with one request-done message; a rejected one gets no answer. The thread works on static
 * functions and shared objects instead of the stub itself, so it can outlive the stub. A shared
 * flag ends the loop, but a reader blocked on the channel sees the flag only after the channel is
 * terminated. The session is held weakly and locked for each use, so it may disappear while the
 * loop runs.
 */
#include "signpad/remote/VC_STUB.h"

#include <QtGlobal>

#include "base/LogFormat.h"
#include "signpad/MessageAsyncCommand.h"
#include "signpad/MessageChannelNotification.h"
#include "signpad/MessageCommand.h"
#include "signpad/MessageDriverRequestDone.h"
#include "signpad/MessageError.h"
#include "signpad/MessageImage.h"
#include "signpad/SignpadLog.h"
#include "signpad/Synchronizator.h"
#include "signpad/TabletManager.h"
#include "signpad/remote/VC_Communicator.h"

namespace TORVEX {
namespace SignPad {

// Without a manager or a communicator no thread is started. The object stays usable: the other
// methods test the communicator and whether the thread is joinable.
VC_STUB::VC_STUB(const std::weak_ptr<TabletManager>& manager, const std::shared_ptr<VC_Communicator>& communicator)
    : communicator(communicator), manager(manager)
{
    if (!manager.lock()) {
        logFormat(QtCriticalMsg, "SignPad lib: VC_STUB: TabletManager is nullptr.");
        return;
    }
    if (!communicator) {
        logFormat(QtCriticalMsg, "SignPad lib: VC_STUB: VC_Communicator is nullptr.");
        return;
    }
    // Started in the body, not in the initializer list, because the running flag is declared after
    // the thread member and would not exist yet. The arguments are copied into the thread, which
    // gives the loop its own references to the flag and the communicator.
    t_read_loop_ = std::thread(&VC_STUB::read_loop, running, manager, communicator);
}

VC_STUB::~VC_STUB()
{
    if (communicator)
        communicator->terminate();
    if (t_read_loop_.joinable()) {
        // Only when stop_read_loop ran on the reader itself: the loop holds what it needs.
        *running = false;
        t_read_loop_.detach();
    }
}

// Takes ownership. Without a communicator the message is dropped silently, and a failed write is
// not reported to the caller.
void VC_STUB::send_message(std::unique_ptr<Message> message)
{
    if (communicator)
        communicator->write_message(std::move(message));
}

void VC_STUB::stop_read_loop()
{
    *running = false;
    // A thread that joins itself would never finish, so here it is detached. The reader is then
    // inside a handler, not blocked on the channel, and finds the cleared flag when that handler
    // returns. The channel is not terminated on this path; the destructor does that. A thread that
    // was never started has an empty id, which matches no running thread.
    if (t_read_loop_.get_id() == std::this_thread::get_id()) {
        logSignpad(2, "VC_STUB: Can not join request reader thread because it would trigger DEADLOCK.");
        t_read_loop_.detach();
        return;
    }
    // A reader waits without limit on the channel; ending the channel wakes it.
    if (communicator)
        communicator->terminate();
    // The join can take as long as a handler's wait, up to RequestWaitMs (15200 ms), when the
    // reader is waiting for a local command: terminating the channel does not release that wait.
    if (t_read_loop_.joinable())
        t_read_loop_.join();
    else
        logSignpad(1, "VC_STUB::t_read_loop_ not joinable. Ok if there was error when creating thread.");
}

void VC_STUB::read_loop(Running running, std::weak_ptr<TabletManager> manager,
                        std::shared_ptr<VC_Communicator> communicator)
{
    logSignpad(0, "VC_STUB: read message loop started");
    // An exception that left the thread function would end the whole process, so it stops here.
    // The try block surrounds the loop, so one exception ends the reading for good.
    try {
        while (*running) {
            // Null stands for a packet that gave no message. The loop then tests the flag again
            // before the next read.
            std::unique_ptr<Message> message = communicator->read_message();
            if (!message)
                continue;
            switch (message->type) {
                case Message::ASYNCCOMMAND:
                    // The answer is written only after the handler returns, so answers go out in
                    // the order of the requests.
                    if (handle_message_async_command(static_cast<MessageAsyncCommand&>(*message), manager))
                        communicator->write_message(std::make_unique<MessageDriverRequestDone>());
                    break;
                case Message::IMAGE:
                    if (handle_message_image(static_cast<MessageImage&>(*message), manager))
                        communicator->write_message(std::make_unique<MessageDriverRequestDone>());
                    break;
                case Message::CHANNELNOTIFICATION:
                    handle_channel_notification(static_cast<MessageChannelNotification&>(*message), running, manager,
                                                communicator);
                    break;
                default:
                    logFormat(QtCriticalMsg, "SignPad lib: VC_STUB: Unknown Message::TYPE: %d",
                              static_cast<int>(message->type));
                    break;
            }
        }
    } catch (...) {
        logFormat(QtCriticalMsg, "SignPad lib: VC_STUB: Unknown exception was throwh! Application must be restarted!");
    }
    logDebugFormat("SignPad lib: VC_STUB: Leaving read message loop!");
}

// Translates the request into a driver command for the session's queue and waits until it is
// released or the time is up. The result tells whether a command was queued, not whether it
// finished: after a timeout it is still true and the answer is sent.
bool VC_STUB::handle_message_async_command(const MessageAsyncCommand& message,
                                           const std::weak_ptr<TabletManager>& manager)
{
    const std::shared_ptr<Synchronizator> sync = Synchronizator::create(1);
    bool executed = false;
    // The lock on the manager ends with this block, before the wait below, so the reader does not
    // keep the session alive while it waits.
    if (const std::shared_ptr<TabletManager> session = manager.lock()) {
        // -1 marks a request without a driver command. CLEAR_INK, for example, becomes
        // DRIVER_CLEAR_SIGNATURE, while an unknown value leaves -1 and is rejected below.
        std::int32_t command = -1;
        switch (message.command) {
            case MessageAsyncCommand::ENABLE_INKING:
                command = MessageCommand::DRIVER_ENABLE_INKING;
                break;
            case MessageAsyncCommand::DISABLE_INKING:
                command = MessageCommand::DRIVER_DISABLE_INKING;
                break;
            case MessageAsyncCommand::CLEAR_SCREEN:
                command = MessageCommand::DRIVER_CLEAR_SCREEN;
                break;
            case MessageAsyncCommand::CLEAR_INK:
                command = MessageCommand::DRIVER_CLEAR_SIGNATURE;
                break;
            default:
                break;
        }
        if (command >= 0) {
            session->push_message(std::make_unique<MessageCommand>(command, sync));
            executed = true;
        } else {
            logFormat(QtCriticalMsg,
                      "Signpad lib: VC_STUB: handle_message_async_command(): Unimplemented enum asynccommand!");
            // Nothing was queued that could release the synchronizer, so it is released here;
            // otherwise the wait below would last its full time.
            sync->release_all();
        }
    } else {
        logFormat(QtFatalMsg, "SignPad lib: VC_STUB::handle_message_async_command(): TabletManager is nullptr");
        sync->release_all();
    }
    sync->wait(1, RequestWaitMs, "VC_STUB::handle_message_async_command()");
    return executed;
}

// Queues a new image message that carries its own synchronizer, since the received one belongs to
// the read loop. Unlike the command handler, it holds the session until the wait is over. True
// means queued, even after a timeout.
bool VC_STUB::handle_message_image(const MessageImage& message, const std::weak_ptr<TabletManager>& manager)
{
    const std::shared_ptr<TabletManager> session = manager.lock();
    if (!session) {
        logFormat(QtFatalMsg, "SignPad lib: VC_STUB::handle_message_image(): TabletManager is nullptr");
        return false;
    }
    const std::shared_ptr<Synchronizator> sync = Synchronizator::create(1);
    session->push_message(std::make_unique<MessageImage>(message.image, sync));
    logDebugFormat("SignPad lib: SETSIGNINGWNDBACKGROUNDIMAGE command executed");
    sync->wait(1, RequestWaitMs, "VC_STUB::handle_message_image()");
    return true;
}

// An error and a disconnect both end the loop and reach the session as CHANNEL_ENDED; the other
// codes leave the loop running.
void VC_STUB::handle_channel_notification(const MessageChannelNotification& notification, const Running& running,
                                          const std::weak_ptr<TabletManager>& manager,
                                          const std::shared_ptr<VC_Communicator>& communicator)
{
    switch (notification.code) {
        case MessageChannelNotification::CHANNEL_ERROR:
            finish_with_error(running, communicator, manager,
                              std::make_unique<MessageError>(MessageError::CHANNEL_ENDED));
            logFormat(QtInfoMsg,
                      "Signpad lib: VC_STUB: Due to an error, custum channel was terminated, tablet will disconnect!");
            break;
        case MessageChannelNotification::DISCONNECT:
            logSignpad(0,
                       "VC_STUB::handle_channel_notification(): "
                       "MessageChannelNotification::NOTIFICATIONTYPE::DISCONNECT received, msg=" +
                           escapeForLog(notification.text));
            finish_with_error(running, communicator, manager,
                              std::make_unique<MessageError>(MessageError::CHANNEL_ENDED));
            logFormat(QtInfoMsg, "Signpad lib: VC_STUB: Custum channel terminated, tablet will disconnect!");
            break;
        case MessageChannelNotification::CONNECTED:
            logFormat(QtInfoMsg, "Signpad lib: VC_STUB: Custom channel connected!");
            break;
        case MessageChannelNotification::EMPTY_READ:
            break;
        default:
            logFormat(QtCriticalMsg,
                      "Signpad lib: VC_STUB::handle_channel_notification(): Message::TYPE::CHANNELNOTIFICATION: "
                      "Unknown notification type: %d",
                      static_cast<int>(notification.code));
            break;
    }
}

// Runs on the reader thread. The flag is cleared first, so the loop does not read from the channel
// again once this returns. The session is told last, when flag and channel are already down, and
// only if it still exists.
void VC_STUB::finish_with_error(const Running& running, const std::shared_ptr<VC_Communicator>& communicator,
                                const std::weak_ptr<TabletManager>& manager, std::unique_ptr<MessageError> error)
{
    *running = false;
    communicator->terminate();
    if (const std::shared_ptr<TabletManager> session = manager.lock())
        session->from_driver_notification(std::move(error));
}

}  // namespace SignPad
}  // namespace TORVEX
