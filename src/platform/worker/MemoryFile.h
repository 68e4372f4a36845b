#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// A file that lives in memory only: written here, handed to a helper (Process::exchange passes
// its descriptor along with a request) and read there by path ("/proc/self/fd/N") as any regular
// file. A document goes to the helper in one round instead of in socket-buffer pieces, each of
// which would wait for the helper to be scheduled.
//
// A large answer can come back in the same file and be used where it lies: the helper writes it
// there, the caller seals the file (from then on no one, the helper's copy of the descriptor
// included, can change it) and maps the range for reading, its pages put in place at once rather
// than one fault at a time. A helper can read its request the same way, or through the descriptor.
namespace Platform {
namespace Worker {

class MemoryFile {
public:
    // Whether the file can be sealed later (seal()).
    enum class Sealing { none, allowed };

    // An empty file; isOpen() false with error() when it cannot be made.
    explicit MemoryFile(Sealing sealing = Sealing::none);
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    ~MemoryFile();

    bool isOpen() const { return fd >= 0; }
    // Adds size bytes at the end; false with error().
    bool append(const char* data, std::size_t size);
    int descriptor() const { return fd; }
    const std::string& error() const { return failure; }

    // Gives the pages of a range back to the system (the range then reads as zeros); false
    // when the kernel cannot.
    bool release(std::int64_t offset, std::int64_t length);
    // From now on the file can be neither written nor shrunk nor grown, through any descriptor.
    // False when it was not made with Sealing::allowed, or while a writable shared mapping of it
    // remains (a helper that did not let go of its own).
    bool seal();

    // A range of a file mapped into this process; unmapped when it goes.
    class View {
    public:
        View() = default;
        View(View&& other) noexcept;
        View& operator=(View&& other) noexcept;
        View(const View&) = delete;
        View& operator=(const View&) = delete;
        ~View();

        bool valid() const { return address != nullptr; }
        unsigned char* data() const { return static_cast<unsigned char*>(address); }
        std::size_t size() const { return length; }

    private:
        friend class MemoryFile;
        void* address = nullptr;
        std::size_t length = 0;
    };
    // Maps size bytes of the file open as descriptor from offset (a multiple of pageSize()) for
    // reading; an invalid View when the range lies outside the file or the system refuses.
    static View map(int descriptor, std::int64_t offset, std::size_t size);

    // Of a file open as descriptor: its size (-1 when unknown), a new size, bytes read or written
    // at an offset. False when the system refuses or (reading) the file ends before.
    static std::int64_t sizeOf(int descriptor);
    static bool resize(int descriptor, std::int64_t size);
    static bool readAt(int descriptor, std::int64_t offset, void* data, std::size_t size);
    static bool writeAt(int descriptor, std::int64_t offset, const void* data, std::size_t size);

    // The unit of offsets that map() takes.
    static std::int64_t pageSize();

private:
    int fd = -1;
    std::string failure;
};

}  // namespace Worker
}  // namespace Platform
