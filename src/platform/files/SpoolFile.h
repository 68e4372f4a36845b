#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Platform {
namespace Files {

// A file without a name in a folder of temporary files, for data too large to keep in memory
// that lives only as long as one piece of work (a request's body). Only its descriptor reaches
// it: no other program or user can open it (mode 0600 where a name must exist for a moment),
// and the system removes it when the descriptor is closed, also when the process is killed.
// Move-only: it owns the descriptor and its mapping.
class SpoolFile {
public:
    // Makes the file in folder; isOpen() tells whether that worked (errorText() why not).
    explicit SpoolFile(const std::string& folder);
    ~SpoolFile();
    SpoolFile(SpoolFile&& other) noexcept;
    SpoolFile& operator=(SpoolFile&& other) noexcept;
    SpoolFile(const SpoolFile&) = delete;
    SpoolFile& operator=(const SpoolFile&) = delete;

    bool isOpen() const { return descriptor >= 0; }
    const std::string& errorText() const { return error; }

    // Appends all size bytes; false when they could not all be written (disk full).
    bool append(const void* data, std::size_t size);
    std::uint64_t size() const { return length; }
    // Reads size bytes from offset; false when they are not all there.
    bool readAt(std::uint64_t offset, void* out, std::size_t size) const;

    // The file's first `reserved` bytes, mapped for reading; what is appended later shows in
    // the mapping as it is written. Only bytes already appended may be read (the rest of the
    // range is not backed yet). Asked again with the same or a smaller size it gives the same
    // mapping; null when the file cannot be mapped (errorText() says why). It stays until the
    // file goes.
    const char* mapped(std::size_t reserved);

private:
    void release();
    bool fail(const char* what);

    int descriptor = -1;
    std::uint64_t length = 0;
    void* mapping = nullptr;
    std::size_t mappedSize = 0;
    std::string error;
};

}  // namespace Files
}  // namespace Platform
