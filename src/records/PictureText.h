#pragma once

#include <QByteArray>
#include <cstddef>
#include <memory>
#include <string>

// The Base64 text of a request's picture: megabytes long. Copies share it, and a text read out of
// a request body shares the body instead of being copied from it: on a machine where memory
// touched for the first time costs several microseconds a page, a copy of such a text costs more
// than decoding its picture. The text never changes once made.
class PictureText {
public:
    PictureText() = default;
    // Implicit: records are filled from ordinary texts as well.
    PictureText(std::string text);  // NOLINT(google-explicit-constructor)
    PictureText(const char* text);  // NOLINT(google-explicit-constructor)
    // Copied, never moved: a text moved from would still point at the bytes it gave away.
    PictureText(const PictureText&) = default;
    PictureText& operator=(const PictureText&) = default;

    // The size bytes at offset of whole, shared with it (whole is not copied; it must own its
    // bytes, not be raw data borrowed from elsewhere). An empty text for a range outside whole.
    static PictureText within(const QByteArray& whole, int offset, int size);

    const char* data() const { return start; }
    std::size_t size() const { return length; }
    bool empty() const { return length == 0; }
    // A copy as an ordinary text.
    std::string str() const { return std::string(start, length); }

    bool operator==(const PictureText& other) const;

private:
    // Either owner holds the bytes; start points into it (or at an empty text).
    std::shared_ptr<const std::string> own;
    QByteArray shared;
    const char* start = "";
    std::size_t length = 0;
};
