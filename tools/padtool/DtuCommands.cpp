/*
 * Runs one complete signing on a pen display and prints the samples it yields. The Wintab provider
 * is settled before the library starts; then devices are detected, a window is put on the
 * rightmost monitor and a capture is connected to the first pen display found. The pen points come
 * from the simulator or from a user at a real display. The waiting loops process Qt events
 * themselves while they poll the device. Results are kept until the device is released and the log
 * printed, so they come last in the output.
 */
#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QWidget>
#include <cstdio>
#include <string>

#include "Subcommands.h"
#include "ToolLog.h"
#include "base/LogFormat.h"
#include "platform/wintab/sim/WintabSimulator.h"
#include "signpad/CaptureDevice.h"
#include "signpad/EventAction.h"
#include "signpad/ImageConverter.h"
#include "signpad/MonitorEnumerator.h"
#include "signpad/PadUtilities.h"
#include "signpad/WidgetsHolder.h"
#include "signpad/WintabFunctions.h"

using namespace TORVEX::SignPad;
namespace Wintab = Platform::Wintab;

namespace {

// The pen-display models: the pen's X maximum and the display's pixels (for a Y maximum of
// the same proportions).
struct Model {
    int x_max;
    int width;
    int height;
};
// The index is the --model number.
constexpr Model kModels[] = {{22095, 1280, 800},  {23671, 1920, 1080}, {22671, 1024, 600},
                             {22319, 1920, 1080}, {25631, 1920, 1080}, {29375, 1920, 1080}};
// The simulated stroke peaks at 900, below this limit.
constexpr int kPressureMax = 1023;
constexpr unsigned kReleaseWaitMs = 3000;

std::string white_png(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::white);
    return ImageConverter::instance().to_base64(std::make_shared<QImage>(image));
}

// Lines with "Signature not valid" are left out, because runDtuDemo polls is_signature_valid in a
// loop and could fill the log with them.
void print_log(ToolLog& log)
{
    for (const std::string& line : log.finish()) {
        if (line.find("Signature not valid") == std::string::npos)
            std::printf("log: %s\n", line.c_str());
    }
}

int usage()
{
    std::fprintf(stderr, "usage: padtool dtu-demo [--wintab-sim [--model 0..5] | --provider PATH]\n");
    return 2;
}

}  // namespace

// Prefers the simulator library in the program's own folder and falls back to the path fixed at
// build time. Needs the application object to exist, since applicationDirPath depends on it.
std::string simulatorProvider()
{
    const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/libzentrel_wintab_sim.so");
    return QFileInfo(beside).isFile() ? beside.toStdString() : std::string(ZENTREL_WINTAB_SIM);
}

int runDtuDemo(const std::vector<std::string>& args)
{
    bool simulator = false;
    int model = 4;
    std::string provider;
    // An option that takes a value consumes the next argument through ++i; as the last argument it
    // fails the bounds check and ends in the usage message.
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--wintab-sim")
            simulator = true;
        else if (args[i] == "--model" && i + 1 < args.size())
            model = std::atoi(args[++i].c_str());
        else if (args[i] == "--provider" && i + 1 < args.size())
            provider = args[++i];
        else
            return usage();
    }
    // Keeps the index inside kModels and lets the simulated device's name end in a single digit.
    if (model < 0 || model > 5)
        return usage();
    // The simulator wins over --provider, whichever comes first on the command line.
    if (simulator)
        provider = simulatorProvider();
    // Has to precede global_init, since the Wintab module is expected to be loaded right after
    // that call.
    set_wintab_provider_override(provider);

    ToolLog log;
    CaptureDevice::global_init();
    if (!wt_ || !wt_->module.isLoaded()) {
        print_log(log);
        return 1;
    }
    // Declared outside the block because the same control feeds the pen stroke once capturing has
    // started.
    std::unique_ptr<Wintab::SimulatorControl> sim;
    if (simulator) {
        sim = std::make_unique<Wintab::SimulatorControl>(wt_->module);
        const Model& m = kModels[model];
        // The Y maximum follows from the display's proportions in whole numbers: model 4 gives
        // 25631 * 1080 / 1920 = 14417, and its name becomes WACF104.
        sim->addDevice(m.x_max, m.x_max * m.height / m.width, kPressureMax,
                       u"WACF10" + std::u16string(1, static_cast<char16_t>(u'0' + model)));
    }
    // Detection comes after addDevice, so that the simulated tablet is there to be found.
    CaptureDevice::detect_devices_and_invalidate_preiously_found_ids_if_needed(true);
    std::shared_ptr<TabletInfo> display;
    for (const auto& info : CaptureDevice::get_plugged_in_tablets()) {
        if (info->device_type == DTU && !display)
            display = info;
    }
    if (!display) {
        print_log(log);
        std::printf("no pen display\n");
        return 1;
    }
    // Put together here but printed only after the log.
    const std::string device_line =
        makeString("Device ", display->instance_id, ": ", display->tablet_name, ", type ", display->tablet_type,
                   ", PnP id ", display->serial_number, ", Wintab device ", display->device_index);

    // The signing window over the pen display (the rightmost monitor).
    const MonitorRect screen = MonitorEnumerator::instance().get_rightmost_monitor();
    QWidget signing(nullptr, Qt::FramelessWindowHint);
    // A missing monitor reports a width of 0; the window still gets at least one pixel each way,
    // and the hint about the X server follows at the end.
    signing.setGeometry(screen.x, screen.y, std::max(screen.width, 1), std::max(screen.height, 1));
    signing.show();
    QApplication::processEvents();
    std::shared_ptr<CaptureDevice> device =
        CaptureDevice::connect(display->instance_id, "SIGNING", true, false, "", nullptr);
    auto widgets = std::make_unique<Widgets>();
    auto capture = std::make_shared<WCaptureWindow>(signing.winId(), WindowRect{0, 0, screen.width, screen.height},
                                                    white_png(8, 4), white_png(8, 4), white_png(8, 4), 1);
    // Positions are fractions of the window: signing takes the upper 80 percent, and the button
    // lies below it, from 0.85 to 0.95 of the height. On 1920x1080 the button would start at
    // 768,918 and measure 384x108.
    capture->add_signing_area({0, 0, 1, 0.8}, {0, 0, 128}, 3.0, 0);
    capture->add_button({0.4, 0.85, 0.2, 0.1}, EventAction::CONFIRMSIGNATURE);
    widgets->set_capture_window(capture);
    WidgetsHolder holder(std::move(widgets));
    device->create_widgets(holder);
    device->start_capturing();

    if (sim) {
        // A short stroke across the middle of the signing area, pressing ever harder.
        const Model& m = kModels[model];
        const int y_max = m.x_max * m.height / m.width;
        // Points are 5 time units apart, from 1000 to 1030, while x goes from 20 to 80 percent of
        // its maximum. Pressure rises from 300 to 900 over the first six points; the seventh has
        // pressure 0 and no button, which lifts the pen and ends the stroke. On model 4, x runs
        // from 5126 to 20504 at y 8650.
        for (int i = 0; i <= 6; ++i) {
            const int pressure = i < 6 ? 300 + 120 * i : 0;
            sim->pen(0, 1000 + 5 * static_cast<std::uint32_t>(i), m.x_max * (20 + 10 * i) / 100, y_max * 6 / 10,
                     static_cast<Wintab::UINT>(pressure), pressure ? 1 : 0);
        }
    }
    QElapsedTimer waited;
    waited.start();
    std::unique_ptr<Event> event;
    if (sim) {
        // The stroke is in once its points are: confirmed as the button would.
        std::string message;
        // Gives up after five seconds; confirm_pressed is called either way.
        while (!device->is_signature_valid(5, message) && waited.elapsed() < 5000)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        device->confirm_pressed();
    }
    // On a real pen display the user signs and presses the button below the signing area.
    while (!event && waited.elapsed() < 120000) {
        // Whatever event arrives first ends the wait, not just a confirmation. The clock also
        // counts the simulator's wait above, and after two minutes the code goes on without an
        // event.
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        event = device->get_event(10);
    }
    BiometricalSignatureData data;
    std::string failure;
    try {
        data = device->get_biometrical_data_base64();
    } catch (const std::exception& e) {
        // Kept rather than reported at once, so that the device is still released and the log
        // printed before the error return.
        failure = e.what();
    }
    device.reset();
    // The tablet manager's thread may still hold the device while it reports the end of the
    // signing: the library is released only after the device is gone.
    CaptureDevice::wait_for_release(kReleaseWaitMs);
    CaptureDevice::global_release();
    print_log(log);

    std::printf("%s\n", device_line.c_str());
    if (screen.width <= 0)
        std::printf("no monitor for the pen display: run it on an X server (xvfb-run -a)\n");
    if (!failure.empty()) {
        std::printf("no biometric data: %s\n", failure.c_str());
        return 1;
    }
    // Reached only when fetching the data did not throw; after a failure data would still be as it
    // was constructed, so this must stay below the check.
    const auto& meta = *data.meta_data;
    std::printf("TabletSpec: %s, input resolution %d x %d, NIC %s\n", meta.tablet_type_name.c_str(),
                meta.tablet_input_resolution.first, meta.tablet_input_resolution.second,
                bytes_to_hex(meta.nic_address.data(), meta.nic_address.size()).c_str());
    std::printf("%zu samples (time ms, x, y in tablet units, pressure 0..32767):\n", data.points.size());
    for (const auto& p : data.points)
        std::printf("  %u %.0f %.0f %d\n", p->time, p->x, p->y, p->pressure);
    return 0;
}
