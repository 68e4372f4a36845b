/*
 * Plays the part of one pad in memory: it answers a host's requests, draws on a framebuffer and
 * turns pen samples into raw reports. A host opens it with a queue, may agree a key through
 * dhExchange() or rsaExchange(), and then startCapture() makes that key the session key. send()
 * draws each sample, builds its reports and pushes them to the queues of the open interfaces. The
 * request methods take the mutex, and helpers such as check(), queues(), ink() and reportsFor()
 * expect it to be held already. Requests pass through check(), where an unplugged pad or a queued
 * fault throws.
 */
#include "platform/stukit/SimulatedPad.h"

#include <QPainter>
#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <thread>

namespace Platform {
namespace StuKit {

using WacomGSS::STU::Interface;
using WacomGSS::STU::InterfaceQueue;
using WacomGSS::STU::Report;
using namespace WacomGSS::STU::ProtocolHelper;

namespace {

// The pressure from which the pad draws ink itself (and sets the sw bit).
constexpr std::uint16_t kPadTouchPressure = 20;
constexpr std::uint8_t kReportListId = 0x04;

// A std::system_error whose text is exactly the one given (also none at all).
class TextSystemError : public std::system_error {
public:
    // The base class would add the error code's own message to the text, so the text is kept apart
    // and what() returns it alone.
    explicit TextSystemError(const std::string& text)
        : std::system_error(std::make_error_code(std::errc::io_error)), text(text)
    {
    }
    const char* what() const noexcept override { return text.c_str(); }

private:
    std::string text;
};

// Throwing and catching gives an exception_ptr of the exact type, which check() or a queue
// rethrows later. An unknown name gives null. An empty text is replaced for "io" and "other" and
// kept for "system"; the remaining kinds do not use the text.
std::exception_ptr makeFault(const std::string& error, const std::string& text)
{
    try {
        if (error == "device_removed")
            throw Interface::device_removed_error();
        if (error == "not_connected")
            throw Interface::not_connected_error();
        if (error == "write_not_supported")
            throw Interface::write_not_supported_error();
        if (error == "io")
            throw Interface::io_error(text.empty() ? std::string("input/output error") : text);
        if (error == "timeout")
            throw Interface::timeout_error();
        if (error == "system")
            throw TextSystemError(text);
        if (error == "other")
            throw std::logic_error(text.empty() ? std::string("simulated failure") : text);
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

// open() reports by error code and not by exception, so the names of makeFault() are mapped again
// here. The empty code at the end would mean success; failNext() prevents that by first refusing
// names unknown to makeFault().
std::error_code connectError(const std::string& error)
{
    if (error == "device_removed")
        return std::make_error_code(std::errc::no_such_device);
    if (error == "not_connected")
        return std::make_error_code(std::errc::not_connected);
    if (error == "write_not_supported")
        return std::make_error_code(std::errc::read_only_file_system);
    if (error == "io" || error == "system")
        return std::make_error_code(std::errc::io_error);
    if (error == "timeout")
        return std::make_error_code(std::errc::timed_out);
    if (error == "other")
        return std::make_error_code(std::errc::permission_denied);
    return {};
}

// A new name passed to check() has to be listed here too, or failNext() refuses it. "connect" and
// "read" do not go through check(); failNext() handles them itself.
const char* const kOperations[] = {"connect",      "capability", "eserial", "uid2",  "reports", "dhprime",
                                   "startCapture", "inking",     "clear",   "image", "status",  "read"};

bool knownOperation(const std::string& operation)
{
    for (const char* known : kOperations) {
        if (operation == known)
            return true;
    }
    return false;
}

// Product 0xA3 as pad 7 gives A3SIM00000007; the remainder keeps the number to eight digits, and
// so the text to its 13 characters.
std::string defaultEserial(std::uint16_t productId, int number)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%02XSIM%08d", productId & 0xff, number % 100000000);
    return text;  // 13 characters
}

// The odd multiplier is invertible modulo 2^32, so different devInst values give different texts
// for one product. With 0xA3 and devInst 1 the result is A39E3779B1.
std::string defaultUid2(std::uint16_t productId, std::uint32_t devInst)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%02X%08X", productId & 0xff, devInst * 2654435761u);
    return text;  // 10 characters
}

// An explicit option outweighs the model: Absent hides the serial even where the model has one,
// and Given supplies one even where it has none, cut to length but not padded.
std::string serialText(const SerialText& option, const std::string& fallback, std::size_t length, bool& present,
                       bool modelHasIt)
{
    switch (option.kind) {
        case SerialText::Absent:
            present = false;
            return std::string();
        case SerialText::Given:
            present = true;
            return option.text.substr(0, length);
        default:
            present = modelHasIt;
            return modelHasIt ? fallback : std::string();
    }
}

void put16(std::uint8_t* out, std::uint16_t value)
{
    out[0] = static_cast<std::uint8_t>(value >> 8);
    out[1] = static_cast<std::uint8_t>(value & 0xff);
}

void put32(std::uint8_t* out, std::uint32_t value)
{
    put16(out, static_cast<std::uint16_t>(value >> 16));
    put16(out + 2, static_cast<std::uint16_t>(value & 0xffff));
}

}  // namespace

SimulatedPad::SimulatedPad(const Preset& preset, const PadOptions& options, int number, std::uint32_t devInst)
    : preset(preset),
      number(number),
      path("stusim:" + std::to_string(number)),
      devInst(devInst),
      framebuffer(preset.capability.screenWidth, preset.capability.screenHeight, QImage::Format_RGB32)
{
    // serialText() also sets the presence flags, which eserial(), uid2() and reportList() go by
    // afterwards.
    eserialText =
        serialText(options.eserial, defaultEserial(preset.productId, number), 13, eserialPresent, preset.hasEserial);
    uid2Text = serialText(options.uid2, defaultUid2(preset.productId, devInst), 10, uid2Present, preset.hasUid2);
    framebuffer.fill(Qt::white);
}

WacomGSS::STU::UsbDevice SimulatedPad::usbDevice() const
{
    WacomGSS::STU::UsbDevice device;
    device.idVendor = WacomGSS::STU::VendorId_Wacom;
    device.idProduct = preset.productId;
    device.bcdDevice = 0x0100;
    device.fileName = path;
    device.bulkFileName = preset.bulk ? path + "/bulk" : std::string();
    device.devInst = devInst;
    return device;
}

// The caller holds the mutex. An unplugged pad throws before a fault is used up. Faults of one
// operation come out in the order they were queued, each once; an empty name checks the plug
// alone.
void SimulatedPad::check(const std::string& operation)
{
    if (!plugged)
        throw Interface::device_removed_error();
    if (operation.empty())
        return;
    auto found = faults.find(operation);
    if (found != faults.end() && !found->second.empty()) {
        const std::exception_ptr fault = found->second.front();
        found->second.pop_front();
        std::rethrow_exception(fault);
    }
}

// Openers hold their queues weakly, so one that is gone is skipped. The shared pointers returned
// keep the others alive after the mutex is released.
std::vector<std::shared_ptr<InterfaceQueue>> SimulatedPad::queues() const
{
    std::vector<std::shared_ptr<InterfaceQueue>> out;
    for (const auto& entry : openers) {
        if (auto queue = entry.second.queue.lock())
            out.push_back(std::move(queue));
    }
    return out;
}

std::error_code SimulatedPad::open(const void* owner, const std::shared_ptr<InterfaceQueue>& queue, bool exclusive)
{
    std::lock_guard<std::mutex> guard(mutex);
    if (!plugged)
        return std::make_error_code(std::errc::no_such_device);
    if (!connectFaults.empty()) {
        const std::error_code fault = connectFaults.front();
        connectFaults.pop_front();
        return fault;
    }
    for (const auto& entry : openers) {
        // Exclusive on either side is enough to refuse: a shared open meets an exclusive holder,
        // or an exclusive one meets anybody.
        if (entry.second.exclusive || exclusive)
            return std::make_error_code(std::errc::device_or_resource_busy);
    }
    openers[owner] = Opener{queue, exclusive};
    return {};
}

void SimulatedPad::close(const void* owner)
{
    std::lock_guard<std::mutex> guard(mutex);
    openers.erase(owner);
    // The capture ends with the interface that started it; the held-back sample goes too, as
    // send() would otherwise still flush it.
    if (capturing && captureOwner == owner) {
        capturing = false;
        captureOwner = nullptr;
        encryptionType = 0;
        heldBack.reset();
    }
}

WacomGSS::STU::Capability SimulatedPad::capability()
{
    std::lock_guard<std::mutex> guard(mutex);
    check("capability");
    return preset.capability;
}

std::string SimulatedPad::eserial()
{
    std::lock_guard<std::mutex> guard(mutex);
    check("eserial");
    if (!eserialPresent)
        throw Interface::report_not_supported_error(WacomGSS::STU::ReportId_Eserial);
    return eserialText;
}

std::string SimulatedPad::uid2()
{
    std::lock_guard<std::mutex> guard(mutex);
    check("uid2");
    if (!uid2Present)
        throw Interface::report_not_supported_error(WacomGSS::STU::ReportId_Uid2);
    return uid2Text;
}

std::vector<std::uint8_t> SimulatedPad::reportList()
{
    std::lock_guard<std::mutex> guard(mutex);
    check("reports");
    if (!preset.publishesReportList)
        throw Interface::report_not_supported_error(kReportListId);
    // Follows the serial options of this pad and not just the preset, so a serial hidden by Absent
    // is not listed either.
    std::vector<std::uint8_t> list = {WacomGSS::STU::ReportId_Status, WacomGSS::STU::ReportId_Capability};
    if (uid2Present)
        list.push_back(WacomGSS::STU::ReportId_Uid2);
    if (eserialPresent)
        list.push_back(WacomGSS::STU::ReportId_Eserial);
    if (preset.prime != Block{})
        list.push_back(WacomGSS::STU::ReportId_DHprime);
    if (preset.encryptionCommand)
        list.push_back(WacomGSS::STU::ReportId_EncryptionCommand);
    return list;
}

Block SimulatedPad::dhPrime()
{
    std::lock_guard<std::mutex> guard(mutex);
    check("dhprime");
    return preset.prime;
}

std::uint16_t SimulatedPad::dhBase()
{
    std::lock_guard<std::mutex> guard(mutex);
    check(std::string());
    return preset.base;
}

Block SimulatedPad::dhExchange(const Block& hostPublic)
{
    std::lock_guard<std::mutex> guard(mutex);
    check(std::string());
    if (preset.prime == Block{})
        throw Interface::write_not_supported_error();
    if (hostPublic == Block{})
        throw Interface::io_error("the host's public value is zero");
    // The secret is used twice and then dropped: with the host's value it gives the key, with the
    // base the public value from which the host computes the same key.
    const Block secret = dhPrivateValue(preset.prime);
    pendingKey = dhModExp(hostPublic, secret, preset.prime);
    hasPendingKey = true;
    // The qualifier is needed because a plain dhBase would name the member function.
    return dhModExp(StuKit::dhBase(preset.base), secret, preset.prime);
}

std::vector<std::uint8_t> SimulatedPad::rsaExchange(const std::vector<std::uint8_t>& hostPublicDer)
{
    std::lock_guard<std::mutex> guard(mutex);
    check(std::string());
    if (!preset.encryptionCommand)
        throw Interface::report_not_supported_error(WacomGSS::STU::ReportId_EncryptionCommand);
    // Replaces a key still pending. If the wrap fails, the flag is cleared again, so
    // startCapture() cannot use a key the host never received.
    pendingKey = randomBlock();
    hasPendingKey = true;
    try {
        return rsaWrap(hostPublicDer, pendingKey);
    } catch (const std::runtime_error& e) {
        hasPendingKey = false;
        throw Interface::io_error(e.what());
    }
}

void SimulatedPad::startCapture(const void* owner, std::uint32_t id, int type)
{
    std::lock_guard<std::mutex> guard(mutex);
    check("startCapture");
    if (!hasPendingKey)
        throw Interface::io_error("no key agreed for the capture");
    // A pending key serves one capture; the next needs a new exchange.
    sessionKey = pendingKey;
    hasPendingKey = false;
    capturing = true;
    captureOwner = owner;
    sessionId = id;
    // Type 3 selects the time-count layout in reportsFor(); other values get the paired layout.
    encryptionType = type;
    heldBack.reset();
}

void SimulatedPad::endCapture(const void* owner)
{
    std::lock_guard<std::mutex> guard(mutex);
    check(std::string());
    if (captureOwner == owner) {
        capturing = false;
        captureOwner = nullptr;
        encryptionType = 0;
        heldBack.reset();
    }
}

void SimulatedPad::setInkingMode(std::uint8_t mode)
{
    std::lock_guard<std::mutex> guard(mutex);
    check("inking");
    inkingMode = mode;
    // The next sample starts a new stroke and is not joined to the last point drawn before.
    inkDown = false;
}

void SimulatedPad::clearScreen()
{
    std::lock_guard<std::mutex> guard(mutex);
    check("clear");
    framebuffer.fill(Qt::white);
    inkDown = false;
    ++clears;
}

int SimulatedPad::depth() const
{
    // The higher bit wins: product 0xA5 with flag 0 counts as 15 and gives 24, 0xA3 counts as 6
    // and gives 16, and a flag of 2 gives 1.
    const std::uint8_t flag = simulateEncodingFlag(preset.productId, preset.capability.encodingFlag);
    if (flag & 0x08)
        return 24;
    if (flag & 0x04)
        return 16;
    return 1;
}

void SimulatedPad::writeImage(std::uint8_t mode, const std::vector<std::uint8_t>& data)
{
    std::lock_guard<std::mutex> guard(mutex);
    check("image");
    const unsigned w = preset.capability.screenWidth;
    const unsigned h = preset.capability.screenHeight;
    const std::size_t expected = WacomGSS::STU::imageSize(mode, w, h);
    // Nothing is drawn until mode, transfer, depth and size have passed. A lower depth than the
    // pad's own is accepted, so a 24-bit pad also takes 1-bit images.
    if (expected == 0)
        throw Interface::write_not_supported_error();
    const int modeDepth = WacomGSS::STU::imageDepth(mode);
    if (((mode & 0x10) && !preset.bulk) || modeDepth > depth())
        throw Interface::write_not_supported_error();
    if (data.size() != expected)
        throw Interface::io_error("image of " + std::to_string(data.size()) + " bytes for mode " +
                                  std::to_string(mode) + ", which needs " + std::to_string(expected));
    std::size_t index = 0;
    for (unsigned y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(framebuffer.scanLine(static_cast<int>(y)));
        for (unsigned x = 0; x < w; ++x, ++index) {
            if (modeDepth == 1) {
                line[x] = (data[index / 8] & (0x80 >> (index % 8))) ? qRgb(0, 0, 0) : qRgb(255, 255, 255);
            } else if (modeDepth == 16) {
                const unsigned v = (data[index * 2] << 8) | data[index * 2 + 1];
                const int r = (v >> 11) & 0x1f, g = (v >> 5) & 0x3f, b = v & 0x1f;
                // The top bits are repeated below so that full scale stays full scale: red 31
                // gives 248 | 7 = 255, where a shift alone would stop at 248.
                line[x] = qRgb((r << 3) | (r >> 2), (g << 2) | (g >> 4), (b << 3) | (b >> 2));
            } else {
                line[x] = qRgb(data[index * 3], data[index * 3 + 1], data[index * 3 + 2]);
            }
        }
    }
    inkDown = false;
    ++imageWrites;
    lastImageMode = mode;
}

WacomGSS::STU::Status SimulatedPad::status()
{
    std::lock_guard<std::mutex> guard(mutex);
    check("status");
    ++statusReads;
    WacomGSS::STU::Status status;
    status.statusCode = statusCode;
    return status;
}

std::pair<float, float> SimulatedPad::toScreen(std::uint16_t x, std::uint16_t y) const
{
    // The added term keeps the far edge on the screen: with 9600 units over 800 pixels it is 12,
    // and x = 9600 gives 800 * 9600 / 9612, about 799.0, instead of 800, one past the last column.
    const auto& c = preset.capability;
    return {static_cast<float>(c.screenWidth) * x / static_cast<float>(c.tabletMaxX + c.tabletMaxX / c.screenWidth),
            static_cast<float>(c.screenHeight) * y / static_cast<float>(c.tabletMaxY + c.tabletMaxY / c.screenHeight)};
}

void SimulatedPad::ink(const PenData& pen)
{
    // Goes by pressure and not by the sample's sw, which reportsFor() sets on its own copy. A lift
    // or light contact ends the stroke.
    if (!inkingMode || !pen.rdy || pen.pressure < kPadTouchPressure) {
        inkDown = false;
        return;
    }
    const std::pair<float, float> p = toScreen(pen.x, pen.y);
    QPainter painter(&framebuffer);
    painter.setPen(QPen(depth() == 1 ? QColor(0, 0, 0) : QColor(0, 0, 128), 2, Qt::SolidLine, Qt::RoundCap));
    if (inkDown)
        painter.drawLine(QPointF(lastInk.first, lastInk.second), QPointF(p.first, p.second));
    else
        painter.drawPoint(QPointF(p.first, p.second));
    inkDown = true;
    lastInk = p;
}

Report SimulatedPad::encrypted(std::uint8_t id, std::uint8_t block[16], const std::uint8_t* tail, std::size_t tailSize)
{
    aesBlock(sessionKey, block, true);
    Report report;
    report.reserve(1 + 16 + tailSize);
    report.push_back(id);
    report.insert(report.end(), block, block + 16);
    report.insert(report.end(), tail, tail + tailSize);
    return report;
}

void SimulatedPad::reportsFor(const PenData& given, std::optional<std::uint32_t> sessionOverride,
                              std::vector<Report>& out)
{
    PenData pen = given;
    pen.sw = pen.rdy && pen.pressure >= kPadTouchPressure ? 1 : 0;
    // Cut to 16 bits, the count starts again after 65536 ms, about 65 seconds.
    const auto timeCount = static_cast<std::uint16_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - pluggedAt).count());
    const std::uint16_t seq = sequence++;
    std::uint8_t penBytes[6];
    encodePenData(pen, penBytes);
    if (capturing && encryptionType == 3) {
        // Filled as handleReport() reads it: sample at 0, time count at 6, sequence at 8, session
        // id at 10; bytes 14 and 15 stay zero.
        std::uint8_t block[16] = {};
        std::copy(penBytes, penBytes + 6, block);
        put16(block + 6, timeCount);
        put16(block + 8, seq);
        put32(block + 10, sessionOverride.value_or(sessionId));
        out.push_back(encrypted(ReportId_PenDataTimeCountSequenceEncrypted, block, nullptr, 0));
        return;
    }
    if (capturing) {
        // Two samples share a block, so the first of a pair yields no report yet; send() flushes
        // it if no partner comes.
        if (!heldBack) {
            heldBack = pen;
            heldBackSession = sessionOverride;
            return;
        }
        std::uint8_t block[16];
        // The block has room for one session id: the override given with the first sample wins,
        // then that of the second, then the capture's own.
        put32(block, heldBackSession.value_or(sessionOverride.value_or(sessionId)));
        encodePenData(*heldBack, block + 4);
        std::copy(penBytes, penBytes + 6, block + 10);
        heldBack.reset();
        const std::uint8_t options[4] = {0, 0, 0, 0};
        const bool withOptions = preset.encryptedReport == ReportId_PenDataEncryptedOption;
        out.push_back(encrypted(preset.encryptedReport, block, options, withOptions ? 4 : 0));
        return;
    }
    Report report;
    report.push_back(preset.plainReport);
    report.insert(report.end(), penBytes, penBytes + 6);
    if (preset.plainReport == ReportId_PenDataOption) {
        report.push_back(0);
        report.push_back(0);
    } else if (preset.plainReport == ReportId_PenDataTimeCountSequence) {
        std::uint8_t extra[4];
        put16(extra, timeCount);
        put16(extra + 2, seq);
        report.insert(report.end(), extra, extra + 4);
    }
    out.push_back(std::move(report));
}

bool SimulatedPad::send(const std::vector<PenData>& samples, std::optional<std::uint32_t> sessionOverride,
                        int intervalMs)
{
    // Runs one round past the last sample to flush a held-back one: of three samples in a paired
    // capture, 1 and 2 share a report, and 3 goes out in the extra round. Unplugging in between
    // gives false, with the earlier reports already delivered.
    for (std::size_t i = 0; i <= samples.size(); ++i) {
        std::vector<Report> reports;
        std::vector<std::shared_ptr<InterfaceQueue>> targets;
        {
            std::lock_guard<std::mutex> guard(mutex);
            if (!plugged)
                return false;
            if (i < samples.size()) {
                ink(samples[i]);
                reportsFor(samples[i], sessionOverride, reports);
            } else if (heldBack) {
                // A sample waiting for its pair goes out with the pen taken out of range.
                PenData away = *heldBack;
                away.rdy = 0;
                away.sw = 0;
                away.pressure = 0;
                reportsFor(away, sessionOverride, reports);
            }
            targets = queues();
        }
        // Pushing and sleeping happen without the mutex, so the host can call the pad between
        // samples.
        for (const auto& queue : targets) {
            for (const Report& report : reports)
                queue->push(report);
        }
        if (i < samples.size() && intervalMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(intervalMs));
    }
    return true;
}

void SimulatedPad::unplug()
{
    std::vector<std::shared_ptr<InterfaceQueue>> targets;
    {
        std::lock_guard<std::mutex> guard(mutex);
        // Set before the queues hear of it, so a reader woken by the failure finds the pad already
        // gone.
        plugged = false;
        capturing = false;
        targets = queues();
    }
    for (const auto& queue : targets)
        queue->setException(std::make_exception_ptr(Interface::device_removed_error()));
}

bool SimulatedPad::failNext(const std::string& operation, const std::string& error, const std::string& text)
{
    if (!knownOperation(operation))
        return false;
    const std::exception_ptr fault = makeFault(error, text);
    if (!fault)
        return false;
    std::vector<std::shared_ptr<InterfaceQueue>> targets;
    {
        std::lock_guard<std::mutex> guard(mutex);
        // A connect fault waits for the next open(), and a read fault goes at once to the queues
        // open now; the rest wait for check(). With no interface open, a read fault reaches nobody
        // and the call still returns true.
        if (operation == "connect")
            connectFaults.push_back(connectError(error));
        else if (operation == "read")
            targets = queues();
        else
            faults[operation].push_back(fault);
    }
    for (const auto& queue : targets)
        queue->setException(fault);
    return true;
}

void SimulatedPad::setStatus(std::uint8_t code)
{
    std::lock_guard<std::mutex> guard(mutex);
    statusCode = code;
}

QImage SimulatedPad::screen() const
{
    std::lock_guard<std::mutex> guard(mutex);
    return framebuffer.copy();
}

PadState SimulatedPad::state() const
{
    std::lock_guard<std::mutex> guard(mutex);
    PadState s;
    s.productId = preset.productId;
    s.path = path;
    s.eserial = eserialPresent ? eserialText : std::string();
    s.uid2 = uid2Present ? uid2Text : std::string();
    s.inkingMode = inkingMode;
    s.capturing = capturing;
    // Keeps the id of the last capture after it ends, while the type on the next line then reads
    // 0.
    s.sessionId = sessionId;
    s.encryptionType = capturing ? encryptionType : 0;
    s.imageWrites = imageWrites;
    s.lastImageMode = lastImageMode;
    s.clears = clears;
    s.statusReads = statusReads;
    s.openInterfaces = static_cast<int>(openers.size());
    s.statusCode = statusCode;
    return s;
}

}  // namespace StuKit
}  // namespace Platform
