#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Files that are either complete or not there: what is written goes into a new file beside
// the final name, which takes that name only once every byte is written and on disk. An
// earlier file of the name stays whole until then, also when the program is killed, the
// disk fills up or a write fails half-way.
namespace Platform {
namespace Files {

// Who may read the file once it is in place.
enum class Access {
    // A document for the user: a new file gets the mode any new file of the folder gets from
    // this process (0666 less the umask, or what the folder's default ACL gives), a replaced
    // file's permission bits go over to its successor (not its set-user-id, set-group-id or
    // sticky bit). A symbolic link at the name is followed: the file it leads to is replaced
    // and the link stays.
    Shared,
    // A secret (a private key): mode 0600 whatever was there before, and a symbolic link at
    // the name is refused, so a planted link cannot send the secret elsewhere.
    Private,
};

// Whether a committed file must survive a crash of the system.
enum class Durability {
    // Synced, and its folder synced after the rename.
    Synced,
    // Complete before it has its name, but not synced: a file that lives only while the program
    // works on one task, which no crash needs back.
    ForTheTask,
};

// One file being written. The bytes go to a hidden file of mode 0600 in the final name's
// folder (".<name>.XXXXXX"); commit() gives it its mode (see Access), syncs it, renames it
// over the final name and syncs the folder. Destroyed without a successful commit, it
// removes what it wrote. Move-only: it owns the open descriptor.
class AtomicFile {
public:
    // Creates the file beside path; isOpen() tells whether that worked.
    explicit AtomicFile(const std::string& path, Access access = Access::Shared,
                        Durability durability = Durability::Synced);
    ~AtomicFile();
    AtomicFile(AtomicFile&& other) noexcept;
    AtomicFile& operator=(AtomicFile&& other) noexcept;
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    bool isOpen() const { return descriptor >= 0; }

    // Appends all size bytes; false when any of them could not be written (the file is then
    // never committed).
    bool write(const void* data, std::size_t size);
    // Appends size bytes of the file open as source from offset, copied by the kernel; false as
    // write() is.
    bool copyFrom(int source, std::int64_t offset, std::size_t size);

    // Puts the written file in place; false when a write failed or the file could not be
    // given its mode, synced or renamed (the final name then untouched), and false too when
    // the folder could not be synced after the rename: the name then holds the new file, but
    // a system crash may still take it back.
    bool commit();

    // Puts two written files in place as a pair: both are given their modes and synced before
    // either is renamed, and when the second cannot take its name the first gets its earlier
    // file back (or none, where there was none). False, with the reason in the errorText() of
    // the file that failed, when either could not be put in place or a folder not synced.
    static bool commitTogether(AtomicFile& first, AtomicFile& second);

    // The system's text for the first failure, with what failed; empty while none did.
    const std::string& errorText() const { return error; }

private:
    bool fail(const char* what);
    void discard();
    // Mode, sync and close: complete and on disk beside the final name.
    bool prepare();
    // The rename over the final name (the folder not synced yet).
    bool takeName();

    std::string finalPath;
    std::string temporaryPath;
    int descriptor = -1;
    Access access = Access::Shared;
    Durability durability = Durability::Synced;
    // The permission bits the system gave the file when it was created for Shared access.
    unsigned newFileMode = 0600;
    // Given its mode, synced and closed; only the rename is left.
    bool prepared = false;
    std::string error;
};

// Writes size bytes to path through an AtomicFile; false with the reason in *reason.
bool writeWholeFile(const std::string& path, const void* data, std::size_t size, std::string* reason = nullptr,
                    Access access = Access::Shared);

// Copies source to destination through an AtomicFile; false with the reason in *reason
// (also when source cannot be read).
bool copyWholeFile(const std::string& source, const std::string& destination, std::string* reason = nullptr);

// Writes size bytes to a file that lives only while the program works on one task (a request's
// picture handed to the pad by its name) through an AtomicFile of Private access, not synced
// (Durability::ForTheTask); a symbolic link at path is replaced rather than refused or written
// through. False with the reason in *reason.
bool writeScratchFile(const std::string& path, const void* data, std::size_t size, std::string* reason = nullptr);
// The same for content that lies in pieces, written one after the other: bytes in memory, or
// (source not -1) bytes of an open file from offset.
struct FilePiece {
    const void* data;
    std::size_t size;
    int source = -1;
    std::int64_t offset = 0;
};
bool writeScratchFile(const std::string& path, const std::vector<FilePiece>& pieces, std::string* reason = nullptr);

// Writes what the kernel holds of an open file to disk (fsync); false when that fails.
bool syncToDisk(int descriptor);

}  // namespace Files
}  // namespace Platform
