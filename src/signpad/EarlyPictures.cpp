/*
 * Finds long strings in a growing request body and feeds those that begin like a PNG to a decoder
 * while the rest is still coming. body_grew runs scan, which resumes at the offset where it last
 * stopped; start_if_picture opens a picture, later passes add to it, and the closing quote
 * completes it. The list keeps a picture until take matches its text. A mutex guards changes to
 * the list but not the scan's own state, so body_grew and stop must not overlap.
 */
#include "signpad/EarlyPictures.h"

#include <algorithm>
#include <cstring>

#include "signpad/Base64Text.h"
#include "signpad/EarlyPicture.h"
#include "signpad/PictureDecoder.h"

namespace TORVEX {
namespace SignPad {

namespace {

const unsigned char pngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
// Characters of Base64 that hold the signature's eight bytes.
constexpr std::size_t signatureCharacters = 12;
struct InScope {
    EarlyPictures* pictures = nullptr;
    const QByteArray* body = nullptr;
};
thread_local InScope inScope;

}  // namespace

EarlyPictures::EarlyPictures() = default;

EarlyPictures::~EarlyPictures()
{
    // All pictures are told to stop before the list is destroyed: a picture's destructor joins its
    // decoder, and this way the decoders wind down together, not one after another.
    drop_current();
    for (const std::shared_ptr<EarlyPicture>& picture : pictures)
        picture->abandon();
}

void EarlyPictures::body_grew(const QByteArray& body, bool complete)
{
    scan(body);
    // A string still open at the end of the body holds no text.
    if (complete)
        drop_current();
}

void EarlyPictures::stop()
{
    stopped = true;
    drop_current();
    std::lock_guard<std::mutex> guard(taking);
    for (const std::shared_ptr<EarlyPicture>& picture : pictures)
        picture->abandon();
}

// Lets go of the scan's reference only. The picture stays in the list, where its text size of -1
// keeps take from matching it, and still counts toward the limit on decoders.
void EarlyPictures::drop_current()
{
    if (current != nullptr)
        current->abandon();
    current.reset();
}

void EarlyPictures::start_if_picture(const char* data)
{
    // Set before the checks, so a string is judged once, whatever the outcome.
    decided = true;
    if (stopped)
        return;
    char first[base64_decoded_bound(signatureCharacters)];
    std::size_t consumed = 0;
    const std::size_t got = base64_decode_groups(data + text_start, signatureCharacters, first, consumed);
    if (got < sizeof pngSignature || std::memcmp(first, pngSignature, sizeof pngSignature) != 0 ||
        int(pictures.size()) >= PictureDecoder::most_decoders())
        return;
    current = std::make_shared<EarlyPicture>(pictures_budget, text_start);
    std::lock_guard<std::mutex> guard(taking);
    pictures.push_back(current);
}

void EarlyPictures::scan(const QByteArray& body)
{
    // Only the ends of strings are looked for here; whether a picture's text is Base64 throughout
    // is for its picture to tell as it decodes it.
    const char* data = body.constData();
    const std::int64_t end = body.size();
    std::int64_t i = scanned;
    while (i < end) {
        if (!in_string) {
            const void* quote = std::memchr(data + i, '"', std::size_t(end - i));
            if (quote == nullptr)
                break;
            i = static_cast<const char*>(quote) - data + 1;
            in_string = true;
            escaped = false;
            decided = false;
            text_start = handed = i;
            continue;
        }
        // The flag outlives the call, so a body that so far ends right after a backslash still has
        // its next character skipped, even a quote.
        if (escaped) {
            escaped = false;
            ++i;
            continue;
        }
        const std::size_t left = std::size_t(end - i);
        const void* quote = std::memchr(data + i, '"', left);
        const std::size_t upTo = quote != nullptr ? std::size_t(static_cast<const char*>(quote) - (data + i)) : left;
        const void* backslash = std::memchr(data + i, '\\', upTo);
        const std::int64_t stop =
            backslash != nullptr ? static_cast<const char*>(backslash) - data : i + std::int64_t(upTo);
        if (!decided && stop - text_start >= shortest_text)
            start_if_picture(data);
        // With text_start 100 and a body of 70000 bytes so far, 69900 characters go out at once;
        // when it reaches 90000, only the new 20000 follow.
        if (current != nullptr) {
            current->add_text(data + handed, std::size_t(stop - handed));
            handed = stop;
        }
        i = stop;
        if (i >= end)
            break;
        if (data[i] == '\\') {
            // An escape: no picture's text.
            escaped = true;
            decided = true;
            drop_current();
        } else {
            in_string = false;
            if (current != nullptr)
                current->end_text(i - text_start);
            current.reset();
        }
        ++i;
    }
    scanned = end;
}

std::shared_ptr<EarlyPicture> EarlyPictures::take(const char* text, std::size_t size, const QByteArray& body)
{
    std::lock_guard<std::mutex> guard(taking);
    for (auto it = pictures.begin(); it != pictures.end(); ++it) {
        EarlyPicture& picture = **it;
        // An unfinished or abandoned picture reports -1 and never matches. The bounds check must
        // precede the comparison, which reads the body at the picture's offset.
        if (picture.text_size() != std::int64_t(size) || picture.text_offset() + picture.text_size() > body.size())
            continue;
        const char* early = body.constData() + picture.text_offset();
        if (early != text && std::memcmp(early, text, size) != 0)
            continue;
        std::shared_ptr<EarlyPicture> taken = *it;
        pictures.erase(it);
        return taken;
    }
    return nullptr;
}

EarlyPictures::Scope::Scope(EarlyPictures& pictures, const QByteArray& body)
    : previous_pictures(inScope.pictures), previous_body(inScope.body)
{
    // Only pointers are stored, so both objects must outlive the scope. Nested scopes restore the
    // outer pair, provided they end in reverse order on the same thread.
    inScope.pictures = &pictures;
    inScope.body = &body;
}

EarlyPictures::Scope::~Scope()
{
    inScope.pictures = previous_pictures;
    inScope.body = previous_body;
}

std::shared_ptr<EarlyPicture> EarlyPictures::take_in_scope(const char* text, std::size_t size)
{
    if (inScope.pictures == nullptr || inScope.body == nullptr)
        return nullptr;
    return inScope.pictures->take(text, size, *inScope.body);
}

}  // namespace SignPad
}  // namespace TORVEX
