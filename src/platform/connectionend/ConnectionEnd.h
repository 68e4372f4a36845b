#pragma once

#include <cstddef>

// Ending an accepted connection that will not be served, on its bare descriptor: a listener
// under a flood of connections should not build a socket object for each one it turns away.
namespace Platform {
namespace ConnectionEnd {

// Writes `answer` if the socket takes it at once (it is a few bytes into an empty buffer),
// sends the end of the stream after it, and closes the descriptor.
void answerAndClose(int acceptedFd, const char* answer, std::size_t size);

// Closes the descriptor without a byte.
void close(int acceptedFd);

}  // namespace ConnectionEnd
}  // namespace Platform
