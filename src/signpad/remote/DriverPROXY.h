#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "signpad/TabletSpec.h"
#include "signpad/drivers/TabletDriver.h"

namespace TORVEX {
namespace SignPad {

class Message;
struct PenPoint;
class MessageError;
class VC_Communicator;

// The driver of a pad attached to the other side of a remote session: each request becomes a
// message to the client's stub, which carries it out on the real pad and answers it with one
// request-done message, in order; the pad's pen data, tablet description and errors come back
// on the same channel and are handed to the session. Requests on an ended channel are refused
// at once; a request too large for the other side (a background image) is released unsent and
// reported to the session as an error, the channel staying as it is. Pings are answered by the
// proxy itself.
class DriverPROXY : public TabletDriver {
public:
    // api_type: STU or DTU. Starts the read loop unless the session or the communicator is missing.
    DriverPROXY(APITYPE api_type, const std::weak_ptr<TabletManager>& manager,
                const std::shared_ptr<VC_Communicator>& communicator);
    ~DriverPROXY() override;

    // Ends the channel (the client learns of it), releases every pending request and joins
    // the read loop.
    void stop() override;
    void request_enable_inking(std::shared_ptr<Synchronizator> sync) override;
    void request_disable_inking(std::shared_ptr<Synchronizator> sync) override;
    void request_clear_ink(std::shared_ptr<Synchronizator> sync) override;
    void request_clear_screen(std::shared_ptr<Synchronizator> sync) override;
    void request_set_tablet_background_image(const PadPicture& image, std::shared_ptr<Synchronizator> sync) override;
    void ping() override;
    void schedule_ping() override;
    virtual void window_proc() {}

    // Diagnostics for tools and tests: every request the proxies of this process send (its
    // message type and command code; -1 for an image), every answer (with the number of
    // requests still pending), every pen point they receive and the error that ends a proxy
    // (4 for the channel's end), and every tablet description the client sends. Any may be empty.
    struct Listeners {
        std::function<void(std::int32_t type, std::int32_t code)> request;
        std::function<void(std::size_t pending)> answer;
        std::function<void(const PenPoint&)> pen;
        std::function<void(std::int32_t error)> end;
        std::function<void(const TabletSpec&)> spec;
    };
    static void set_listeners(Listeners listeners);

    // What the proxy and its read loop share: the running flag and the requests sent and not
    // answered yet, oldest first, under a lock of their own (the session thread adds, the read
    // loop takes). Shared, so that a loop that outlives its proxy touches nothing freed.
    struct State {
        std::atomic<bool> running{true};
        // Set by the one ending that tells the session; a later ending only releases.
        std::atomic<bool> ended{false};
        std::mutex mutex;
        std::deque<std::shared_ptr<Synchronizator>> syncs;
    };

private:
    static void VC_read_message_loop(std::shared_ptr<State> state, std::weak_ptr<TabletManager> manager,
                                     std::shared_ptr<VC_Communicator> communicator);
    static void finish_with_error(State& state, const std::weak_ptr<TabletManager>& manager,
                                  const std::shared_ptr<VC_Communicator>& communicator,
                                  std::unique_ptr<MessageError> error);
    void send_request(const char* refusal, std::unique_ptr<Message> message, std::shared_ptr<Synchronizator> sync);

    std::shared_ptr<VC_Communicator> communicator;
    std::shared_ptr<State> state = std::make_shared<State>();
};

}  // namespace SignPad
}  // namespace TORVEX
