#pragma once

#include <QByteArray>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/worker/MemoryFile.h"
#include "signpad/PictureDecoder.h"

namespace TORVEX {
namespace SignPad {

class PictureBudget;

// A PNG picture of a request decoded while the request's body still arrives. The Base64 text that
// holds it is decoded as it is read (add_text) into a file in memory, and a decoder reads the
// bytes from there as they come (PictureDecoder::decode_arriving), so that most of the decoding is
// done by the time the last byte is in. The text must be Base64 as a picture's text is commonly
// sent: the alphabet only, padded at its end at most; any other text gives up the picture, which is
// then decoded as usual once the request is read, as it is when no decoder is free for it
// (PictureDecoder::take_arriving_slot). `text_offset` tells where the text lies in the body.
class EarlyPicture : private PictureDecoder::Arrival {
public:
    EarlyPicture(PictureBudget& budget, std::int64_t text_offset);
    // A picture neither completed nor abandoned is abandoned; waits for its threads.
    ~EarlyPicture() override;
    EarlyPicture(const EarlyPicture&) = delete;
    EarlyPicture& operator=(const EarlyPicture&) = delete;

    // More of the text, decoded at once.
    void add_text(const char* text, std::size_t size);
    // The text ended: it was text_size characters long.
    void end_text(std::int64_t text_size);
    // The text turned out to hold no picture to decode here: the decoder is told that nothing
    // more comes, and whatever it answers is not used.
    void abandon();

    std::int64_t text_offset() const { return offset; }
    std::int64_t text_size() const;
    // Whether the whole text was decoded: true when it was a picture's text throughout.
    bool decoded() const;
    // The picture's bytes (once decoded): the first of them in memory, the rest in `file` from
    // `file_offset`, valid while this lives (the decoder's answer is written over the file's start).
    struct Encoded {
        QByteArray first;
        int file = -1;
        std::int64_t file_offset = 0;
        std::size_t file_size = 0;
    };
    Encoded encoded() const;
    // The same in one piece of memory.
    QByteArray encoded_bytes() const;
    // The decoded picture, waiting for it (once decoded).
    PictureDecoder::Result result();
    // After result(): whether the picture is to be decoded again (PictureDecoder::decode_arriving).
    bool decode_again() const { return again; }

private:
    enum class State { arriving, complete, abandoned };
    Platform::Worker::MemoryFile& file() override { return memory; }
    std::int64_t wait_for(std::int64_t wanted, bool& complete) override;
    void end(State state);
    // Decodes whole groups of the alphabet from text; what follows them goes to `tail`. False when
    // the text holds something no picture's text does, or its bytes cannot be handed on.
    bool decodeGroups(const char* text, std::size_t count);
    bool hand(const char* bytes, std::size_t count);

    const std::int64_t offset;
    Platform::Worker::MemoryFile memory;
    // Characters not decoded yet: fewer than a group, or the text's end with its padding.
    std::string tail;
    std::int64_t handed = 0;  // bytes written to the file, on the reading thread
    std::string first;        // a copy of the first page of them
    mutable std::mutex lock;
    std::condition_variable changed;
    std::int64_t written = 0;  // bytes the decoder may read
    std::int64_t size = 0;
    State state = State::arriving;
    PictureDecoder::Result outcome;
    bool again = false;
    std::thread decoding;
};

}  // namespace SignPad
}  // namespace TORVEX
