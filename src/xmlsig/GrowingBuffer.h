#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <utility>

// Bytes being written: a buffer that grows without clearing what it adds, so that text is
// converted straight into it.
class GrowingBuffer {
public:
    // Room for n more bytes at the end, which `commit` then takes up to where they were written.
    char* room(std::size_t n)
    {
        if (capacity - size < n)
            grow(n);
        return data.get() + size;
    }
    void commit(const char* end) { size = static_cast<std::size_t>(end - data.get()); }
    void append(const char* bytes, std::size_t length)
    {
        std::memcpy(room(length), bytes, length);
        size += length;
    }
    const char* bytes() const { return data.get(); }
    std::size_t length() const { return size; }
    void clear() { size = 0; }

private:
    void grow(std::size_t n)
    {
        const std::size_t wanted = std::max({capacity * 2, size + n, std::size_t(4096)});
        std::unique_ptr<char[]> larger(new char[wanted]);
        if (size)
            std::memcpy(larger.get(), data.get(), size);
        data = std::move(larger);
        capacity = wanted;
    }

    std::unique_ptr<char[]> data;
    std::size_t size = 0;
    std::size_t capacity = 0;
};
