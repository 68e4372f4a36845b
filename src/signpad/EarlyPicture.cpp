#include "signpad/EarlyPicture.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include "signpad/Base64Text.h"
#include "signpad/PictureBudget.h"

namespace TORVEX {
namespace SignPad {

namespace {

// The text decoded at a time, at most: its bytes stay in the cache on their way to the file.
constexpr std::size_t pieceCharacters = 64 * 1024;
constexpr std::size_t groupCharacters = 4;
constexpr std::size_t mostPadding = 2;

}  // namespace

EarlyPicture::EarlyPicture(PictureBudget& budget, std::int64_t text_offset)
    : offset(text_offset), memory(Platform::Worker::MemoryFile::Sealing::allowed)
{
    if (!memory.isOpen() || !PictureDecoder::take_arriving_slot()) {
        state = State::abandoned;
        return;
    }
    try {
        decoding = std::thread([this, &budget] {
            outcome = PictureDecoder::decode_arriving(*this, budget, again);
            PictureDecoder::give_arriving_slot();
        });
    } catch (const std::system_error&) {
        // No thread for it: decoded once its request is read.
        PictureDecoder::give_arriving_slot();
        state = State::abandoned;
    }
}

EarlyPicture::~EarlyPicture()
{
    abandon();
    if (decoding.joinable())
        decoding.join();
    // The encoded bytes go now, whatever holds on to the decoded pixels after them.
    memory.release(0, handed);
}

bool EarlyPicture::hand(const char* data, std::size_t count)
{
    if (count == 0)
        return true;
    // The decoder reads only what it was told is in, so the file grows outside the lock.
    if (handed + std::int64_t(count) > PictureDecoder::largest_encoded || !memory.append(data, count))
        return false;
    const std::size_t page = std::size_t(Platform::Worker::MemoryFile::pageSize());
    if (first.size() < page)
        first.append(data, std::min(count, page - first.size()));
    handed += std::int64_t(count);
    {
        std::lock_guard<std::mutex> guard(lock);
        written = handed;
    }
    changed.notify_all();
    return true;
}

bool EarlyPicture::decodeGroups(const char* text, std::size_t count)
{
    std::vector<char> out(base64_decoded_bound(std::min(count, pieceCharacters)));
    while (count >= groupCharacters) {
        const std::size_t characters = std::min(count, pieceCharacters);
        std::size_t consumed = 0;
        const std::size_t got = base64_decode_groups(text, characters, out.data(), consumed);
        if (!hand(out.data(), got))
            return false;
        text += consumed;
        count -= consumed;
        if (consumed < characters / groupCharacters * groupCharacters)
            break;
    }
    // The rest: fewer than a group, or a group with a character outside the alphabet, which may
    // only be the padding at the text's end.
    tail.assign(text, count);
    return tail.size() <= groupCharacters + mostPadding;
}

void EarlyPicture::add_text(const char* text, std::size_t count)
{
    {
        std::lock_guard<std::mutex> guard(lock);
        if (state != State::arriving)
            return;
    }
    bool fine = true;
    if (!tail.empty()) {
        // A group begun in the last piece is completed first.
        while (tail.size() < groupCharacters && count > 0) {
            tail += *text++;
            --count;
        }
        if (tail.size() < groupCharacters)
            return;
        char group[3];
        std::size_t consumed = 0;
        const std::size_t got = base64_decode_groups(tail.data(), groupCharacters, group, consumed);
        if (consumed == groupCharacters) {
            fine = hand(group, got);
            tail.clear();
        } else {
            // Padding, unless more follows.
            tail.append(text, count);
            fine = tail.size() <= groupCharacters + mostPadding;
            count = 0;
        }
    }
    if (fine && count > 0)
        fine = decodeGroups(text, count);
    if (!fine)
        abandon();
}

void EarlyPicture::end_text(std::int64_t text_size)
{
    {
        std::lock_guard<std::mutex> guard(lock);
        if (state != State::arriving)
            return;
        size = text_size;
    }
    // The last characters: letters of the alphabet, then at most two "=", decoded as the whole
    // text would be.
    std::size_t letters = 0;
    while (letters < tail.size() && base64_in_alphabet(tail[letters]))
        ++letters;
    std::size_t padding = 0;
    while (letters + padding < tail.size() && tail[letters + padding] == '=')
        ++padding;
    char last[base64_decoded_bound(groupCharacters + mostPadding)];
    if (letters + padding != tail.size() || padding > mostPadding || letters >= groupCharacters ||
        !hand(last, base64_decode_into(tail.data(), tail.size(), last))) {
        abandon();
        return;
    }
    tail.clear();
    end(State::complete);
}

void EarlyPicture::end(State ending)
{
    {
        std::lock_guard<std::mutex> guard(lock);
        if (state != State::arriving)
            return;
        state = ending;
    }
    changed.notify_all();
}

void EarlyPicture::abandon()
{
    end(State::abandoned);
}

std::int64_t EarlyPicture::text_size() const
{
    std::lock_guard<std::mutex> guard(lock);
    return state == State::complete ? size : -1;
}

bool EarlyPicture::decoded() const
{
    std::lock_guard<std::mutex> guard(lock);
    return state == State::complete;
}

EarlyPicture::Encoded EarlyPicture::encoded() const
{
    Encoded bytes;
    if (!decoded())
        return bytes;
    bytes.first = QByteArray(first.data(), int(first.size()));
    if (handed > std::int64_t(first.size())) {
        bytes.file = memory.descriptor();
        bytes.file_offset = std::int64_t(first.size());
        bytes.file_size = std::size_t(handed) - first.size();
    }
    return bytes;
}

QByteArray EarlyPicture::encoded_bytes() const
{
    const Encoded pieces = encoded();
    QByteArray bytes = pieces.first;
    if (pieces.file >= 0) {
        const int from = bytes.size();
        bytes.resize(from + int(pieces.file_size));
        if (!Platform::Worker::MemoryFile::readAt(pieces.file, pieces.file_offset, bytes.data() + from,
                                                  pieces.file_size))
            return QByteArray();
    }
    return bytes;
}

PictureDecoder::Result EarlyPicture::result()
{
    if (decoding.joinable())
        decoding.join();
    return outcome;
}

std::int64_t EarlyPicture::wait_for(std::int64_t wanted, bool& complete)
{
    std::unique_lock<std::mutex> guard(lock);
    changed.wait(guard, [&] { return state != State::arriving || written >= wanted; });
    complete = state != State::arriving;
    return written;
}

}  // namespace SignPad
}  // namespace TORVEX
