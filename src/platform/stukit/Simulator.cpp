/*
 * Keeps the list of plugged pads and turns requests made by pad number into calls on the pad
 * itself. Plugging and unplugging change the map under one mutex, then run the change handler
 * under a second one. Pen input takes one path: a tap becomes a stroke, a stroke becomes samples
 * in tablet units, and the pad sends them at a fixed interval. Lookups hand out shared pointers,
 * so a pad stays alive for a caller that is still using it after it has left the map.
 */
#include "platform/stukit/Simulator.h"

#include <algorithm>
#include <cmath>

#include "platform/stukit/SimulatedPad.h"

namespace WacomGSS {
namespace STU {

std::vector<UsbDevice> getUsbDevices()
{
    return Platform::StuKit::Simulator::instance().devices();
}

}  // namespace STU
}  // namespace WacomGSS

namespace Platform {
namespace StuKit {

using WacomGSS::STU::ProtocolHelper::PenData;

namespace {

constexpr int kReportIntervalMs = 5;  // 200 reports per second
constexpr int kTapReports = 4;

}  // namespace

Simulator& Simulator::instance()
{
    static Simulator simulator;
    return simulator;
}

std::vector<std::uint16_t> Simulator::models()
{
    std::vector<std::uint16_t> ids;
    for (const Preset& preset : presets())
        ids.push_back(preset.productId);
    return ids;
}

bool Simulator::isModel(std::uint16_t productId)
{
    return findPreset(productId) != nullptr;
}

WacomGSS::STU::Capability Simulator::modelCapability(std::uint16_t productId)
{
    // An unknown model yields a default Capability and no error; isModel tells the two cases
    // apart.
    const Preset* preset = findPreset(productId);
    return preset ? preset->capability : WacomGSS::STU::Capability{};
}

int Simulator::plug(std::uint16_t productId, const PadOptions& options)
{
    const Preset* preset = findPreset(productId);
    if (!preset)
        return 0;
    int number = 0;
    {
        std::lock_guard<std::mutex> guard(mutex);
        // Numbers count up and are not reused after an unplug, so an old number cannot reach a
        // newer pad. The first pad gets number 1 and device instance 0x1001, which leaves 0 free
        // to mean failure.
        number = ++lastNumber;
        plugged[number] =
            std::make_shared<SimulatedPad>(*preset, options, number, 0x1000u + static_cast<unsigned>(number));
    }
    // Runs after the map's lock is released, so the handler may call pads() or devices() without
    // deadlock.
    reportChange();
    return number;
}

bool Simulator::unplug(int number)
{
    std::shared_ptr<SimulatedPad> pad;
    {
        std::lock_guard<std::mutex> guard(mutex);
        auto found = plugged.find(number);
        if (found == plugged.end())
            return false;
        pad = found->second;
        // Erasing under the lock lets just one of two concurrent calls for the same number
        // succeed; the other finds nothing and returns false.
        plugged.erase(found);
    }
    pad->unplug();
    reportChange();
    return true;
}

void Simulator::setChangeHandler(ChangeHandler handler)
{
    std::lock_guard<std::mutex> guard(handlerMutex);
    changeHandler = std::move(handler);
}

void Simulator::reportChange()
{
    // The lock is held while the handler runs, and it is not recursive: a handler must not plug,
    // unplug or replace the handler on this thread.
    std::lock_guard<std::mutex> guard(handlerMutex);
    if (changeHandler)
        changeHandler();
}

void Simulator::unplugAll()
{
    // pads() returns a copy, so the erasing in unplug does not disturb this loop. The handler runs
    // once for each pad removed.
    for (int number : pads())
        unplug(number);
}

std::vector<int> Simulator::pads() const
{
    std::lock_guard<std::mutex> guard(mutex);
    std::vector<int> numbers;
    for (const auto& entry : plugged)
        numbers.push_back(entry.first);
    return numbers;
}

std::shared_ptr<SimulatedPad> Simulator::pad(int number) const
{
    std::lock_guard<std::mutex> guard(mutex);
    auto found = plugged.find(number);
    return found == plugged.end() ? nullptr : found->second;
}

std::optional<PadState> Simulator::state(int number) const
{
    const std::shared_ptr<SimulatedPad> p = pad(number);
    if (!p)
        return std::nullopt;
    return p->state();
}

std::pair<std::uint16_t, std::uint16_t> Simulator::toTablet(double x, double y,
                                                            const WacomGSS::STU::Capability& capability)
{
    // The integer quotient max / size must be the same as in the driver's mapping. With size 800
    // and max 9600 the span is 9612: pixel 400 gives 4806, and pixel 799 gives 9599.985, rounded
    // to 9600. Pixel 800 would give 9612 and is clamped to 9600. A zero size returns early, before
    // the division.
    auto axis = [](double pixel, unsigned size, unsigned max) {
        if (size == 0)
            return std::uint16_t(0);
        const double value = std::round(pixel * (max + max / size) / size);
        return static_cast<std::uint16_t>(std::clamp(value, 0.0, static_cast<double>(max)));
    };
    return {axis(x, capability.screenWidth, capability.tabletMaxX),
            axis(y, capability.screenHeight, capability.tabletMaxY)};
}

bool Simulator::stroke(int number, const std::vector<std::pair<double, double>>& points, int pressure)
{
    const std::shared_ptr<SimulatedPad> p = pad(number);
    // No points means nothing to send, which counts as success if the pad exists; samples.back()
    // below relies on at least one sample.
    if (!p || points.empty())
        return p != nullptr;
    const WacomGSS::STU::Capability& capability = p->preset.capability;
    // A negative pressure selects the default in integer arithmetic: a maximum of 1023 gives 6138
    // / 10 = 613. Larger values than the maximum are capped.
    const auto level = static_cast<std::uint16_t>(pressure < 0 ? capability.tabletMaxPressure * 6 / 10
                                                               : std::min<int>(pressure, capability.tabletMaxPressure));
    std::vector<PenData> samples;
    for (const auto& point : points) {
        PenData pen;
        pen.rdy = 1;
        pen.pressure = level;
        std::tie(pen.x, pen.y) = toTablet(point.first, point.second, capability);
        samples.push_back(pen);
    }
    // The pen leaves in two steps at the last position: first zero pressure while still in range,
    // then out of range. A stroke of n points therefore sends n + 2 samples.
    PenData lifted = samples.back();
    lifted.pressure = 0;
    samples.push_back(lifted);
    lifted.rdy = 0;
    samples.push_back(lifted);
    return p->send(samples, std::nullopt, kReportIntervalMs);
}

bool Simulator::tap(int number, double x, double y)
{
    // Four equal points plus the two lifting samples make six reports.
    return stroke(number, std::vector<std::pair<double, double>>(kTapReports, {x, y}));
}

bool Simulator::sendSamples(int number, const std::vector<PenData>& samples, std::optional<std::uint32_t> sessionId,
                            int intervalMs)
{
    const std::shared_ptr<SimulatedPad> p = pad(number);
    return p && p->send(samples, sessionId, intervalMs);
}

bool Simulator::setStatus(int number, std::uint8_t code)
{
    const std::shared_ptr<SimulatedPad> p = pad(number);
    if (p)
        p->setStatus(code);
    return p != nullptr;
}

bool Simulator::failNext(int number, const std::string& operation, const std::string& error, const std::string& text)
{
    const std::shared_ptr<SimulatedPad> p = pad(number);
    return p && p->failNext(operation, error, text);
}

QImage Simulator::screen(int number) const
{
    const std::shared_ptr<SimulatedPad> p = pad(number);
    return p ? p->screen() : QImage();
}

std::vector<WacomGSS::STU::UsbDevice> Simulator::devices() const
{
    std::lock_guard<std::mutex> guard(mutex);
    std::vector<WacomGSS::STU::UsbDevice> out;
    for (const auto& entry : plugged)
        out.push_back(entry.second->usbDevice());
    return out;
}

std::shared_ptr<SimulatedPad> Simulator::find(const std::string& fileName) const
{
    std::lock_guard<std::mutex> guard(mutex);
    for (const auto& entry : plugged) {
        if (entry.second->path == fileName)
            return entry.second;
    }
    return nullptr;
}

}  // namespace StuKit
}  // namespace Platform
