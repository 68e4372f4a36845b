/*
 * Opens a path for reading, looks at what the open really gave, and keeps the descriptor only when
 * that is a regular file. The constructor does all the checking: it either sets descriptor, length
 * and id, or leaves descriptor at -1 with the cause in error. Reading and releasing then work on
 * that descriptor and never look the path up again. The two free functions at the end wrap one
 * such object for a single call.
 */
#include "platform/files/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/confine/Confine.h"

namespace Platform {
namespace Files {

namespace {

std::string systemText(const std::string& path, int number)
{
    return path + ": " + std::strerror(number);
}

}  // namespace

RegularFile::RegularFile(const std::string& path)
{
    // O_NONBLOCK: opening a FIFO without a writer, or a device that waits for a line, returns
    // at once instead of waiting for the other side.
    int fd = -1;
    if (Confine::handsOver()) {
        // A confined program gets the file from its caller, which refuses with the reason.
        std::string reason;
        fd = Confine::openHandedOver(path, reason);
        if (fd < 0) {
            refusedKind = true;
            error = reason;
            return;
        }
    } else {
        do
            fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        while (fd < 0 && errno == EINTR);
    }
    if (fd < 0) {
        error = systemText(path, errno);
        return;
    }
    struct stat status {};
    // Asked of the open descriptor, not of path, so the answer holds for the file that will be
    // read even if the name is given to another one meanwhile.
    if (::fstat(fd, &status) != 0) {
        // The text is built before the close, which may change errno.
        error = systemText(path, errno);
        ::close(fd);
        return;
    }
    if (!S_ISREG(status.st_mode)) {
        refusedKind = true;
        error = path + " is not a regular file";
        ::close(fd);
        return;
    }
    // A regular file reads the same either way; blocking reads keep the usual semantics.
    const int flags = ::fcntl(fd, F_GETFL);
    // Skipped when the flags could not be read: -1 has all bits set and would be written back as
    // flags.
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    descriptor = fd;
    length = std::int64_t(status.st_size);
    // Device 2, inode 77, size 10 and a time of 100 s and 5 ns give "2:77:10:100.5". The
    // nanoseconds are not padded, so the text is for comparing, not for reading as a decimal
    // number.
    id = std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino) + ":" + std::to_string(status.st_size) +
         ":" + std::to_string(std::int64_t(status.st_mtim.tv_sec)) + "." + std::to_string(status.st_mtim.tv_nsec);
}

RegularFile::~RegularFile()
{
    if (descriptor >= 0)
        ::close(descriptor);
}

// The source is left with -1, so only one of the two objects closes the descriptor.
RegularFile::RegularFile(RegularFile&& other) noexcept
    : descriptor(std::exchange(other.descriptor, -1)),
      refusedKind(other.refusedKind),
      length(other.length),
      id(std::move(other.id)),
      error(std::move(other.error))
{
}

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept
{
    // Moving an object onto itself would otherwise close the descriptor it is about to keep.
    if (this != &other) {
        if (descriptor >= 0)
            ::close(descriptor);
        descriptor = std::exchange(other.descriptor, -1);
        refusedKind = other.refusedKind;
        length = other.length;
        id = std::move(other.id);
        error = std::move(other.error);
    }
    return *this;
}

std::int64_t RegularFile::read(void* data, std::size_t size)
{
    if (descriptor < 0)
        return -1;
    for (;;) {
        const ssize_t got = ::read(descriptor, data, size);
        if (got >= 0 || errno != EINTR)
            return std::int64_t(got);
    }
}

bool RegularFile::readExactly(void* data, std::size_t size)
{
    auto* bytes = static_cast<char*>(data);
    std::size_t done = 0;
    // One read may give less than asked: for 10 bytes, 6 and then 4 are joined here. An end or
    // error before the last byte gives false, with the bytes read so far left in data and the
    // position moved past them.
    while (done < size) {
        const std::int64_t got = read(bytes + done, size - done);
        if (got <= 0)
            return false;
        done += std::size_t(got);
    }
    return true;
}

int RegularFile::releaseDescriptor()
{
    return std::exchange(descriptor, -1);
}

std::FILE* RegularFile::releaseAsStream()
{
    const int released = releaseDescriptor();
    if (released < 0)
        return nullptr;
    // A failed fdopen leaves the descriptor open, and this object has already given it up, so it
    // is closed here.
    std::FILE* stream = ::fdopen(released, "rb");
    if (stream == nullptr)
        ::close(released);
    return stream;
}

bool readRegularFile(const std::string& path, std::string& out, std::size_t limit, std::string* reason)
{
    out.clear();
    RegularFile file(path);
    std::string why = file.errorText();
    // Checked before out is resized, so limit also bounds the memory taken. With a limit of 100, a
    // file of 100 bytes passes and one of 101 is refused.
    if (file.isOpen() && std::uint64_t(file.size()) > limit)
        why = path + " is larger than " + std::to_string(limit) + " bytes";
    if (why.empty()) {
        // The size is the one seen at opening: bytes added since are not read, and a file that has
        // shrunk since fails in readExactly.
        out.resize(std::size_t(file.size()));
        if (!file.readExactly(out.data(), out.size()))
            why = path + ": the file could not be read whole";
    }
    if (why.empty())
        return true;
    // Removes a partly filled buffer, so out is empty after every failure.
    out.clear();
    if (reason != nullptr)
        *reason = why;
    return false;
}

bool isReadableRegularFile(const std::string& path, std::string* reason)
{
    const RegularFile file(path);
    if (!file.isOpen() && reason != nullptr)
        *reason = file.errorText();
    return file.isOpen();
}

}  // namespace Files
}  // namespace Platform
