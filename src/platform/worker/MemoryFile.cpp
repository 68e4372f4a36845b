#include "platform/worker/MemoryFile.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Platform {
namespace Worker {

MemoryFile::MemoryFile()
{
    fd = ::memfd_create("document", MFD_CLOEXEC);
    if (fd < 0)
        failure = std::string("no memory file: ") + std::strerror(errno);
}

MemoryFile::~MemoryFile()
{
    if (fd >= 0)
        ::close(fd);
}

bool MemoryFile::append(const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            failure = std::string("the memory file cannot be written: ") + std::strerror(errno);
            return false;
        }
        data += written;
        size -= std::size_t(written);
    }
    return true;
}

}  // namespace Worker
}  // namespace Platform
