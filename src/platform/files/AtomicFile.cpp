#include "platform/files/AtomicFile.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <random>
#include <utility>
#include <vector>

namespace Platform {
namespace Files {

namespace {

// Room left in a file name for the dot and the ".XXXXXX" of the temporary name.
constexpr std::size_t longestBaseName = 200;
constexpr std::size_t copyBlock = 1 << 20;
// Random endings tried for the temporary name before giving up (each taken one is a file
// someone else made there).
constexpr int createAttempts = 100;
constexpr int randomLetters = 6;
constexpr mode_t ownerOnly = 0600;
// Read, write and execute for owner, group and others: what a replaced file hands on.
constexpr mode_t permissionBits = 0777;
// What a program asks for when it makes an ordinary document; the system takes the umask
// (or the folder's default ACL) off it.
constexpr mode_t documentMode = 0666;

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

bool isSymbolicLink(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// prefix + six random letters and digits.
std::string randomName(const std::string& prefix)
{
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device random;
    std::uniform_int_distribution<std::size_t> pick(0, sizeof letters - 2);
    std::string name = prefix;
    for (int i = 0; i < randomLetters; ++i)
        name += letters[pick(random)];
    return name;
}

// Makes a new file prefix + six random letters, exclusively (an existing file or link of the
// name is never opened); the system applies the umask to mode as for any new file.
int createBeside(const std::string& prefix, mode_t mode, std::string* created)
{
    for (int attempt = 0; attempt < createAttempts; ++attempt) {
        const std::string name = randomName(prefix);
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0) {
            *created = name;
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

// Gives the file at path a second name prefix + six random letters (an existing file of the
// name is never touched); false (errno set) when it cannot.
bool linkBeside(const std::string& path, const std::string& prefix, std::string* linked)
{
    for (int attempt = 0; attempt < createAttempts; ++attempt) {
        const std::string name = randomName(prefix);
        if (::link(path.c_str(), name.c_str()) == 0) {
            *linked = name;
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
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

// The rename is on disk only with its folder. False (errno set) when the folder cannot be
// opened or synced; a file system that keeps nothing to sync for a folder answers EINVAL,
// which is no failure.
bool syncFolder(const std::string& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = syncToDisk(fd) || errno == EINVAL;
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return synced;
}

}  // namespace

AtomicFile::AtomicFile(const std::string& path, Access access, Durability durability)
    : finalPath(access == Access::Shared ? throughLinks(path) : path), access(access), durability(durability)
{
    if (access == Access::Private && isSymbolicLink(finalPath)) {
        error = "refusing the symbolic link " + finalPath;
        return;
    }
    std::string name = baseNameOf(finalPath);
    if (name.size() > longestBaseName)
        name.resize(longestBaseName);
    descriptor = createBeside(folderOf(finalPath) + "/." + name + ".",
                              access == Access::Shared ? documentMode : ownerOnly, &temporaryPath);
    if (descriptor < 0) {
        fail("cannot create a file beside");
        return;
    }
    // The mode the system gave it is the one a new document gets; until it is complete, only
    // the owner reads it.
    struct stat created {};
    if (::fstat(descriptor, &created) != 0 || ::fchmod(descriptor, ownerOnly) != 0) {
        fail("cannot set the mode of");
        discard();
        return;
    }
    newFileMode = created.st_mode & permissionBits;
}

AtomicFile::~AtomicFile()
{
    discard();
}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : finalPath(std::move(other.finalPath)),
      temporaryPath(std::exchange(other.temporaryPath, std::string())),
      descriptor(std::exchange(other.descriptor, -1)),
      access(other.access),
      durability(other.durability),
      newFileMode(other.newFileMode),
      prepared(other.prepared),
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
        access = other.access;
        durability = other.durability;
        newFileMode = other.newFileMode;
        prepared = other.prepared;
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

bool AtomicFile::copyFrom(int source, std::int64_t offset, std::size_t size)
{
    if (descriptor < 0 || !error.empty())
        return false;
    off_t from = off_t(offset);
    while (size > 0) {
        const ssize_t copied = ::sendfile(descriptor, source, &from, size);
        if (copied < 0 && errno == EINTR)
            continue;
        if (copied <= 0) {
            if (copied == 0)
                errno = EIO;
            return fail("cannot copy");
        }
        size -= static_cast<std::size_t>(copied);
    }
    return true;
}

bool AtomicFile::prepare()
{
    if (prepared)
        return true;
    if (descriptor < 0 || !error.empty()) {
        discard();
        return false;
    }
    // A secret is the owner's alone; a document keeps the permissions of the file it
    // replaces (never its set-user-id, set-group-id or sticky bit), and a new one gets those
    // of any new file.
    mode_t mode = access == Access::Private ? ownerOnly : mode_t(newFileMode);
    struct stat replaced {};
    if (access == Access::Shared && ::stat(finalPath.c_str(), &replaced) == 0 && S_ISREG(replaced.st_mode))
        mode = replaced.st_mode & permissionBits;
    if (::fchmod(descriptor, mode) != 0) {
        fail("cannot set the mode of");
        discard();
        return false;
    }
    if (durability == Durability::Synced && !syncToDisk(descriptor)) {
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
    prepared = true;
    return true;
}

bool AtomicFile::takeName()
{
    if (::rename(temporaryPath.c_str(), finalPath.c_str()) != 0) {
        fail("cannot rename over");
        discard();
        return false;
    }
    temporaryPath.clear();
    return true;
}

bool AtomicFile::commit()
{
    if (!prepare() || !takeName())
        return false;
    if (durability == Durability::Synced && !syncFolder(folderOf(finalPath)))
        return fail("cannot sync the folder of");
    return true;
}

bool AtomicFile::commitTogether(AtomicFile& first, AtomicFile& second)
{
    // Both complete and on disk before either takes its name.
    const bool firstReady = first.prepare();
    if (!second.prepare() || !firstReady) {
        first.discard();
        second.discard();
        return false;
    }
    // The first's earlier file stays reachable under a hidden name beside it until the second
    // has taken its name, so that a second that cannot leaves the first as it was.
    std::string kept;
    struct stat earlier {};
    const bool hadEarlier = ::lstat(first.finalPath.c_str(), &earlier) == 0;
    if (hadEarlier &&
        !linkBeside(first.finalPath, folderOf(first.finalPath) + "/." + baseNameOf(first.finalPath) + ".", &kept)) {
        first.fail("cannot keep the earlier file while replacing");
        first.discard();
        second.discard();
        return false;
    }
    if (!first.takeName()) {
        if (!kept.empty())
            ::unlink(kept.c_str());
        second.discard();
        return false;
    }
    if (!second.takeName()) {
        const bool restored =
            hadEarlier ? ::rename(kept.c_str(), first.finalPath.c_str()) == 0 : ::unlink(first.finalPath.c_str()) == 0;
        if (!restored)
            first.fail("cannot put back the earlier file of");
        return false;
    }
    if (!kept.empty())
        ::unlink(kept.c_str());
    const bool firstSynced = syncFolder(folderOf(first.finalPath)) || first.fail("cannot sync the folder of");
    const bool secondSynced = folderOf(second.finalPath) == folderOf(first.finalPath) ||
                              syncFolder(folderOf(second.finalPath)) || second.fail("cannot sync the folder of");
    return firstSynced && secondSynced;
}

bool writeScratchFile(const std::string& path, const void* data, std::size_t size, std::string* reason)
{
    return writeScratchFile(path, std::vector<FilePiece>{{data, size}}, reason);
}

bool writeScratchFile(const std::string& path, const std::vector<FilePiece>& pieces, std::string* reason)
{
    // The rename replaces a link at the name, never what it leads to; a private file refuses
    // one only to keep a secret from being sent elsewhere, which a rename cannot do.
    if (isSymbolicLink(path) && ::unlink(path.c_str()) != 0 && errno != ENOENT) {
        if (reason != nullptr)
            *reason = "cannot remove the link " + path + ": " + systemText(errno);
        return false;
    }
    AtomicFile file(path, Access::Private, Durability::ForTheTask);
    bool written = true;
    for (const FilePiece& piece : pieces)
        written = written && (piece.source >= 0 ? file.copyFrom(piece.source, piece.offset, piece.size)
                                                : file.write(piece.data, piece.size));
    if (written && file.commit())
        return true;
    if (reason != nullptr)
        *reason = file.errorText();
    return false;
}

bool writeWholeFile(const std::string& path, const void* data, std::size_t size, std::string* reason, Access access)
{
    AtomicFile file(path, access);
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
