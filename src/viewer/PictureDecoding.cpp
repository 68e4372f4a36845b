#include "viewer/PictureDecoding.h"

namespace Lectorn {

std::vector<PictureDecoding::Result> PictureDecoding::decode_all(const std::vector<Job>& jobs,
                                                                 TORVEX::SignPad::PictureBudget* budget)
{
    return TORVEX::SignPad::PictureDecoder::decode_all(jobs, budget);
}

PictureDecoding& PictureDecoding::here()
{
    static PictureDecoding decoding;
    return decoding;
}

}  // namespace Lectorn
