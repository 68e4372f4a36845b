/*
 * Runs one signing session with the mouse as the pen. It shows a signing window and a mirror
 * window, describes their areas and buttons through the windows' native ids, and passes both
 * descriptions to the mouse device in one holder. The main code then pumps events until the device
 * reports one. The order matters: global_init comes before detection, create_widgets before
 * start_capturing, and the device is let go before global_release. A confirmed signature is
 * written as a PNG and gives status 0; other endings give 1.
 */
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QWidget>
#include <cstdio>
#include <cstring>
#include <string>

#include "Subcommands.h"
#include "signpad/Base64Codec.h"
#include "signpad/CaptureDevice.h"
#include "signpad/EventAction.h"
#include "signpad/ImageConverter.h"
#include "signpad/PadUtilities.h"
#include "signpad/WidgetsHolder.h"

using namespace TORVEX::SignPad;

namespace {

std::string whitePng(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    // A QImage made from a size starts with uninitialised pixels, so the fill is needed before
    // encoding.
    image.fill(Qt::white);
    return ImageConverter::instance().to_base64(std::make_shared<QImage>(image));
}

}  // namespace

int runMouseSign(const std::vector<std::string>& args)
{
    std::string out = "sig.png";
    bool demo = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--out" && i + 1 < args.size())
            out = args[++i];
        else if (args[i] == "--demo")
            demo = true;
    }
    QWidget signing(nullptr, Qt::FramelessWindowHint);
    signing.setWindowTitle("Signature");
    signing.setGeometry(0, 0, 800, 400);
    signing.show();
    QWidget mirror(nullptr, Qt::FramelessWindowHint);
    mirror.setGeometry(0, 450, 400, 200);
    mirror.show();
    // No event loop runs here, so the events queued by the two show() calls are handled by hand.
    QApplication::processEvents();

    CaptureDevice::global_init();
    CaptureDevice::detect_devices_and_invalidate_preiously_found_ids_if_needed(false);
    // The last mouse in the list wins; -1 stands for none found.
    int id = -1;
    for (const auto& info : CaptureDevice::get_plugged_in_devices())
        if (info->device_type == MOUSE)
            id = info->instance_id;
    std::shared_ptr<CaptureDevice> device = CaptureDevice::connect(id, "SIGNING", false, false, "", nullptr);
    auto widgets = std::make_unique<Widgets>();
    auto capture = std::make_shared<WCaptureWindow>(signing.winId(), WindowRect{0, 0, 800, 400}, whitePng(8, 4),
                                                    whitePng(8, 4), whitePng(8, 4), 1);
    capture->add_signing_area({0, 0, 1, 0.75}, {0, 0, 128}, 3.0, 0);
    capture->add_label("Sign above, then Confirm (left) or Cancel (right)", {0.02, 0.8, 0, 0}, 2, 14, "DejaVu Sans", 0,
                       {0, 0, 0});
    // Areas are fractions of the window: on 800 by 400 this button spans x 440 to 600 and y 320 to
    // 380. The demo clicks at (520, 350), its middle, so moving the button means changing the demo
    // too.
    capture->add_button({0.55, 0.8, 0.2, 0.15}, EventAction::CONFIRMSIGNATURE);
    capture->add_button({0.78, 0.8, 0.2, 0.15}, EventAction::CANCEL);
    auto render = std::make_shared<WRenderWindow>(mirror.winId(), WindowRect{0, 0, 400, 200}, whitePng(8, 4), 1);
    render->add_render_area({0, 0, 1, 1}, {0, 0, 128}, 1.5);
    widgets->set_capture_window(capture);
    widgets->set_render_window(render);
    WidgetsHolder holder(std::move(widgets));
    if (!device->create_widgets(holder)) {
        std::fprintf(stderr, "padtool: the signing windows could not be built\n");
        return 1;
    }
    device->start_capturing();
    if (demo) {
        // Runs beside the loop below, which has to be pumping events to receive the input. The
        // coordinates are those of the screen and fit because the signing window sits at (0, 0).
        // The stroke stays above y 300, the lower edge of the signing area.
        QProcess::startDetached("xdotool", {"sleep",     "0.5",  "mousemove", "100",   "100",  "mousedown", "1",
                                            "sleep",     "0.05", "mousemove", "300",   "200",  "sleep",     "0.05",
                                            "mousemove", "500",  "120",       "sleep", "0.05", "mouseup",   "1",
                                            "sleep",     "0.3",  "mousemove", "520",   "350",  "click",     "1"});
    }
    std::unique_ptr<Event> event;
    QElapsedTimer waited;
    waited.start();
    // Ends at the first event, or after 120000 ms with event still null.
    while (!event && waited.elapsed() < 120000) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        event = device->get_event(10);
    }
    // -1 covers both a timeout and an event of another kind. The type is tested first because
    // static_cast checks nothing itself.
    const int action = event && event->type == Event::ACTION ? static_cast<EventAction*>(event.get())->action : -1;
    std::string message;
    // Called for its message alone. In a text holding ": 42 <", the + 2 skips the colon and the
    // blank, so 42 is printed.
    device->is_signature_valid(1000000, message);
    const std::size_t from = message.find(": ") + 2;
    std::printf("%s\n%s points\n", action >= 0 ? action_type_name(action).c_str() : "no action",
                message.substr(from, message.find(" <") - from).c_str());
    if (action == EventAction::CONFIRMSIGNATURE) {
        const std::string png = device->get_signature_image_base64({400, 150}, 1, {0, 0, 0}, {255, 255, 255, 255}, 2.0);
        const std::vector<char> bytes = base64_decode(png);
        QFile file(QString::fromStdString(out));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes.data(), static_cast<qint64>(bytes.size())) < 0) {
            std::fprintf(stderr, "padtool: cannot write %s\n", out.c_str());
            return 1;
        }
    }
    device.reset();
    // The tablet manager's thread may still hold the device while it reports the action.
    CaptureDevice::wait_for_release(3000);
    CaptureDevice::global_release();
    return action == EventAction::CONFIRMSIGNATURE ? 0 : 1;
}
