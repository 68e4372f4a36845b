/*
 * Passes the work on to the static functions of PictureDecoder. The calls are virtual, so an
 * object from here() uses the decoders of the binary that made it, even when another one calls it.
 */
#include "viewer/PictureDecoding.h"

namespace Lectorn {

std::vector<PictureDecoding::Result> PictureDecoding::decode_all(const std::vector<Job>& jobs,
                                                                 TORVEX::SignPad::PictureBudget* budget)
{
    return TORVEX::SignPad::PictureDecoder::decode_all(jobs, budget);
}

void PictureDecoding::holdDecoders()
{
    TORVEX::SignPad::PictureDecoder::hold_decoders();
}

void PictureDecoding::releaseDecoders()
{
    TORVEX::SignPad::PictureDecoder::release_decoders();
}

PictureDecoding& PictureDecoding::here()
{
    static PictureDecoding decoding;
    return decoding;
}

}  // namespace Lectorn
