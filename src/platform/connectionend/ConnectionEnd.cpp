#include "platform/connectionend/ConnectionEnd.h"

#include <sys/socket.h>
#include <unistd.h>

namespace Platform {
namespace ConnectionEnd {

void answerAndClose(int acceptedFd, const char* answer, std::size_t size)
{
    if (acceptedFd < 0)
        return;
    (void)::send(acceptedFd, answer, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    ::shutdown(acceptedFd, SHUT_WR);
    // Request bytes left unread at close turn the orderly end into a reset, which can reach the
    // client before it has read the answer: take what has arrived so far.
    char unread[4096];
    while (::recv(acceptedFd, unread, sizeof unread, MSG_DONTWAIT) > 0) {
    }
    ::close(acceptedFd);
}

void close(int acceptedFd)
{
    if (acceptedFd >= 0)
        ::close(acceptedFd);
}

}  // namespace ConnectionEnd
}  // namespace Platform
