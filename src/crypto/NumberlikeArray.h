#pragma once

#include <cstdint>
#include <new>

// Storage shared by the big-number types: an owned array with an exact capacity and a
// length, least significant element first. Capacity grows only to the size asked for
// and never shrinks; there is no spare growth.
template <typename Element>
class NumberlikeArray {
public:
    using Index = std::uint32_t;

    NumberlikeArray() = default;

    explicit NumberlikeArray(Index capacity)
        : cap(capacity), len(0), blk(capacity > 0 ? new Element[capacity] : nullptr)
    {
    }

    NumberlikeArray(const NumberlikeArray& other) : cap(other.len), len(other.len), blk(nullptr)
    {
        if (cap > 0) {
            blk = new Element[cap];
            for (Index i = 0; i < len; i++)
                blk[i] = other.blk[i];
        }
    }

    NumberlikeArray(const Element* elements, Index count) : cap(count), len(count), blk(nullptr)
    {
        if (cap > 0) {
            blk = new Element[cap];
            for (Index i = 0; i < len; i++)
                blk[i] = elements[i];
        }
    }

    ~NumberlikeArray() { delete[] blk; }

    NumberlikeArray& operator=(const NumberlikeArray& other)
    {
        if (this == &other)
            return *this;
        len = other.len;
        allocate(len);
        for (Index i = 0; i < len; i++)
            blk[i] = other.blk[i];
        return *this;
    }

    // Makes room for c elements; the old contents are lost when the array is replaced.
    void allocate(Index c)
    {
        if (c > cap) {
            checkCount(c);
            delete[] blk;
            blk = nullptr;
            cap = c;
            blk = new Element[cap];
        }
    }

    // Makes room for c elements keeping the first len ones.
    void allocateAndCopy(Index c)
    {
        if (c > cap) {
            checkCount(c);
            Element* grown = new Element[c];
            for (Index i = 0; i < len; i++)
                grown[i] = blk[i];
            delete[] blk;
            blk = grown;
            cap = c;
        }
    }

    Index getCapacity() const { return cap; }
    Index getLength() const { return len; }
    bool isEmpty() const { return len == 0; }

    // Same length and same elements.
    bool operator==(const NumberlikeArray& x) const
    {
        if (len != x.len)
            return false;
        for (Index i = 0; i < len; i++)
            if (blk[i] != x.blk[i])
                return false;
        return true;
    }
    bool operator!=(const NumberlikeArray& x) const { return !operator==(x); }

protected:
    Index cap = 0;
    Index len = 0;
    Element* blk = nullptr;

private:
    // 2^30 blocks (2^31 digits) and more are beyond what a 32-bit bit count can address.
    static void checkCount(Index c)
    {
        if (static_cast<std::uint64_t>(c) * sizeof(Element) >= (std::uint64_t(1) << 32))
            throw std::bad_alloc();
    }
};
