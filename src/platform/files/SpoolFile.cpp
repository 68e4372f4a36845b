/*
 * Keeps a growing run of bytes in a file that has no name, and gives them back by copy or through
 * a read-only mapping. The constructor opens the file, append writes at length and moves it on,
 * and readAt and mapped work on the same descriptor. Reads and writes name their offsets, so
 * neither depends on the file position. The mapping and the descriptor are given up together in
 * release.
 */
#include "platform/files/SpoolFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

namespace Platform {
namespace Files {

namespace {

constexpr mode_t ownerOnly = S_IRUSR | S_IWUSR;

// A file of the folder that never has a name; where the file system cannot make one, a named
// file of mode 0600 whose name is removed at once.
int openNameless(const std::string& folder)
{
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, ownerOnly);
    // Only errors that can mean O_TMPFILE is not supported here lead to the named file; others,
    // such as a missing folder, go straight back to the caller with errno set.
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL))
        return fd;
    std::string pattern = folder + "/.zentrel-spool-XXXXXX";
    // mkostemp writes the chosen letters over the X's, so it needs a writable copy that ends in a
    // null byte.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (::unlink(name.data()) != 0) {
        // The constructor builds its error text from errno, which close could overwrite.
        const int reason = errno;
        ::close(fd);
        errno = reason;
        return -1;
    }
    return fd;
}

}  // namespace

SpoolFile::SpoolFile(const std::string& folder)
{
    descriptor = openNameless(folder.empty() ? std::string("/tmp") : folder);
    if (descriptor < 0)
        fail(("cannot make a file in " + folder).c_str());
}

SpoolFile::~SpoolFile()
{
    release();
}

SpoolFile::SpoolFile(SpoolFile&& other) noexcept
    : descriptor(std::exchange(other.descriptor, -1)),
      length(std::exchange(other.length, 0)),
      mapping(std::exchange(other.mapping, nullptr)),
      mappedSize(std::exchange(other.mappedSize, 0)),
      error(std::move(other.error))
{
}

SpoolFile& SpoolFile::operator=(SpoolFile&& other) noexcept
{
    if (this != &other) {
        // The old mapping and descriptor must go first; once overwritten, nothing could free them.
        release();
        descriptor = std::exchange(other.descriptor, -1);
        length = std::exchange(other.length, 0);
        mapping = std::exchange(other.mapping, nullptr);
        mappedSize = std::exchange(other.mappedSize, 0);
        error = std::move(other.error);
    }
    return *this;
}

void SpoolFile::release()
{
    // Closing the descriptor does not end a mapping, so both are undone. The reset values make a
    // second call do nothing.
    if (mapping)
        ::munmap(mapping, mappedSize);
    mapping = nullptr;
    mappedSize = 0;
    if (descriptor >= 0)
        ::close(descriptor);
    descriptor = -1;
}

bool SpoolFile::fail(const char* what)
{
    // Reads errno, so it has to be called right after the failing call. A later failure replaces
    // the earlier text.
    error = std::string(what) + ": " + std::strerror(errno);
    return false;
}

bool SpoolFile::append(const void* data, std::size_t size)
{
    if (descriptor < 0)
        return false;
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        // A write may be partial: with length 100 and 50 bytes to add, 30 written make length 130,
        // and the other 20 go to offset 130. If the next write fails, those 30 still count in
        // length.
        const ssize_t written = ::pwrite(descriptor, bytes, size, off_t(length));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return fail("cannot write");
        bytes += written;
        size -= std::size_t(written);
        length += std::uint64_t(written);
    }
    return true;
}

bool SpoolFile::readAt(std::uint64_t offset, void* out, std::size_t size) const
{
    if (descriptor < 0 || offset + size > length)
        return false;
    char* into = static_cast<char*>(out);
    while (size > 0) {
        const ssize_t got = ::pread(descriptor, into, size, off_t(offset));
        if (got < 0 && errno == EINTR)
            continue;
        // An end of file before size bytes counts as failure; going on would loop forever.
        if (got <= 0)
            return false;
        into += got;
        offset += std::uint64_t(got);
        size -= std::size_t(got);
    }
    return true;
}

const char* SpoolFile::mapped(std::size_t reserved)
{
    // After a call with 8192, one with 4096 gets the same pointer. A larger size makes a new
    // mapping.
    if (mapping && reserved <= mappedSize)
        return static_cast<const char*>(mapping);
    if (descriptor < 0 || reserved == 0)
        return nullptr;
    // Shared with the file: the pages written after this show in it.
    void* made = ::mmap(nullptr, reserved, PROT_READ, MAP_SHARED, descriptor, 0);
    if (made == MAP_FAILED) {
        fail("cannot map");
        return nullptr;
    }
    // The old mapping goes only once the new one exists, so a failed mmap leaves it usable. After
    // a success, pointers from earlier calls are no longer valid.
    if (mapping)
        ::munmap(mapping, mappedSize);
    mapping = made;
    mappedSize = reserved;
    return static_cast<const char*>(mapping);
}

}  // namespace Files
}  // namespace Platform
