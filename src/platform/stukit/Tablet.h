#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/stukit/Interface.h"

namespace WacomGSS {
namespace STU {

class EncryptionHandler;
class EncryptionHandler2;

// Report ids of the pad protocol that callers ask about.
enum ReportId : std::uint8_t {
    ReportId_Status = 0x03,
    ReportId_Capability = 0x09,
    ReportId_Uid2 = 0x0b,
    ReportId_Eserial = 0x0f,
    ReportId_DHprime = 0x1b,
    ReportId_EncryptionCommand = 0x50,  // the key transport of encryption type 3
};

// What a pad can do (its 16-byte capability report).
struct Capability {
    std::uint16_t tabletMaxX = 0;  // tablet units
    std::uint16_t tabletMaxY = 0;
    std::uint16_t tabletMaxPressure = 0;
    std::uint16_t screenWidth = 0;  // pixels
    std::uint16_t screenHeight = 0;
    std::uint8_t maxReportRate = 0;  // reports per second / 1
    std::uint16_t resolution = 0;    // tablet units per inch
    std::uint8_t encodingFlag = 0;   // bit 0x02 one-bit, 0x04 16-bit, 0x08 24-bit images
};

// The pad's status report: the first byte is the status code.
struct Status {
    enum : std::uint8_t { Ready = 0, Image = 1, Capture = 2, SystemReset = 255 };
    std::uint8_t statusCode = Ready;
    std::uint8_t lastResultCode = 0;
    std::uint16_t statusWord = 0;
};

// How screen image bytes are laid out (and sent: the _Bulk modes over the bulk endpoint).
enum class EncodingMode : std::uint8_t {
    EncodingMode_1bit = 0x00,      // one bit per pixel, rows packed without padding, 1 = dark
    EncodingMode_1bit_Raw = 0x01,  // the same bits
    EncodingMode_1bit_Bulk = 0x10,
    EncodingMode_16bit = 0x02,  // RGB 5-6-5, two bytes per pixel, big-endian
    EncodingMode_16bit_Bulk = 0x12,
    EncodingMode_24bit = 0x04,  // R, G, B bytes per pixel
    EncodingMode_24bit_Bulk = 0x14,
};

// Bits per pixel of a mode (1, 16 or 24); 0 for an unknown mode.
int imageDepth(std::uint8_t mode);
// The image bytes a mode needs for a screen of width × height; 0 for an unknown mode.
std::size_t imageSize(std::uint8_t mode, unsigned width, unsigned height);

// A pad over a connected interface. The tablet owns the interface and closes it when it goes.
// Each call may throw the exceptions of Interface.
class Tablet {
public:
    // The handlers decrypt the pen reports of encryption types 2 and 3 (either may be null
    // when that type is not wanted).
    Tablet(std::unique_ptr<Interface> intf, std::shared_ptr<EncryptionHandler> handler,
           std::shared_ptr<EncryptionHandler2> handler2);
    ~Tablet();
    Tablet(const Tablet&) = delete;
    Tablet& operator=(const Tablet&) = delete;

    Interface& getInterface() { return *intf; }

    std::uint16_t getProductId();
    Capability getCapability();
    // The 13-character serial text; throws report_not_supported_error on models without one.
    std::string getEserial();
    // The 10-character unique id; throws report_not_supported_error on models without one.
    std::string getUid2();
    // Whether the pad has the report; true when the pad publishes no list of its reports.
    bool isSupported(std::uint8_t reportId);
    // The pad's 16-byte Diffie-Hellman prime; all zero when the pad has none.
    std::array<std::uint8_t, 16> getDHprime();

    // Agrees a key with the pad (type 3 when it has the encryption command report, else
    // type 2 over its prime) and starts encrypted pen reports tagged with sessionId.
    void startCapture(std::uint32_t sessionId);
    void endCapture();
    // The active encryption type: 0 none, 2 Diffie-Hellman, 3 RSA key transport.
    int encryptionType() const;
    // Decrypts one 16-byte block in place with the handler of the active type (nothing for
    // types 0 and 1).
    void decrypt(std::uint8_t block[16]);

    void setInkingMode(std::uint8_t mode);  // 0 off, 1 on: the pad draws the pen's ink itself
    void setClearScreen();
    void writeImage(EncodingMode mode, const std::vector<std::uint8_t>& data);
    Status getStatus();

    std::shared_ptr<InterfaceQueue> interfaceQueue();

private:
    std::shared_ptr<Platform::StuKit::SimulatedPad> link();

    std::unique_ptr<Interface> intf;
    std::shared_ptr<EncryptionHandler> handler;
    std::shared_ptr<EncryptionHandler2> handler2;
    mutable std::mutex mutex;  // the active encryption type
    int activeType = 0;
};

}  // namespace STU
}  // namespace WacomGSS
