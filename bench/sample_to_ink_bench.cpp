// Sample-to-ink latency of a capture: a simulated STU pad sends its pen reports at 200 per
// second; the time from each sample taken by the pad to the mirror window on the PC painting that
// sample's ink (report queue, decryption, driver thread, tablet manager, pad GUI thread,
// ink drawing, Qt paint). Reported as p50/p99 over all samples of the run (aim: p99 < 20 ms).
// The pad (0xA5) sends its encrypted reports two samples at a time, so every other sample
// waits one interval (5 ms) on the pad before it leaves: that is part of what a user sees.
//
// Each benchmark iteration is one horizontal stroke of 200 samples, 3 px apart, on its own
// row; at every repaint of the mirror window the row is read back to see which samples show.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QImage>
#include <QRegion>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/stukit/Simulator.h"
#include "signpad/CaptureDevice.h"
#include "signpad/ImageConverter.h"
#include "signpad/STUDetection.h"
#include "signpad/WidgetsHolder.h"
#include "signpad/gui/PadSurface.h"

using namespace TORVEX::SignPad;
using Platform::StuKit::Simulator;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kSamples = 200;
constexpr int kStep = 3;
constexpr int kFirstX = 100;
// The first reports of a stroke only put the pen down (the third starts the stroke at its
// point, the fourth draws the first line): samples are timed from the fourth on.
constexpr int kFirstInked = 3;
constexpr auto kInterval = std::chrono::milliseconds(5);  // 200 samples per second

// Watches the paints of the pad window and finds, in the stroke's row, how far the ink goes.
class PaintWatch : public QObject {
public:
    std::mutex mutex;
    int row = 0;
    int rightmost = -1;                   // the ink's right end in the row at the last paint
    std::vector<Clock::time_point> sent;  // per sample of the stroke
    std::vector<double> latencies_ms;
    int next = 0;  // the first sample not yet seen

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // A window's repaint comes as an update request, which paints it at once; what the
        // paint shows in the stroke's row is read back by rendering that row alone first.
        if (event->type() != QEvent::UpdateRequest)
            return false;
        const Clock::time_point now = Clock::now();
        auto* widget = static_cast<QWidget*>(watched);
        int y;
        {
            std::lock_guard<std::mutex> guard(mutex);
            y = row;
        }
        QImage line(widget->width(), 1, QImage::Format_RGB32);
        line.fill(Qt::white);
        widget->render(&line, QPoint(), QRegion(0, y, widget->width(), 1));
        std::lock_guard<std::mutex> guard(mutex);
        const QRgb* pixels = reinterpret_cast<const QRgb*>(line.constScanLine(0));
        for (int x = line.width() - 1; x > rightmost; --x) {
            if (qGray(pixels[x]) < 128) {
                rightmost = x;
                break;
            }
        }
        // Sample k is drawn once the ink reaches its x (the round cap reaches 1.5 px further,
        // less than a step).
        while (next < static_cast<int>(sent.size()) && kFirstX + kStep * next <= rightmost) {
            latencies_ms.push_back(std::chrono::duration<double, std::milli>(now - sent[next]).count());
            ++next;
        }
        return false;
    }
};

std::string whitePng(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::white);
    return ImageConverter::instance().to_base64(std::make_shared<QImage>(image));
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t index = std::min(values.size() - 1, static_cast<std::size_t>(p * (values.size() - 1) + 0.5));
    return values[index];
}

void BM_SampleToInk(benchmark::State& state)
{
    Simulator& simulator = Simulator::instance();
    const int pad = simulator.plug(0xA5);
    CaptureDevice::global_init();
    CaptureDevice::detect_devices_and_invalidate_preiously_found_ids_if_needed(false);
    int id = -1;
    for (const auto& info : CaptureDevice::get_plugged_in_tablets())
        if (info->device_type == STU && stu_device_path(*info) == simulator.state(pad)->path)
            id = info->instance_id;
    std::shared_ptr<CaptureDevice> device = CaptureDevice::connect(id, "BENCH", false, false, "", nullptr);

    // The pad's screen is the signing window; the PC mirrors it in a render window of the
    // same size, where the ink is painted.
    auto widgets = std::make_unique<Widgets>();
    const std::string white = whitePng(800, 480);
    auto capture = std::make_shared<WCaptureWindow>(0, WindowRect{0, 0, 800, 480}, white, white, white, 1);
    capture->add_signing_area({0, 0, 1, 1}, {0, 0, 0}, 3.0, 0);
    widgets->set_capture_window(capture);
    auto render = std::make_shared<WRenderWindow>(0, WindowRect{0, 0, 800, 480}, white, 1);
    render->add_render_area({0, 0, 1, 1}, {0, 0, 0}, 3.0);
    widgets->set_render_window(render);
    WidgetsHolder holder(std::move(widgets));
    if (!device->create_widgets(holder)) {
        state.SkipWithError("the signing window could not be built");
        return;
    }
    device->start_capturing();
    QApplication::processEvents();
    PadSurface* surface = nullptr;
    for (QWidget* widget : QApplication::allWidgets())
        if (auto* candidate = qobject_cast<PadSurface*>(widget))
            surface = candidate;
    if (!surface) {
        state.SkipWithError("no pad window");
        return;
    }
    PaintWatch watch;
    surface->installEventFilter(&watch);

    int stroke = 0;
    for (auto _ : state) {
        const int y = 30 + 45 * (stroke++ % 10);
        {
            std::lock_guard<std::mutex> guard(watch.mutex);
            watch.row = y;
            watch.rightmost = -1;
            watch.sent.assign(kSamples, Clock::time_point::max());
            watch.next = kFirstInked;
        }
        std::atomic<bool> done{false};
        std::thread pen([&] {
            const WacomGSS::STU::Capability capability = Simulator::modelCapability(0xA5);
            Clock::time_point tick = Clock::now();
            for (int k = 0; k < kSamples + 2; ++k) {
                std::this_thread::sleep_until(tick);
                WacomGSS::STU::ProtocolHelper::PenData pen;
                pen.pressure = k < kSamples ? 600 : 0;
                pen.rdy = k < kSamples + 1 ? 1 : 0;
                std::tie(pen.x, pen.y) =
                    Simulator::toTablet(kFirstX + kStep * std::min(k, kSamples - 1), y, capability);
                if (k < kSamples) {
                    std::lock_guard<std::mutex> guard(watch.mutex);
                    watch.sent[k] = Clock::now();
                }
                simulator.sendSamples(pad, {pen}, std::nullopt, 0);
                tick += kInterval;
            }
            done = true;
        });
        // The Qt thread waits for its events (no spinning that would take a core from the
        // threads being measured) and looks every 10 ms whether the stroke is all there.
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(5);
        QEventLoop loop;
        QTimer check;
        QObject::connect(&check, &QTimer::timeout, [&] {
            std::lock_guard<std::mutex> guard(watch.mutex);
            if ((done && watch.next >= kSamples) || Clock::now() >= deadline)
                loop.quit();
        });
        check.start(10);
        loop.exec();
        check.stop();
        pen.join();
        std::lock_guard<std::mutex> guard(watch.mutex);
        if (watch.next < kSamples)
            state.SkipWithError("the stroke's ink did not show within 5 s");
    }
    surface->removeEventFilter(&watch);
    state.counters["samples"] = static_cast<double>(watch.latencies_ms.size());
    state.counters["p50_ms"] = percentile(watch.latencies_ms, 0.50);
    state.counters["p99_ms"] = percentile(watch.latencies_ms, 0.99);
    state.counters["max_ms"] = percentile(watch.latencies_ms, 1.0);
    device.reset();
    simulator.unplug(pad);
}
BENCHMARK(BM_SampleToInk)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
