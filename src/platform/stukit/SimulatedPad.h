#pragma once

#include <QImage>
#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/stukit/Interface.h"
#include "platform/stukit/PadCrypto.h"
#include "platform/stukit/ProtocolHelper.h"
#include "platform/stukit/Simulator.h"
#include "platform/stukit/Tablet.h"

namespace Platform {
namespace StuKit {

// What a model is: the capability it reports and the reports it has.
struct Preset {
    std::uint16_t productId;
    WacomGSS::STU::Capability capability;
    bool bulk;                 // a bulk endpoint for images
    bool publishesReportList;  // without a list, callers take every report as supported
    bool encryptionCommand;    // report 80: RSA key transport (encryption type 3)
    Block prime;               // all zero: no Diffie-Hellman
    std::uint16_t base;
    bool hasEserial;
    bool hasUid2;
    std::uint8_t plainReport;      // the pen report outside a capture session
    std::uint8_t encryptedReport;  // the pen report of a type-2 session
};

const Preset* findPreset(std::uint16_t productId);
const std::vector<Preset>& presets();

// One simulated pad. The kit calls the operations (each checks that the pad is still
// plugged in and fires a failure injected for it); the simulator moves the pen.
class SimulatedPad {
public:
    SimulatedPad(const Preset& preset, const PadOptions& options, int number, std::uint32_t devInst);

    const Preset& preset;
    const int number;
    const std::string path;
    const std::uint32_t devInst;

    WacomGSS::STU::UsbDevice usbDevice() const;

    // Opening and closing by an interface (owner identifies it).
    std::error_code open(const void* owner, const std::shared_ptr<WacomGSS::STU::InterfaceQueue>& queue,
                         bool exclusive);
    void close(const void* owner);

    WacomGSS::STU::Capability capability();
    std::string eserial();
    std::string uid2();
    std::vector<std::uint8_t> reportList();  // throws report_not_supported_error without a list
    Block dhPrime();
    std::uint16_t dhBase();
    Block dhExchange(const Block& hostPublic);
    std::vector<std::uint8_t> rsaExchange(const std::vector<std::uint8_t>& hostPublicDer);
    void startCapture(const void* owner, std::uint32_t sessionId, int type);
    void endCapture(const void* owner);
    void setInkingMode(std::uint8_t mode);
    void clearScreen();
    void writeImage(std::uint8_t mode, const std::vector<std::uint8_t>& data);
    WacomGSS::STU::Status status();

    // The simulator's side.
    bool send(const std::vector<WacomGSS::STU::ProtocolHelper::PenData>& samples,
              std::optional<std::uint32_t> sessionOverride, int intervalMs);
    void unplug();
    bool failNext(const std::string& operation, const std::string& error, const std::string& text);
    void setStatus(std::uint8_t code);
    QImage screen() const;
    PadState state() const;
    // The screen pixel of a tablet position (as the driver maps it).
    std::pair<float, float> toScreen(std::uint16_t x, std::uint16_t y) const;

private:
    struct Opener {
        std::weak_ptr<WacomGSS::STU::InterfaceQueue> queue;
        bool exclusive;
    };

    // Throws when the pad is gone or a failure was injected for the operation (lock held; an
    // empty operation only checks that the pad is there).
    void check(const std::string& operation);
    std::vector<std::shared_ptr<WacomGSS::STU::InterfaceQueue>> queues() const;  // lock held
    // The reports of one sample under the current session (lock held); may hold the sample
    // back to pair it with the next one.
    void reportsFor(const WacomGSS::STU::ProtocolHelper::PenData& pen, std::optional<std::uint32_t> sessionOverride,
                    std::vector<WacomGSS::STU::Report>& out);
    WacomGSS::STU::Report encrypted(std::uint8_t id, std::uint8_t block[16], const std::uint8_t* tail,
                                    std::size_t tailSize);
    void ink(const WacomGSS::STU::ProtocolHelper::PenData& pen);  // lock held
    int depth() const;

    mutable std::mutex mutex;
    bool plugged = true;
    std::string eserialText;
    std::string uid2Text;
    bool eserialPresent;
    bool uid2Present;
    std::map<const void*, Opener> openers;
    std::map<std::string, std::deque<std::exception_ptr>> faults;
    std::deque<std::error_code> connectFaults;

    // Encryption.
    Block pendingKey{};
    bool hasPendingKey = false;
    Block sessionKey{};
    bool capturing = false;
    const void* captureOwner = nullptr;
    std::uint32_t sessionId = 0;
    int encryptionType = 0;
    std::optional<WacomGSS::STU::ProtocolHelper::PenData> heldBack;  // waiting for its pair
    std::optional<std::uint32_t> heldBackSession;

    // Screen and pen.
    QImage framebuffer;
    std::uint8_t inkingMode = 0;
    bool inkDown = false;
    std::pair<float, float> lastInk{0, 0};
    std::uint8_t statusCode = 0;
    int imageWrites = 0;
    int lastImageMode = -1;
    int clears = 0;
    int statusReads = 0;
    std::uint16_t sequence = 0;
    const std::chrono::steady_clock::time_point pluggedAt = std::chrono::steady_clock::now();
};

}  // namespace StuKit
}  // namespace Platform
