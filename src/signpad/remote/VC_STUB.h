#pragma once

#include <atomic>
#include <memory>
#include <thread>

namespace TORVEX {
namespace SignPad {

class Message;
class MessageAsyncCommand;
class MessageChannelNotification;
class MessageError;
class MessageImage;
class TabletManager;
class VC_Communicator;

// The client end of a remote pad: serves the server's proxy driver on a local capture session
// flagged as a stub. Requests (inking on/off, clear screen, clear ink, background image) are
// carried out one at a time on the local session and each executed one is answered with one
// request-done message; the session's pen data, tablet description and errors go to the
// server through send_message. When the channel ends, the local session gets error 4.
class VC_STUB {
public:
    // The longest wait for a local command before the answer goes back anyway.
    static constexpr int RequestWaitMs = 15200;

    VC_STUB(const std::weak_ptr<TabletManager>& manager, const std::shared_ptr<VC_Communicator>& communicator);
    // Terminates the channel; a reader still running (stop_read_loop on its own thread) is let go.
    ~VC_STUB();

    void send_message(std::unique_ptr<Message> message);
    // Ends the read loop: terminates the channel first (so a reader waiting on it wakes), then
    // joins it; on the reader's own thread it is let go instead.
    void stop_read_loop();

private:
    using Running = std::shared_ptr<std::atomic<bool>>;
    static void read_loop(Running running, std::weak_ptr<TabletManager> manager,
                          std::shared_ptr<VC_Communicator> communicator);
    static bool handle_message_async_command(const MessageAsyncCommand& message,
                                             const std::weak_ptr<TabletManager>& manager);
    static bool handle_message_image(const MessageImage& message, const std::weak_ptr<TabletManager>& manager);
    static void handle_channel_notification(const MessageChannelNotification& notification, const Running& running,
                                            const std::weak_ptr<TabletManager>& manager,
                                            const std::shared_ptr<VC_Communicator>& communicator);
    static void finish_with_error(const Running& running, const std::shared_ptr<VC_Communicator>& communicator,
                                  const std::weak_ptr<TabletManager>& manager, std::unique_ptr<MessageError> error);

    std::shared_ptr<VC_Communicator> communicator;
    std::thread t_read_loop_;
    // Shared with the loop, so that a loop let go on its own thread touches nothing freed.
    Running running = std::make_shared<std::atomic<bool>>(true);
    std::weak_ptr<TabletManager> manager;
};

}  // namespace SignPad
}  // namespace TORVEX
