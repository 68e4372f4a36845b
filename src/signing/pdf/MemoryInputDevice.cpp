/*
 * Serves bytes in memory to PoDoFo's parser as a seekable input. One position and one end flag are
 * shared by the calls: GetChar and Read advance the position, Look leaves it, and Seek and Clear
 * reset the flag.
 */
#include "signing/pdf/MemoryInputDevice.h"

#include <cstdio>
#include <cstring>

namespace PDF {

MemoryInputDevice::MemoryInputDevice(const char* data, std::size_t size) : m_data(data), m_size(size)
{
    SetSeekable(true);
}

std::streamoff MemoryInputDevice::Tell() const
{
    return std::streamoff(m_position);
}

int MemoryInputDevice::GetChar() const
{
    // At the end the position stays put and only the flag is raised, so repeated calls keep
    // returning EOF.
    if (m_position >= m_size) {
        m_eof = true;
        return EOF;
    }
    return static_cast<unsigned char>(m_data[m_position++]);
}

int MemoryInputDevice::Look() const
{
    // Peeking at the end leaves the flag alone.
    if (m_position >= m_size)
        return EOF;
    return static_cast<unsigned char>(m_data[m_position]);
}

void MemoryInputDevice::Seek(std::streamoff offset, std::ios_base::seekdir direction)
{
    std::streamoff base = 0;
    if (direction == std::ios_base::cur)
        base = std::streamoff(m_position);
    else if (direction == std::ios_base::end)
        base = std::streamoff(m_size);
    const std::streamoff target = base + offset;
    // Past the end is allowed, as in a file: reads there find the end of the input.
    if (target < 0)
        PODOFO_RAISE_ERROR_INFO(PoDoFo::ePdfError_ValueOutOfRange, "Seek before the start of the document");
    m_position = std::size_t(target);
    m_eof = false;
}

std::streamoff MemoryInputDevice::Read(char* buffer, std::streamsize length)
{
    if (length <= 0)
        return 0;
    // Seek may have gone past the end, where the unsigned subtraction would wrap; 0 is left there.
    const std::size_t left = m_position < m_size ? m_size - m_position : 0;
    const std::size_t count = std::size_t(length) < left ? std::size_t(length) : left;
    std::memcpy(buffer, m_data + m_position, count);
    m_position += count;
    if (count < std::size_t(length))
        m_eof = true;
    return std::streamoff(count);
}

bool MemoryInputDevice::Eof() const
{
    return m_eof;
}

bool MemoryInputDevice::Bad() const
{
    return false;
}

void MemoryInputDevice::Clear(std::ios_base::iostate state) const
{
    // The default goodbit clears the flag; the position is kept.
    m_eof = (state & std::ios_base::eofbit) != 0;
}

}  // namespace PDF
