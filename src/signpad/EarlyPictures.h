#pragma once

#include <QByteArray>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "signpad/PictureBudget.h"

namespace TORVEX {
namespace SignPad {

class EarlyPicture;

// The PNG pictures of a request body in JSON, decoded while the body still arrives. The body is
// read as it grows (body_grew); a string of at least `shortest_text` characters whose first ones
// are the Base64 text of a PNG signature is decoded as it comes (EarlyPicture), as long as it
// stays Base64 text without line breaks or escapes. When the request is read, the reader of a
// picture's text takes the picture decoded for that very text (take); a string that turns out to
// be something else (a line break in it, no picture after all, a text nobody takes) only costs
// its decoder's time, within the request's budget, which this holds: the request's pictures are
// decoded under it too.
class EarlyPictures {
public:
    // The least length of a text decoded early.
    static constexpr std::int64_t shortest_text = 64 * 1024;

    EarlyPictures();
    ~EarlyPictures();
    EarlyPictures(const EarlyPictures&) = delete;
    EarlyPictures& operator=(const EarlyPictures&) = delete;

    // The body as far as it came; it only grows, and once whole, complete is set.
    void body_grew(const QByteArray& body, bool complete);

    PictureBudget& budget() { return pictures_budget; }

    // Decodes no more of the body: the pictures under way are abandoned (their decoders end as
    // soon as they read past what came), and no new one is started. Waits for none of them.
    void stop();

    // The picture decoded early from a Base64 text equal to the size bytes at text (the text read
    // out of `body`, the whole body, a copy or the body's own bytes); each is taken once. Null when
    // there is none.
    std::shared_ptr<EarlyPicture> take(const char* text, std::size_t size, const QByteArray& body);

    // Puts early pictures and their body in scope on this thread for its lifetime.
    class Scope {
    public:
        Scope(EarlyPictures& pictures, const QByteArray& body);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        EarlyPictures* previous_pictures;
        const QByteArray* previous_body;
    };
    // take() with the pictures and body in scope on this thread; null when none are.
    static std::shared_ptr<EarlyPicture> take_in_scope(const char* text, std::size_t size);

private:
    void scan(const QByteArray& body);
    void start_if_picture(const char* data);
    void drop_current();

    PictureBudget pictures_budget;
    std::mutex taking;
    std::vector<std::shared_ptr<EarlyPicture>> pictures;
    // Where the scan of the body stands.
    std::int64_t scanned = 0;
    bool in_string = false;
    bool escaped = false;
    // The string being read: where its text starts, whether it was decided to hold a picture or
    // not, and how much of it went to its picture.
    std::int64_t text_start = 0;
    bool decided = false;
    std::int64_t handed = 0;
    std::shared_ptr<EarlyPicture> current;
    bool stopped = false;
};

}  // namespace SignPad
}  // namespace TORVEX
