/*
 * Translates between pen samples or bitmaps and the bytes a pad exchanges. A raw report enters
 * handleReport(), which checks its length against its id, has an encrypted block decrypted, reads
 * the big-endian fields and passes the result to the matching onReport() overload. In the other
 * direction encodePenData() packs a sample and flatten() packs a bitmap. imageDepth() lists the
 * known image modes, and imageSize() and flatten() rely on it.
 */
#include "platform/stukit/ProtocolHelper.h"

#include <stdexcept>

namespace WacomGSS {
namespace STU {

namespace {

std::uint16_t word(const std::uint8_t* in)
{
    return static_cast<std::uint16_t>((in[0] << 8) | in[1]);
}

// The casts come before the shifts because a byte is promoted to int, and 0x80 << 24 would not fit
// in it.
std::uint32_t dword(const std::uint8_t* in)
{
    return (static_cast<std::uint32_t>(in[0]) << 24) | (static_cast<std::uint32_t>(in[1]) << 16) |
           (static_cast<std::uint32_t>(in[2]) << 8) | in[3];
}

}  // namespace

// Bit 0x10 does not change the depth, so 0x12 counts like 0x02; the pad takes such modes only on a
// model with bulk transfer. An unknown mode, 0x11 for instance, gives 0, which callers treat as a
// refusal.
int imageDepth(std::uint8_t mode)
{
    switch (mode) {
        case 0x00:
        case 0x01:
        case 0x10:
            return 1;
        case 0x02:
        case 0x12:
            return 16;
        case 0x04:
        case 0x14:
            return 24;
        default:
            return 0;
    }
}

std::size_t imageSize(std::uint8_t mode, unsigned width, unsigned height)
{
    const std::size_t pixels = static_cast<std::size_t>(width) * height;
    switch (imageDepth(mode)) {
        case 1:
            // One-bit pixels run on from row to row without padding: 320 x 200 gives 64000 pixels
            // and 8000 bytes, and an incomplete last byte counts whole.
            return (pixels + 7) / 8;
        case 16:
            return pixels * 2;
        case 24:
            return pixels * 3;
        default:
            return 0;
    }
}

namespace ProtocolHelper {

// Pressure is cut to 12 bits. A touching pen in range at pressure 1023 (0x3FF) starts with 0x80 |
// 0x10 | 0x03 = 0x93, then 0xFF.
void encodePenData(const PenData& pen, std::uint8_t out[6])
{
    out[0] = static_cast<std::uint8_t>((pen.rdy ? 0x80 : 0) | (pen.sw ? 0x10 : 0) | ((pen.pressure >> 8) & 0x0f));
    out[1] = static_cast<std::uint8_t>(pen.pressure & 0xff);
    out[2] = static_cast<std::uint8_t>(pen.x >> 8);
    out[3] = static_cast<std::uint8_t>(pen.x & 0xff);
    out[4] = static_cast<std::uint8_t>(pen.y >> 8);
    out[5] = static_cast<std::uint8_t>(pen.y & 0xff);
}

PenData decodePenData(const std::uint8_t in[6])
{
    PenData pen;
    pen.rdy = (in[0] & 0x80) ? 1 : 0;
    pen.sw = (in[0] & 0x10) ? 1 : 0;
    pen.pressure = static_cast<std::uint16_t>(((in[0] & 0x0f) << 8) | in[1]);
    pen.x = word(in + 2);
    pen.y = word(in + 4);
    return pen;
}

ReportHandler::~ReportHandler() = default;

bool ReportHandler::handleReport(const Report& report)
{
    if (report.empty())
        return false;
    const std::uint8_t* in = report.data() + 1;
    // The length includes the id byte: 7 is the id and six pen bytes, 21 the id, a 16-byte block
    // and four option bytes.
    const std::size_t length = report.size();
    switch (report[0]) {
        case ReportId_PenData:
            if (length != 7)
                return false;
            onReport(decodePenData(in));
            return true;
        case ReportId_PenDataOption: {
            if (length != 9)
                return false;
            PenDataOption pen;
            static_cast<PenData&>(pen) = decodePenData(in);
            pen.option = word(in + 6);
            onReport(pen);
            return true;
        }
        case ReportId_PenDataTimeCountSequence: {
            if (length != 11)
                return false;
            PenDataTimeCountSequence pen;
            static_cast<PenData&>(pen) = decodePenData(in);
            pen.timeCount = word(in + 6);
            pen.sequence = word(in + 8);
            onReport(pen);
            return true;
        }
        case ReportId_PenDataEncrypted:
        case ReportId_PenDataEncryptedOption: {
            const bool withOptions = report[0] == ReportId_PenDataEncryptedOption;
            if (length != (withOptions ? 21u : 17u))
                return false;
            // Decrypted in a copy, as the report is const. The plain block holds the session id in
            // bytes 0 to 3 and the samples from 4 and 10; the options follow the block
            // unencrypted.
            std::uint8_t block[16];
            std::copy(in, in + 16, block);
            decrypt(block);
            PenDataEncryptedOption pen;
            pen.sessionId = dword(block);
            pen.penData[0] = decodePenData(block + 4);
            pen.penData[1] = decodePenData(block + 10);
            if (withOptions) {
                pen.option[0] = word(in + 16);
                pen.option[1] = word(in + 18);
                onReport(pen);
            } else {
                // The cast selects the overload without options, as the object is of the larger
                // type in both cases.
                onReport(static_cast<const PenDataEncrypted&>(pen));
            }
            return true;
        }
        case ReportId_PenDataTimeCountSequenceEncrypted: {
            if (length != 17)
                return false;
            std::uint8_t block[16];
            std::copy(in, in + 16, block);
            decrypt(block);
            // The sample comes first here and the session id at byte 10; bytes 14 and 15 are
            // ignored.
            PenDataTimeCountSequenceEncrypted pen;
            static_cast<PenData&>(pen) = decodePenData(block);
            pen.timeCount = word(block + 6);
            pen.sequence = word(block + 8);
            pen.sessionId = dword(block + 10);
            onReport(pen);
            return true;
        }
        default:
            return false;
    }
}

std::vector<std::uint8_t> flatten(const QImage& bitmap, unsigned width, unsigned height, EncodingMode mode)
{
    const auto code = static_cast<std::uint8_t>(mode);
    const int depth = imageDepth(code);
    if (depth == 0)
        throw std::invalid_argument("unknown encoding mode " + std::to_string(code));
    if (bitmap.isNull() || bitmap.width() != static_cast<int>(width) || bitmap.height() != static_cast<int>(height))
        throw std::invalid_argument("the bitmap is not of the screen's size");
    // A fixed 32-bit format lets the scan lines be read as QRgb, whatever format the caller's
    // bitmap has.
    const QImage rgb = bitmap.convertToFormat(QImage::Format_RGB32);
    std::vector<std::uint8_t> out(imageSize(code, width, height), 0);
    std::size_t index = 0;
    for (unsigned y = 0; y < height; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(static_cast<int>(y)));
        for (unsigned x = 0; x < width; ++x, ++index) {
            const QRgb pixel = line[x];
            if (depth == 1) {
                // Dark pixels set a bit, highest bit first: pixel 10 goes to byte 1 as 0x80 >> 2 =
                // 0x20.
                if (qGray(pixel) < 128)
                    out[index / 8] |= static_cast<std::uint8_t>(0x80 >> (index % 8));
            } else if (depth == 16) {
                // Keeps 5, 6 and 5 bits: pure red becomes 31 << 11 = 0xF800, stored as 0xF8, 0x00.
                const unsigned value = ((qRed(pixel) >> 3) << 11) | ((qGreen(pixel) >> 2) << 5) | (qBlue(pixel) >> 3);
                out[index * 2] = static_cast<std::uint8_t>(value >> 8);
                out[index * 2 + 1] = static_cast<std::uint8_t>(value & 0xff);
            } else {
                out[index * 3] = static_cast<std::uint8_t>(qRed(pixel));
                out[index * 3 + 1] = static_cast<std::uint8_t>(qGreen(pixel));
                out[index * 3 + 2] = static_cast<std::uint8_t>(qBlue(pixel));
            }
        }
    }
    return out;
}

std::uint8_t simulateEncodingFlag(std::uint16_t productId, std::uint8_t encodingFlag)
{
    // Bit 0x01 alone does not settle the flag, so 0x01 on product 0xA8 still gives 15.
    if (encodingFlag & 0x0e)
        return encodingFlag;
    switch (productId) {
        case 0xa3:
            return 6;
        case 0xa5:
        case 0xa8:
            return 15;
        default:
            return 2;
    }
}

}  // namespace ProtocolHelper
}  // namespace STU
}  // namespace WacomGSS
