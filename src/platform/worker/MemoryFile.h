#pragma once

#include <cstddef>
#include <string>

// A file that lives in memory only: written here, handed to a helper (Process::exchange passes
// its descriptor along with a request) and read there by path ("/proc/self/fd/N") as any regular
// file. A document goes to the helper in one round instead of in socket-buffer pieces, each of
// which would wait for the helper to be scheduled.
namespace Platform {
namespace Worker {

class MemoryFile {
public:
    // An empty file; isOpen() false with error() when it cannot be made.
    MemoryFile();
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    ~MemoryFile();

    bool isOpen() const { return fd >= 0; }
    // Adds size bytes at the end; false with error().
    bool append(const char* data, std::size_t size);
    int descriptor() const { return fd; }
    const std::string& error() const { return failure; }

private:
    int fd = -1;
    std::string failure;
};

}  // namespace Worker
}  // namespace Platform
