#pragma once

#include <QImage>
#include <cstdint>
#include <vector>

#include "platform/stukit/Interface.h"
#include "platform/stukit/Tablet.h"

namespace WacomGSS {
namespace STU {
namespace ProtocolHelper {

// Report ids of the pen reports.
enum PenReportId : std::uint8_t {
    ReportId_PenData = 0x10,
    ReportId_PenDataOption = 0x11,
    ReportId_PenDataTimeCountSequence = 0x12,
    ReportId_PenDataEncrypted = 0x13,
    ReportId_PenDataEncryptedOption = 0x14,
    ReportId_PenDataTimeCountSequenceEncrypted = 0x15,
};

// One pen sample in tablet units. On the wire six bytes: bit 7 of the first byte rdy, bit 4
// sw, its low four bits and the second byte the 12-bit pressure, then x and y big-endian.
struct PenData {
    std::uint8_t rdy = 0;  // the pen is in range
    std::uint8_t sw = 0;   // the pen touches with at least the pad's own threshold
    std::uint16_t pressure = 0;
    std::uint16_t x = 0;
    std::uint16_t y = 0;
};

struct PenDataOption : PenData {
    std::uint16_t option = 0;
};

struct PenDataTimeCountSequence : PenData {
    std::uint16_t timeCount = 0;  // milliseconds, wrapping
    std::uint16_t sequence = 0;
};

// Two samples of a capture session in one 16-byte encrypted block: session id, two samples.
struct PenDataEncrypted {
    std::uint32_t sessionId = 0;
    PenData penData[2];
};

// The same, with one option word per sample after the block.
struct PenDataEncryptedOption : PenDataEncrypted {
    std::uint16_t option[2] = {0, 0};
};

// One sample with its time count and sequence, then the session id, in one encrypted block.
struct PenDataTimeCountSequenceEncrypted : PenDataTimeCountSequence {
    std::uint32_t sessionId = 0;
};

// Decodes raw input reports and calls the matching handler. For an encrypted report the
// decryption hook runs first on its 16-byte block.
class ReportHandler {
public:
    virtual ~ReportHandler();

    // False for a report this protocol does not know or one of the wrong length.
    bool handleReport(const Report& report);

protected:
    virtual void onReport(const PenData&) {}
    virtual void onReport(const PenDataOption&) {}
    virtual void onReport(const PenDataTimeCountSequence&) {}
    virtual void onReport(const PenDataEncrypted&) {}
    virtual void onReport(const PenDataEncryptedOption&) {}
    virtual void onReport(const PenDataTimeCountSequenceEncrypted&) {}
    // Decrypts an encrypted block in place; without it the block stays as it came.
    virtual void decrypt(std::uint8_t block[16]) { (void)block; }
};

// A bitmap of the screen's size as image bytes of a mode (see EncodingMode); throws
// std::invalid_argument for another mode or a bitmap of another size.
std::vector<std::uint8_t> flatten(const QImage& bitmap, unsigned width, unsigned height, EncodingMode mode);
// The encoding flag to go by: a flag with any of the bits 0x0E is taken as it is; otherwise
// product 0xA3 gives 6, products 0xA5 and 0xA8 give 15, any other 2.
std::uint8_t simulateEncodingFlag(std::uint16_t productId, std::uint8_t encodingFlag);

// The six wire bytes of a sample and back (the pad's side and the decoder share them).
void encodePenData(const PenData& pen, std::uint8_t out[6]);
PenData decodePenData(const std::uint8_t in[6]);

}  // namespace ProtocolHelper
}  // namespace STU
}  // namespace WacomGSS
