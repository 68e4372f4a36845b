#include "platform/eventloop/ListenBacklog.h"

#include <sys/socket.h>

#include <fstream>

namespace Platform {
namespace ListenBacklog {

int largest()
{
    // The system cuts a longer queue down to this without a word, so asking for it is what
    // gets the longest one; reading it says how long that is.
    std::ifstream file("/proc/sys/net/core/somaxconn");
    long value = 0;
    if (file >> value && value > 0)
        return int(value < 0x7fffffffL ? value : 0x7fffffffL);
    return SOMAXCONN;
}

bool widen(int listeningDescriptor)
{
    return ::listen(listeningDescriptor, largest()) == 0;
}

}  // namespace ListenBacklog
}  // namespace Platform
