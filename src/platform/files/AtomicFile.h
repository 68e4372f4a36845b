#pragma once

#include <cstddef>
#include <string>

// Files that are either complete or not there: what is written goes into a new file beside
// the final name, which takes that name only once every byte is written and on disk. An
// earlier file of the name stays whole until then, also when the program is killed, the
// disk fills up or a write fails half-way.
namespace Platform {
namespace Files {

// One file being written. The bytes go to a hidden file of mode 0600 in the final name's
// folder (".<name>.XXXXXX"); commit() syncs it, gives it the mode of the file it replaces
// (0600 for a new name) and renames it over the final name. A final name that is a symbolic
// link is replaced where the link points, so the link stays. Destroyed without a successful
// commit, it removes what it wrote. Move-only: it owns the open descriptor.
class AtomicFile {
public:
    // Creates the file beside path; isOpen() tells whether that worked.
    explicit AtomicFile(const std::string& path);
    ~AtomicFile();
    AtomicFile(AtomicFile&& other) noexcept;
    AtomicFile& operator=(AtomicFile&& other) noexcept;
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    bool isOpen() const { return descriptor >= 0; }

    // Appends all size bytes; false when any of them could not be written (the file is then
    // never committed).
    bool write(const void* data, std::size_t size);

    // Puts the written file in place; false (the final name untouched) when a write failed or
    // the file could not be synced or renamed.
    bool commit();

    // The system's text for the first failure, with what failed; empty while none did.
    const std::string& errorText() const { return error; }

private:
    bool fail(const char* what);
    void discard();

    std::string finalPath;
    std::string temporaryPath;
    int descriptor = -1;
    std::string error;
};

// Writes size bytes to path through an AtomicFile; false with the reason in *reason.
bool writeWholeFile(const std::string& path, const void* data, std::size_t size, std::string* reason = nullptr);

// Copies source to destination through an AtomicFile; false with the reason in *reason
// (also when source cannot be read).
bool copyWholeFile(const std::string& source, const std::string& destination, std::string* reason = nullptr);

// Writes what the kernel holds of an open file to disk (fsync); false when that fails.
bool syncToDisk(int descriptor);

}  // namespace Files
}  // namespace Platform
