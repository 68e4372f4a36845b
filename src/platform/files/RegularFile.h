#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// Files that a request names by path, opened for reading only when they are regular files.
// The path is opened without blocking (a FIFO or a device with nobody on the other side
// cannot stall the open), then what was opened is examined: a FIFO, a socket, a device, a
// folder or one end of a pipe (a "/proc/self/fd/N" path) is refused at once, never read.
namespace Platform {
namespace Files {

// One file opened for reading. Move-only: it owns the open descriptor.
class RegularFile {
public:
    // Opens path; isOpen() tells whether it is a regular file that could be opened.
    explicit RegularFile(const std::string& path);
    ~RegularFile();
    RegularFile(RegularFile&& other) noexcept;
    RegularFile& operator=(RegularFile&& other) noexcept;
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;

    bool isOpen() const { return descriptor >= 0; }
    // True when the path names something that is not a regular file (opened and refused).
    bool notRegular() const { return refusedKind; }
    // Why the file is not open: "<path> is not a regular file", or the system's text for a
    // failed open ("<path>: No such file or directory"); empty when open.
    const std::string& errorText() const { return error; }

    // Size in bytes at the time of opening.
    std::int64_t size() const { return length; }
    // What names the file's content at the time of opening: device, inode, size and
    // modification time in nanoseconds, as one text (equal texts: the same unchanged file).
    const std::string& identity() const { return id; }

    // Reads up to size bytes at the current position; the count read, 0 at the end, -1 on
    // error.
    std::int64_t read(void* data, std::size_t size);
    // Reads exactly size bytes from the current position; false when fewer could be read.
    bool readExactly(void* data, std::size_t size);

    // Hands the open descriptor over, which the caller closes (a process it is sent to reads the
    // file checked here); -1 when the file is not open. The object is closed after.
    int releaseDescriptor();
    // Hands the file over as a C stream for binary reading, which the caller closes
    // (fclose); null when the file is not open. The object is closed after.
    std::FILE* releaseAsStream();

private:
    int descriptor = -1;
    bool refusedKind = false;
    std::int64_t length = 0;
    std::string id;
    std::string error;
};

// Reads the whole of a regular file into out (at most limit bytes: a longer file is refused);
// false with the reason in *reason.
bool readRegularFile(const std::string& path, std::string& out, std::size_t limit, std::string* reason = nullptr);

// True when path names a regular file that can be opened for reading; otherwise false with
// the reason in *reason. Nothing of the file is read.
bool isReadableRegularFile(const std::string& path, std::string* reason = nullptr);

}  // namespace Files
}  // namespace Platform
