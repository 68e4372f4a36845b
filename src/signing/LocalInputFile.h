#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/files/RegularFile.h"

// A document that a request names by a local path or a "file:" URL, opened once: only a
// regular file is accepted, no larger than the setting signing/maxLocalInputSize where the
// caller holds it whole (or than a bound of the caller's own), and all that
// is read of it comes from the descriptor that passed those checks. A file renamed over the
// path afterwards is never read, and a file that grows after the check is read only as far as
// the size it was accepted with.
class LocalInputFile {
public:
    explicit LocalInputFile(const std::string& input);
    // A file the caller bounds itself: streamed through in pieces (largest 0: no bound on its
    // size), or held under a bound of its own (largest, in bytes).
    LocalInputFile(const std::string& input, std::int64_t largest);

    bool isOpen() const { return file.isOpen() && !refusedFile; }
    // True when the path could be opened and was refused: not a regular file, or too large.
    bool refused() const { return refusedFile; }
    // Why the file is not open: "<path> is not a regular file", "<path> is larger than the
    // limit of N bytes (signing/maxLocalInputSize)" (without the setting's name for a bound of
    // the caller's), or the system's text for a failed open.
    const std::string& errorText() const { return error; }
    // The local path the input names.
    const std::string& path() const { return localPath; }
    // Size in bytes when it was accepted.
    std::int64_t size() const { return file.size(); }

    // Reads the whole file (size() bytes) into data; false with errorText when fewer could be
    // read.
    bool readAll(void* data);
    bool readAll(std::string& out);
    // Reads the next bytes, at most size and never past size(): the count read, 0 at the end,
    // -1 on error.
    std::int64_t read(void* data, std::size_t size);

    // The largest file accepted, in bytes.
    static std::int64_t sizeLimit();

private:
    LocalInputFile(const std::string& input, std::int64_t limit, bool setting);

    std::string localPath;
    Platform::Files::RegularFile file;
    bool refusedFile = false;
    std::string error;
    std::int64_t done = 0;
};
