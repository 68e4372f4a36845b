/*
 * Wraps an anonymous file in memory. The object fills it with append(), gives ranges back with
 * release() and can freeze it with seal(), which works only if sealing was allowed at
 * construction. The static functions take a bare descriptor, so a holder of one can measure,
 * resize, read, write or map the file without the object. A View owns its mapping, which outlives
 * the descriptor.
 */
#include "platform/worker/MemoryFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace Platform {
namespace Worker {

MemoryFile::MemoryFile(Sealing sealing)
{
    fd = ::memfd_create("document", MFD_CLOEXEC | (sealing == Sealing::allowed ? MFD_ALLOW_SEALING : 0u));
    if (fd < 0)
        failure = std::string("no memory file: ") + std::strerror(errno);
}

MemoryFile::~MemoryFile()
{
    if (fd >= 0)
        ::close(fd);
}

// write() may take fewer bytes than asked, so it is repeated for the rest. After a failure, the
// bytes already written stay in the file.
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

// Frees the memory behind the range but keeps the file size: later offsets still hold, and the
// range reads as zeros.
bool MemoryFile::release(std::int64_t offset, std::int64_t length)
{
    return length <= 0 ||
           ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, off_t(offset), off_t(length)) == 0;
}

// F_SEAL_SEAL fixes the set of seals itself. The kernel refuses the write seal while a writable
// shared mapping exists.
bool MemoryFile::seal()
{
    return ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) == 0;
}

// Empties the source, so that only one View unmaps the range.
MemoryFile::View::View(View&& other) noexcept
    : address(std::exchange(other.address, nullptr)), length(std::exchange(other.length, 0))
{
}

MemoryFile::View& MemoryFile::View::operator=(View&& other) noexcept
{
    if (this != &other) {
        if (address != nullptr)
            ::munmap(address, length);
        address = std::exchange(other.address, nullptr);
        length = std::exchange(other.length, 0);
    }
    return *this;
}

MemoryFile::View::~View()
{
    if (address != nullptr)
        ::munmap(address, length);
}

MemoryFile::View MemoryFile::map(int descriptor, std::int64_t offset, std::size_t size)
{
    View view;
    const std::int64_t fileSize = sizeOf(descriptor);
    // A size of -1 from sizeOf() fails here too. With 4096-byte pages and a 10000-byte file,
    // offset 4096 allows at most 5904 bytes.
    if (size == 0 || offset < 0 || offset % pageSize() != 0 || fileSize < offset ||
        std::uint64_t(fileSize - offset) < size)
        return view;
    // Every page put in place by the one call: a fault for each would cost more than the copy it
    // saves.
    void* address = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, descriptor, off_t(offset));
    if (address == MAP_FAILED)
        return view;
    view.address = address;
    view.length = size;
    return view;
}

std::int64_t MemoryFile::sizeOf(int descriptor)
{
    struct stat status {};
    if (descriptor < 0 || ::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode))
        return -1;
    return std::int64_t(status.st_size);
}

bool MemoryFile::resize(int descriptor, std::int64_t size)
{
    for (;;) {
        if (::ftruncate(descriptor, off_t(size)) == 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}

namespace {

// Moves size bytes at offset through `transfer` (pread or pwrite), as many calls as it takes.
template <typename Bytes, typename Transfer>
bool transferAt(int descriptor, std::int64_t offset, Bytes* bytes, std::size_t size, Transfer transfer)
{
    for (std::size_t done = 0; done < size;) {
        const ssize_t moved = transfer(descriptor, bytes + done, size - done, off_t(offset) + off_t(done));
        if (moved < 0 && errno == EINTR)
            continue;
        // pread gives 0 at the end of the file, so a range reaching past it fails, with the bytes
        // before the end already copied.
        if (moved <= 0)
            return false;
        done += std::size_t(moved);
    }
    return true;
}

}  // namespace

bool MemoryFile::readAt(int descriptor, std::int64_t offset, void* data, std::size_t size)
{
    // pread leaves the file position alone, so it does not disturb append().
    return transferAt(descriptor, offset, static_cast<char*>(data), size, ::pread);
}

bool MemoryFile::writeAt(int descriptor, std::int64_t offset, const void* data, std::size_t size)
{
    return transferAt(descriptor, offset, static_cast<const char*>(data), size, ::pwrite);
}

std::int64_t MemoryFile::pageSize()
{
    static const std::int64_t size = ::sysconf(_SC_PAGESIZE);
    return size;
}

}  // namespace Worker
}  // namespace Platform
