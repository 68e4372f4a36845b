#pragma once

#include <podofo/podofo.h>

#include <cstdarg>
#include <string>

// Where PoDoFo writes an incremental update: positions count from the start of the document,
// which is documentLength bytes long, so the offsets in the update are those of the whole file,
// but only the update's own bytes are kept. The document itself is neither copied nor held in
// memory; the caller puts the two together.
namespace PDF {

class UpdateDevice : public PoDoFo::PdfOutputDevice {
public:
    explicit UpdateDevice(std::size_t documentLength);

    // The update: the bytes from documentLength to the end.
    std::string& update() { return update_; }
    std::size_t documentLength() const { return start_; }

    std::size_t GetLength() const override;
    void Print(const char* format, ...) override;
    void PrintV(const char* format, long bytes, va_list arguments) override;
    void Write(const char* buffer, std::size_t length) override;
    // The document's own bytes cannot be read or written here: a PoDoFo error.
    std::size_t Read(char* buffer, std::size_t length) override;
    void Seek(std::size_t offset) override;
    std::size_t Tell() const override;
    void Flush() override;

private:
    std::size_t start_;
    std::size_t position_;
    std::string update_;
};

}  // namespace PDF
