// A memory file whose answer is used where it lies: once sealed nothing changes it, no writable
// mapping of a helper that kept one lets it be sealed, and what is mapped is what was written.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <string>

#include "platform/worker/MemoryFile.h"

using Platform::Worker::MemoryFile;

TEST(MemoryFile, ASealedFileStaysAsWrittenAndIsReadWhereItLies)
{
    const std::int64_t page = MemoryFile::pageSize();
    MemoryFile file(MemoryFile::Sealing::allowed);
    ASSERT_TRUE(file.isOpen()) << file.error();
    const std::string request(std::size_t(page) + 10, 'r');
    ASSERT_TRUE(file.append(request.data(), request.size()));
    const std::string answer = "pixels where they lie";
    ASSERT_TRUE(MemoryFile::resize(file.descriptor(), 2 * page + std::int64_t(answer.size())));
    ASSERT_TRUE(MemoryFile::writeAt(file.descriptor(), 2 * page, answer.data(), answer.size()));

    // The request is given back: it reads as zeros.
    ASSERT_TRUE(file.release(0, 2 * page));
    char first = 'x';
    ASSERT_TRUE(MemoryFile::readAt(file.descriptor(), 0, &first, 1));
    EXPECT_EQ(first, '\0');

    // A writable shared mapping, as a helper could keep one, stops the seal until it goes.
    void* kept = ::mmap(nullptr, std::size_t(page), PROT_READ | PROT_WRITE, MAP_SHARED, file.descriptor(), 0);
    ASSERT_NE(kept, MAP_FAILED);
    EXPECT_FALSE(file.seal());
    ::munmap(kept, std::size_t(page));
    ASSERT_TRUE(file.seal());

    EXPECT_FALSE(MemoryFile::writeAt(file.descriptor(), 2 * page, "changed", 7));
    EXPECT_FALSE(MemoryFile::resize(file.descriptor(), page));
    EXPECT_EQ(MemoryFile::sizeOf(file.descriptor()), 2 * page + std::int64_t(answer.size()));
    const MemoryFile::View view = MemoryFile::map(file.descriptor(), 2 * page, answer.size());
    ASSERT_TRUE(view.valid());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(view.data()), view.size()), answer);
    // Past the end, or not at a page, nothing is mapped.
    EXPECT_FALSE(MemoryFile::map(file.descriptor(), 2 * page, answer.size() + 1).valid());
    EXPECT_FALSE(MemoryFile::map(file.descriptor(), 1, 4).valid());

    MemoryFile plain;
    ASSERT_TRUE(plain.isOpen());
    EXPECT_FALSE(plain.seal()) << "a file not made sealable";
}
