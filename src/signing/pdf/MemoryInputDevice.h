#pragma once

#include <podofo/podofo.h>

#include <cstddef>

namespace PDF {

// A PDF parser's input over bytes already in memory, borrowed, not copied: the document is read
// once, then parsed, its revisions found and its signed ranges digested from the same bytes.
// The tokenizer reads a character at a time and seeks back and forth; over memory each of those
// is a bounds check, where a file costs a buffered read or a system call. The bytes must
// outlive every document loaded from this device.
class MemoryInputDevice : public PoDoFo::PdfInputDevice {
public:
    MemoryInputDevice(const char* data, std::size_t size);

    void Close() override {}
    std::streamoff Tell() const override;
    int GetChar() const override;
    int Look() const override;
    void Seek(std::streamoff offset, std::ios_base::seekdir direction = std::ios_base::beg) override;
    std::streamoff Read(char* buffer, std::streamsize length) override;
    bool Eof() const override;
    bool Bad() const override;
    void Clear(std::ios_base::iostate state = std::ios_base::goodbit) const override;

private:
    const char* m_data;
    std::size_t m_size;
    // Mutable like the stream state of the devices the parser is written against: reading a
    // character is a const operation there.
    mutable std::size_t m_position = 0;
    mutable bool m_eof = false;
};

}  // namespace PDF
