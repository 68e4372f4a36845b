#pragma once

#include <vector>

#include "signpad/PictureDecoder.h"

namespace Lectorn {

// How the viewer decodes its pictures. libLectorn.so carries its own copy of the picture decoder,
// with decoders and budgets of its own; the program that loads it hands it this object of its own
// copy (ILectornInterface::UsePictureDecoding), so that the viewer's pictures are decoded by the
// program's decoders and count against the budget of the program's request. A budget passed here
// is one of the side that made this object: the viewer only hands it back. Outside a program (its
// own tests), the viewer uses the object of its own copy.
class PictureDecoding {
public:
    using Job = TORVEX::SignPad::PictureDecoder::Job;
    using Result = TORVEX::SignPad::PictureDecoder::Result;

    virtual ~PictureDecoding() = default;

    // The pictures of jobs, as PictureDecoder::decode_all decodes them under budget (null: the
    // limits of each picture alone), by the decoders of this object's side.
    virtual std::vector<Result> decode_all(const std::vector<Job>& jobs, TORVEX::SignPad::PictureBudget* budget);
    Result decode(const Job& job, TORVEX::SignPad::PictureBudget* budget) { return decode_all({job}, budget).front(); }
    // PictureDecoder::hold_decoders and release_decoders of this object's side.
    virtual void holdDecoders();
    virtual void releaseDecoders();

    // Holds this object's decoders for its lifetime.
    class Hold {
    public:
        explicit Hold(PictureDecoding& decoding) : decoding(decoding) { decoding.holdDecoders(); }
        ~Hold() { decoding.releaseDecoders(); }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        PictureDecoding& decoding;
    };

    // The object of this copy of the decoder.
    static PictureDecoding& here();
};

}  // namespace Lectorn
