#pragma once

#include <cstdint>
#include <memory>

class VirtualChannel;

namespace TORVEX {
namespace SignPad {

class Message;

// One dynamic virtual channel that carries pad messages in the serializer's format between
// the proxy driver of the server side and the stub of the client side. Shared by its users;
// the channel leaves its transport when the last one lets go (terminating it is theirs).
class VC_Communicator {
public:
    // Opens channel `id` below `transport` (the process-wide root when none is given).
    explicit VC_Communicator(std::uint32_t id, VirtualChannel* transport = nullptr);
    ~VC_Communicator();

    // Waits without limit for the next packet and turns it into a message: a data packet into
    // the message it carries (null when rejected), channel state into a channel notification
    // (an empty read on a live channel is notification 5, which every reader ignores).
    std::unique_ptr<Message> read_message();
    // Serializes the message and sends it as one data packet; false (logged) when it is too
    // large for the other side, and then nothing is sent.
    bool write_message(std::unique_ptr<Message> message);
    // Terminates the channel, telling the other side and waking a waiting reader.
    void terminate();
    bool is_terminated() const;

    std::uint32_t channel_id() const { return id; }

private:
    std::uint32_t id;
    std::shared_ptr<VirtualChannel> channel;
};

}  // namespace SignPad
}  // namespace TORVEX
