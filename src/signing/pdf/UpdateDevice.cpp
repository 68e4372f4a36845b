/*
 * Collects an incremental update in memory under whole-file offsets. Print formats through PrintV,
 * which passes the text to Write; Write stores at position_ and advances it, and Seek moves it
 * within the update.
 */
#include "signing/pdf/UpdateDevice.h"

#include <cstdio>

namespace PDF {

UpdateDevice::UpdateDevice(std::size_t documentLength) : start_(documentLength), position_(documentLength) {}

std::size_t UpdateDevice::GetLength() const
{
    return start_ + update_.size();
}

void UpdateDevice::Print(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    PrintV(format, 0, arguments);
    va_end(arguments);
}

void UpdateDevice::PrintV(const char* format, long, va_list arguments)
{
    va_list measuring;
    // Formatting uses up an argument list, so the measuring pass gets a copy and the second pass
    // the original.
    va_copy(measuring, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, measuring);
    va_end(measuring);
    if (length < 0)
        PODOFO_RAISE_ERROR(PoDoFo::ePdfError_InvalidDataType);
    std::string text(std::size_t(length) + 1, '\0');
    std::vsnprintf(&text[0], text.size(), format, arguments);
    Write(text.data(), std::size_t(length));
}

void UpdateDevice::Write(const char* buffer, std::size_t length)
{
    // Seek refuses offsets before start_, so this cannot wrap. With start_ 1000 and 50 bytes held,
    // Seek(1010) and a 60-byte write give at 10 and 70 bytes held.
    const std::size_t at = position_ - start_;
    if (at + length > update_.size())
        update_.resize(at + length);
    update_.replace(at, length, buffer, length);
    position_ += length;
}

std::size_t UpdateDevice::Read(char*, std::size_t)
{
    PODOFO_RAISE_ERROR_INFO(PoDoFo::ePdfError_InternalLogic, "an incremental update cannot be read back");
}

void UpdateDevice::Seek(std::size_t offset)
{
    if (offset < start_ || offset > GetLength())
        PODOFO_RAISE_ERROR(PoDoFo::ePdfError_ValueOutOfRange);
    position_ = offset;
}

std::size_t UpdateDevice::Tell() const
{
    return position_;
}

void UpdateDevice::Flush() {}

}  // namespace PDF
