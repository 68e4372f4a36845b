// A shared object made of the channel core alone, as the relay library carries it: one entry
// that drives a root and a channel, so that the probe is a real user of the core.
#include <cstddef>

#include "channels/VirtualChannel.h"

extern "C" __attribute__((visibility("default"))) std::size_t channelCoreProbe()
{
    auto root = VirtualChannel::createRoot();
    VirtualChannel channel(0, root.get());
    channel.sendText("probe");
    return static_cast<std::size_t>(root->outgoingSize());
}
