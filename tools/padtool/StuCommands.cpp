/*
 * Plays a session on a simulated STU pad: plugs it in, finds it through the ordinary device
 * detection, connects it, draws an optional stroke and reports what came back. Listeners on the
 * driver collect points and error codes in a Received, whose mutex and condition variable link
 * them to the waiting main code. They are registered before the pad is plugged and cleared after
 * it is unplugged. Results are printed only after log.finish().
 */
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Subcommands.h"
#include "ToolLog.h"
#include "platform/stukit/Simulator.h"
#include "signpad/CaptureDevice.h"
#include "signpad/PenPoint.h"
#include "signpad/STUDetection.h"
#include "signpad/drivers/DriverSTU.h"

using namespace TORVEX::SignPad;
using Platform::StuKit::Simulator;

namespace {

// The points of a stroke file: {"points": [[x, y], ...]} in pixels of the pad's screen.
bool readStroke(const std::string& path, std::vector<std::pair<double, double>>& points, std::string& error)
{
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) {
        error = path + ": " + file.errorString().toStdString();
        return false;
    }
    // Text that is not JSON, or has no "points" array, gives an empty list here and is reported by
    // the empty() test below.
    const QJsonArray list = QJsonDocument::fromJson(file.readAll()).object().value("points").toArray();
    for (const QJsonValue& value : list) {
        const QJsonArray xy = value.toArray();
        // isDouble() holds for any JSON number, so [10, 20] passes while ["10", 20] fails. Points
        // read before a bad one stay in the vector, so it must not be used after false.
        if (xy.size() != 2 || !xy[0].isDouble() || !xy[1].isDouble()) {
            error = path + ": each point is [x, y]";
            return false;
        }
        points.emplace_back(xy[0].toDouble(), xy[1].toDouble());
    }
    if (points.empty()) {
        error = path + ": no \"points\"";
        return false;
    }
    return true;
}

// The pen points and error codes the STU driver hands to its tablet manager.
struct Received {
    // Guards points and errors, which the listeners append to and the main code tests and prints.
    std::mutex mutex;
    // Signalled after each appended point or error, so that the wait tests its condition again.
    std::condition_variable changed;
    std::vector<PenPoint> points;
    std::vector<std::int32_t> errors;
};

}  // namespace

int runStuDemo(const std::vector<std::string>& args)
{
    std::string model = "0xA5";
    std::string strokeFile;
    std::string screenFile = "pad.png";
    // Arguments come in pairs. A last one without a value is not visited here; the odd size below
    // reports it.
    for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
        if (args[i] == "--model")
            model = args[i + 1];
        else if (args[i] == "--stroke")
            strokeFile = args[i + 1];
        else if (args[i] == "--screen")
            screenFile = args[i + 1];
        else {
            std::fprintf(stderr, "padtool stu-demo: unknown argument %s\n", args[i].c_str());
            return 2;
        }
    }
    if (args.size() % 2 != 0) {
        std::fprintf(stderr, "padtool stu-demo: %s needs a value\n", args.back().c_str());
        return 2;
    }
    bool ok = false;
    // Base 0 lets the prefix choose the base, so "0xA5" and "165" name the same model.
    const unsigned productId = QString::fromStdString(model).toUInt(&ok, 0);
    if (!ok || !Simulator::isModel(static_cast<std::uint16_t>(productId))) {
        std::fprintf(stderr, "padtool stu-demo: unknown model %s (0xA1 to 0xA8)\n", model.c_str());
        return 2;
    }
    // Empty from here on means that no stroke was asked for, since readStroke() rejects a file
    // without points.
    std::vector<std::pair<double, double>> stroke;
    std::string error;
    if (!strokeFile.empty() && !readStroke(strokeFile, stroke, error)) {
        std::fprintf(stderr, "padtool stu-demo: %s\n", error.c_str());
        return 1;
    }

    Received received;
    // Both listeners hold a reference to received, so they must be cleared before it goes out of
    // scope.
    DriverSTU::set_listeners(
        [&received](const PenPoint& point) {
            std::lock_guard<std::mutex> guard(received.mutex);
            received.points.push_back(point);
            received.changed.notify_all();
        },
        [&received](std::int32_t code) {
            std::lock_guard<std::mutex> guard(received.mutex);
            received.errors.push_back(code);
            received.changed.notify_all();
        });

    ToolLog log;
    Simulator& simulator = Simulator::instance();
    const int pad = simulator.plug(static_cast<std::uint16_t>(productId));
    const std::string path = simulator.state(pad)->path;
    CaptureDevice::global_init();
    CaptureDevice::detect_devices_and_invalidate_preiously_found_ids_if_needed(false);
    std::shared_ptr<TabletInfo> info;
    // Other pads may be listed as well; the device path picks out the simulated one.
    for (const auto& candidate : CaptureDevice::get_plugged_in_tablets())
        if (candidate->device_type == STU && stu_device_path(*candidate) == path)
            info = candidate;
    std::shared_ptr<CaptureDevice> device;
    bool lifted = false;
    std::uint32_t session = 0;
    if (info) {
        device = CaptureDevice::connect(info->instance_id, "DEMO", false, false, "", nullptr);
        device->start_capturing();
        // Kept now because the device and the pad are gone by the time it is printed.
        session = simulator.state(pad)->sessionId;
        if (!stroke.empty()) {
            simulator.stroke(pad, stroke);
            // The lift-off is the last point of a stroke: (0, down).
            std::unique_lock<std::mutex> lock(received.mutex);
            // The condition is tested before the first wait, so a lift that arrived before the
            // lock was taken is not missed. An error also ends the wait and sets lifted; the exit
            // status tests the errors separately. After 10 seconds with neither, lifted is false.
            lifted = received.changed.wait_for(lock, std::chrono::seconds(10), [&received] {
                return !received.errors.empty() || (!received.points.empty() && received.points.back().pressure == 0 &&
                                                    received.points.back().state);
            });
        }
    }
    // Taken while the pad is still plugged in; a failure is reported only after the log has
    // finished.
    const bool saved = simulator.screen(pad).save(QString::fromStdString(screenFile), "PNG");
    // Teardown reverses the setup: first the device, then the pad, then the listeners.
    device.reset();
    simulator.unplug(pad);
    DriverSTU::set_listeners({}, {});
    const std::vector<std::string> lines = log.finish();

    if (!info) {
        std::fprintf(stderr, "padtool stu-demo: the pad was not detected\n");
        for (const std::string& line : lines)
            std::fprintf(stderr, "  %s\n", line.c_str());
        return 1;
    }
    std::printf("%s %s\n", info->tablet_name.c_str(), info->serial_number.c_str());
    std::printf("screen %dx%d, encrypted session %u\n", info->screen_width, info->screen_height,
                static_cast<unsigned>(session));
    std::lock_guard<std::mutex> guard(received.mutex);
    std::printf("%zu pen points\n", received.points.size());
    for (const PenPoint& point : received.points)
        std::printf("%.2f %.2f %d %s\n", point.x, point.y, point.pressure, point.state ? "down" : "up");
    for (std::int32_t code : received.errors)
        std::printf("error %d\n", code);
    if (!saved) {
        std::fprintf(stderr, "padtool stu-demo: %s could not be written\n", screenFile.c_str());
        return 1;
    }
    // Without a stroke there is no lift to wait for, so lifted counts only when one was drawn.
    return (stroke.empty() || lifted) && received.errors.empty() ? 0 : 1;
}
