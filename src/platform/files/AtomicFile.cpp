#include "platform/files/AtomicFile.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace Platform {
namespace Files {

namespace {

// Room left in a file name for the dot and the ".XXXXXX" of the temporary name.
constexpr std::size_t longestBaseName = 200;
constexpr std::size_t copyBlock = 1 << 20;

std::string folderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseNameOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file a symbolic link leads to; the path itself for anything else (also for a link that
// leads nowhere, which the rename then replaces).
std::string throughLinks(const std::string& path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
        return path;
    std::unique_ptr<char, void (*)(void*)> resolved(::realpath(path.c_str(), nullptr), ::free);
    return resolved ? std::string(resolved.get()) : path;
}

std::string systemText(int code)
{
    char buffer[256];
    return ::strerror_r(code, buffer, sizeof buffer);
}

// A file opened for reading, closed with its owner.
struct ReadDescriptor {
    explicit ReadDescriptor(const std::string& path) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~ReadDescriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    ReadDescriptor(const ReadDescriptor&) = delete;
    ReadDescriptor& operator=(const ReadDescriptor&) = delete;
    const int fd;
};

void syncFolder(const std::string& folder)
{
    // The rename is on disk only with its folder; a folder that cannot be synced (some file
    // systems refuse) leaves the rename where the kernel has it.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

AtomicFile::AtomicFile(const std::string& path) : finalPath(throughLinks(path))
{
    std::string name = baseNameOf(finalPath);
    if (name.size() > longestBaseName)
        name.resize(longestBaseName);
    std::string pattern = folderOf(finalPath) + "/." + name + ".XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    // mkostemp creates the file with mode 0600, so no one else reads it while it grows.
    descriptor = ::mkostemp(buffer.data(), O_CLOEXEC);
    if (descriptor < 0) {
        fail("cannot create a file beside");
        return;
    }
    temporaryPath = buffer.data();
}

AtomicFile::~AtomicFile()
{
    discard();
}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : finalPath(std::move(other.finalPath)),
      temporaryPath(std::exchange(other.temporaryPath, std::string())),
      descriptor(std::exchange(other.descriptor, -1)),
      error(std::move(other.error))
{
}

AtomicFile& AtomicFile::operator=(AtomicFile&& other) noexcept
{
    if (this != &other) {
        discard();
        finalPath = std::move(other.finalPath);
        temporaryPath = std::exchange(other.temporaryPath, std::string());
        descriptor = std::exchange(other.descriptor, -1);
        error = std::move(other.error);
    }
    return *this;
}

bool AtomicFile::fail(const char* what)
{
    if (error.empty())
        error = std::string(what) + " " + finalPath + ": " + systemText(errno);
    return false;
}

void AtomicFile::discard()
{
    if (descriptor >= 0)
        ::close(descriptor);
    descriptor = -1;
    if (!temporaryPath.empty())
        ::unlink(temporaryPath.c_str());
    temporaryPath.clear();
}

bool AtomicFile::write(const void* data, std::size_t size)
{
    if (descriptor < 0 || !error.empty())
        return false;
    const char* next = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(descriptor, next, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return fail("cannot write");
        }
        next += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

bool AtomicFile::commit()
{
    if (descriptor < 0 || !error.empty()) {
        discard();
        return false;
    }
    // The replaced file's permissions go over to its successor.
    struct stat replaced {};
    if (::stat(finalPath.c_str(), &replaced) == 0 && S_ISREG(replaced.st_mode) &&
        ::fchmod(descriptor, replaced.st_mode & 07777) != 0) {
        fail("cannot set the mode of");
        discard();
        return false;
    }
    if (!syncToDisk(descriptor)) {
        fail("cannot sync");
        discard();
        return false;
    }
    const int fd = std::exchange(descriptor, -1);
    if (::close(fd) != 0) {
        fail("cannot close");
        discard();
        return false;
    }
    if (::rename(temporaryPath.c_str(), finalPath.c_str()) != 0) {
        fail("cannot rename over");
        discard();
        return false;
    }
    temporaryPath.clear();
    syncFolder(folderOf(finalPath));
    return true;
}

bool writeWholeFile(const std::string& path, const void* data, std::size_t size, std::string* reason)
{
    AtomicFile file(path);
    if (file.write(data, size) && file.commit())
        return true;
    if (reason)
        *reason = file.errorText();
    return false;
}

bool copyWholeFile(const std::string& source, const std::string& destination, std::string* reason)
{
    const ReadDescriptor input(source);
    if (input.fd < 0) {
        if (reason)
            *reason = "cannot read " + source + ": " + systemText(errno);
        return false;
    }
    AtomicFile file(destination);
    std::vector<char> block(copyBlock);
    for (;;) {
        const ssize_t got = ::read(input.fd, block.data(), block.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            if (reason)
                *reason = "cannot read " + source + ": " + systemText(errno);
            return false;
        }
        if (got == 0)
            break;
        if (!file.write(block.data(), static_cast<std::size_t>(got)))
            break;
    }
    if (file.commit())
        return true;
    if (reason)
        *reason = file.errorText();
    return false;
}

bool syncToDisk(int descriptor)
{
    while (::fsync(descriptor) != 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

}  // namespace Files
}  // namespace Platform
