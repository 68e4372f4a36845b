#pragma once

#include <QImage>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/stukit/ProtocolHelper.h"
#include "platform/stukit/Tablet.h"
#include "platform/stukit/UsbDevice.h"

// The simulated STU pads of this process: what tests, demos and the control socket use to
// stand in for a person with a pad. A plugged pad shows up in WacomGSS::STU::getUsbDevices
// and behaves as its model does: capability, serial texts (present or missing), encryption
// (report 80 with RSA key transport, or a Diffie-Hellman prime, or none), screen modes and
// their lengths, inking that draws on its screen, status, and removal.
namespace Platform {
namespace StuKit {

class SimulatedPad;

// A serial text of a plugged pad: the model's default, missing (the report throws), or given.
struct SerialText {
    enum Kind { Default, Absent, Given };
    Kind kind = Default;
    std::string text;

    static SerialText absent() { return {Absent, {}}; }
    static SerialText given(const std::string& text) { return {Given, text}; }
};

struct PadOptions {
    SerialText eserial;
    SerialText uid2;
};

// What a pad went through, for tests and the control socket.
struct PadState {
    std::uint16_t productId = 0;
    std::string path;
    std::string eserial;  // as the pad answers (empty when it has none)
    std::string uid2;
    std::uint8_t inkingMode = 0;
    bool capturing = false;
    std::uint32_t sessionId = 0;
    int encryptionType = 0;  // of the running capture: 0, 2 or 3
    int imageWrites = 0;
    int lastImageMode = -1;
    int clears = 0;
    int statusReads = 0;
    int openInterfaces = 0;
    std::uint8_t statusCode = 0;
};

class Simulator {
public:
    static Simulator& instance();

    // The models that can be plugged: 0xA1 .. 0xA8.
    static std::vector<std::uint16_t> models();
    static bool isModel(std::uint16_t productId);
    static WacomGSS::STU::Capability modelCapability(std::uint16_t productId);

    // Plugs a pad in; its number (from 1), or 0 for an unknown model.
    int plug(std::uint16_t productId, const PadOptions& options = {});
    // Pulls a pad out: every open interface of it fails with device_removed_error.
    bool unplug(int pad);
    void unplugAll();
    std::vector<int> pads() const;

    // Called after every plug and unplug, as a device notification would be for a real pad:
    // on the thread that plugged or unplugged, with the pad list already changed. Replacing
    // or clearing the handler waits for a call in progress. Null: none.
    using ChangeHandler = std::function<void()>;
    void setChangeHandler(ChangeHandler handler);
    std::optional<PadState> state(int pad) const;

    // Pen input, 200 reports per second (the call returns when all are sent). A stroke goes
    // through pixel points of the pad's screen (converted to the tablet units that the
    // driver maps back to those pixels) with the given pressure (default: 60 % of the
    // maximum), then lifts the pen and takes it out of range. A tap presses four reports
    // long at one point. False for an unknown pad or one pulled out on the way.
    bool stroke(int pad, const std::vector<std::pair<double, double>>& points, int pressure = -1);
    bool tap(int pad, double x, double y);
    // Raw samples in tablet units, every intervalMs. While a capture runs, they go out
    // encrypted, tagged with sessionId when given (else the session's own id).
    bool sendSamples(int pad, const std::vector<WacomGSS::STU::ProtocolHelper::PenData>& samples,
                     std::optional<std::uint32_t> sessionId = std::nullopt, int intervalMs = 5);

    // The status code the pad answers from now on (0 ready, 1 image, 2 capture, 255 system
    // reset).
    bool setStatus(int pad, std::uint8_t code);
    // The pad's next `operation` fails with `error`: operations "connect", "capability",
    // "eserial", "uid2", "reports", "dhprime", "startCapture", "inking", "clear", "image",
    // "status", and "read" (the reports of every open interface, at once); errors
    // "device_removed", "not_connected", "write_not_supported", "io", "timeout", "system"
    // (a std::system_error with `text` as its message, empty allowed) and "other". False for
    // an unknown pad, operation or error.
    bool failNext(int pad, const std::string& operation, const std::string& error, const std::string& text = {});

    // The pad's screen as it shows now: the last image written, and the ink drawn since.
    QImage screen(int pad) const;

    // Tablet units for a pixel of the screen: the inverse of the driver's mapping
    // pixel = size × value / (max + max div size), rounded to the nearest unit.
    static std::pair<std::uint16_t, std::uint16_t> toTablet(double x, double y,
                                                            const WacomGSS::STU::Capability& capability);

    // The kit's side.
    std::vector<WacomGSS::STU::UsbDevice> devices() const;
    std::shared_ptr<SimulatedPad> find(const std::string& fileName) const;

private:
    Simulator() = default;
    std::shared_ptr<SimulatedPad> pad(int number) const;
    void reportChange();

    mutable std::mutex mutex;
    std::map<int, std::shared_ptr<SimulatedPad>> plugged;  // by number: numbers grow, so plug order
    int lastNumber = 0;
    std::mutex handlerMutex;
    ChangeHandler changeHandler;
};

}  // namespace StuKit
}  // namespace Platform
