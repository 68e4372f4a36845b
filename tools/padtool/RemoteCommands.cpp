// Remote-pad subcommands: the message format between the two sides of a remote session.
#include <QApplication>
#include <QColor>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Subcommands.h"
#include "ToolLog.h"
#include "base/LogFormat.h"
#include "channels/LocalSocketTransport.h"
#include "channels/VCMessageType.h"
#include "channels/VirtualChannel.h"
#include "platform/localsocket/LocalSocket.h"
#include "platform/stukit/Simulator.h"
#include "platform/wintab/sim/WintabSimulator.h"
#include "signpad/CaptureDevice.h"
#include "signpad/EventAction.h"
#include "signpad/ImageConverter.h"
#include "signpad/MessageAsyncCommand.h"
#include "signpad/MessageChannelNotification.h"
#include "signpad/MessageDeviceList.h"
#include "signpad/MessageDriverPenData.h"
#include "signpad/MessageError.h"
#include "signpad/MonitorEnumerator.h"
#include "signpad/MouseSimulator.h"
#include "signpad/PadUtilities.h"
#include "signpad/WidgetsHolder.h"
#include "signpad/WintabFunctions.h"
#include "signpad/gui/WCaptureWindow.h"
#include "signpad/gui/Widgets.h"
#include "signpad/remote/DriverPROXY.h"
#include "signpad/remote/DynamicChannelId.h"
#include "signpad/remote/Serializer.h"
#include "signpad/remote/VC_Communicator.h"

using namespace TORVEX::SignPad;

namespace {

// The separator depends on whether anything has been written yet, so the line has no leading
// space: the bytes 0A and FF give "0A FF".
std::string hexLine(const ByteVector& bytes)
{
    std::string out;
    // Room for a space, two digits and the closing null.
    char two[4];
    for (unsigned char b : bytes) {
        std::snprintf(two, sizeof two, out.empty() ? "%02X" : " %02X", b);
        out += two;
    }
    return out;
}

}  // namespace

int runSerialize(const std::vector<std::string>& args)
{
    if (args != std::vector<std::string>{"--demo"}) {
        std::fprintf(stderr, "usage: padtool serialize --demo\n");
        return 2;
    }
    // A pen point at (10.5, 20.25) with pressure 512, touching.
    const ByteVector bytes =
        Serializer::instance().serialize(std::make_unique<MessageDriverPenData>(PenPoint({10.5f, 20.25f}, 512, true)));
    std::printf("%s\n", hexLine(bytes).c_str());
    return 0;
}

namespace {

constexpr std::uint16_t kStu530 = 0xA5;
// Limits the wait for the client's connection and also for its device list and its pad
// confirmation.
constexpr int kAcceptMs = 10000;
// Used for two waits in a row when a pen display is confirmed: first for a valid signature, then
// for the capture's end event.
constexpr int kCaptureMs = 30000;
const char* const kSlaveOwner = "SLAVE (VIRTUAL ENVIRONMENTS)";
// The client's pen display on the Wintab simulator: its pen's X and Y maxima (the proportions
// of a 1920 x 1080 display), the pressure maximum and the PnP id.
constexpr int kDisplayXMax = 25631;
constexpr int kDisplayYMax = 14417;
constexpr int kDisplayPressureMax = 1023;
const char16_t* const kDisplayPnpId = u"WACF104";
constexpr unsigned kReleaseWaitMs = 3000;

// The simulators the two sides can run on: the signature pad or the pen display.
bool knownSimulator(const std::string& sim)
{
    return sim == "stu530" || sim == "wintab";
}

// Where the server tells the simulated signer that the signing window is up (a person starts
// once they see it): a file beside the socket, in the private runtime folder.
std::string signingMarker(const std::string& socketPath)
{
    return socketPath + ".signing";
}

// The option value after `name`, or `fallback`.
std::string option(const std::vector<std::string>& args, const std::string& name, const std::string& fallback = {})
{
    // The bound leaves out a name in the last place, which has no value after it, so that case
    // gives the fallback. When a name is repeated, the first one wins.
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == name)
            return args[i + 1];
    return fallback;
}

// Sends one pad message on the command channel.
void sendCommand(VirtualChannel& channel, std::unique_ptr<Message> message)
{
    // The message is moved into the serializer, so the caller no longer has it after this call.
    channel.sendBytes(Serializer::instance().serialize(std::move(message)), VC_TYPE_DATA);
}

// The next pad message on the command channel within `ms`; null on time-out or when the
// channel ends (`ended` set).
std::unique_ptr<Message> readCommand(VirtualChannel& channel, int ms, bool& ended)
{
    QElapsedTimer timer;
    timer.start();
    // Time is spent in reads of up to 100 ms, so the end of the channel is noticed early. The last
    // read may run past `ms` by about that much.
    while (timer.elapsed() < ms) {
        DataPacket packet;
        if (!channel.tryRead(packet, 100)) {
            // A failed read may just mean that nothing has arrived yet. Only a terminated or
            // disconnected channel counts as the end; otherwise the wait goes on.
            if (channel.isTerminated() || !channel.isConnected()) {
                ended = true;
                return nullptr;
            }
            continue;
        }
        // The first data packet with a payload is the result. Empty data packets are passed over.
        if (packet.uType == VC_TYPE_DATA && !packet.payload.empty())
            return Serializer::instance().deserialize(packet.payload);
        // The end can also arrive as a packet, and it is reported in the same way as a dead
        // channel.
        if (packet.uType == VC_STATE_TERMINATED || packet.uType == VC_STATE_DISCONNECTED) {
            ended = true;
            return nullptr;
        }
    }
    // Time ran out: `ended` is left as the caller set it, which is how a time-out differs from a
    // closed channel.
    return nullptr;
}

// Names the four commands listed here. For other codes the "?" loses nothing, since the listener
// prints the number beside the name.
std::string requestName(std::int32_t code)
{
    switch (code) {
        case MessageAsyncCommand::ENABLE_INKING:
            return "enable inking";
        case MessageAsyncCommand::DISABLE_INKING:
            return "disable inking";
        case MessageAsyncCommand::CLEAR_SCREEN:
            return "clear screen";
        case MessageAsyncCommand::CLEAR_INK:
            return "clear ink";
        default:
            return "?";
    }
}

// Pad points are pixels; pen-display points are fractions of the display.
std::string penText(const PenPoint& p, bool fractions)
{
    // Fractions get four decimals because neighbouring points differ by little: on a display 1920
    // pixels wide, one pixel is about 0.0005.
    char line[96];
    std::snprintf(line, sizeof line, fractions ? "pen %.4f,%.4f pressure %d%s" : "pen %.1f,%.1f pressure %d%s", p.x,
                  p.y, p.pressure, p.state ? " touching" : "");
    return line;
}

// Draws a white image whose lower quarter is a grey band and returns it in Base64. With a height
// of 480 the band starts at row 360, just below the signing area, which takes the upper 0.75.
std::string picture(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.fillRect(0, height * 3 / 4, width, height / 4, QColor(200, 200, 200));
    // Painting is ended before the image is copied for encoding.
    painter.end();
    return ImageConverter::instance().to_base64(std::make_shared<QImage>(image));
}

// What the demo saw, in order, printed once the library's log is closed.
class Transcript {
public:
    // The lock lets the listeners and the demo itself add lines from different threads without
    // damaging the vector.
    void add(const std::string& line)
    {
        std::lock_guard<std::mutex> guard(mutex);
        lines.push_back(line);
    }
    // Returns a copy under the lock; the stored lines stay in place.
    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return lines;
    }

private:
    std::mutex mutex;
    std::vector<std::string> lines;
};

// The server's mouse as the pen display's pen drives it: each action with its desktop point.
class RecordingMouse : public MouseSimulator {
public:
    // The pen overrides below write to the transcript and do not call the base class, so the
    // stroke shows up as text rather than as pointer movement.
    explicit RecordingMouse(Transcript& transcript) : MouseSimulator(1), transcript(transcript) {}
    void pen_down(Point point) override { add("down", point); }
    void pen_up(Point point) override { add("up", point); }
    void pen_move(Point point) override { add("move", point); }

private:
    void add(const char* action, Point point)
    {
        char line[64];
        std::snprintf(line, sizeof line, "mouse %s %.1f,%.1f", action, point.first, point.second);
        transcript.add(line);
    }
    // Not owned. The transcript has to outlive the device that shares this mouse.
    Transcript& transcript;
};

// Waits for the capture's end, serving Qt events (the pad windows live on this thread).
std::unique_ptr<Event> waitForEnd(CaptureDevice& device, int ms)
{
    QElapsedTimer timer;
    timer.start();
    // Alternates up to 50 ms of waiting for an event with one round of Qt event handling, so the
    // windows keep responding. The event goes to the caller; null means time ran out.
    while (timer.elapsed() < ms) {
        std::unique_ptr<Event> event = device.get_event(50);
        if (event)
            return event;
        QApplication::processEvents();
    }
    return nullptr;
}

}  // namespace

// Plays the server side of a remote session and starts the client side as a second process. It
// asks for the client's devices, connects one over a dynamic channel, runs a capture and records
// what happens. The transcript is printed after the log is finished. Returns 0 on success, 1 if a
// step that sets `result` or the connection fails, and 2 for a bad simulator name.
int runRemoteDemo(const std::vector<std::string>& args)
{
    const std::string sim = option(args, "--sim");
    if (!knownSimulator(sim)) {
        std::fprintf(stderr, "usage: padtool remote-demo --sim stu530|wintab [--then confirm|unplug|drop]\n");
        return 2;
    }
    const bool penDisplay = sim == "wintab";
    const std::string then = option(args, "--then", "confirm");
    std::string error;
    // The process id in the name keeps two demos running at the same time from using the same
    // socket.
    const std::string path = Platform::LocalSocket::runtimePath(
        "zentrel-remote-demo-" + std::to_string(QCoreApplication::applicationPid()), &error);
    Platform::LocalSocket::Listener listener;
    // Listening starts before the client process does, so the client finds the socket when it
    // connects.
    if (path.empty() || !listener.listen(path, &error)) {
        std::fprintf(stderr, "padtool remote-demo: %s\n", error.c_str());
        return 1;
    }
    QProcess client;
    // What the client writes to standard error appears on this process's standard error.
    client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The client is this same executable, run with the remote-client subcommand.
    client.start(QCoreApplication::applicationFilePath(),
                 {"remote-client", "--socket", QString::fromStdString(path), "--sim", QString::fromStdString(sim),
                  "--then", QString::fromStdString(then)});

    // Declared outside the log's scope because it is printed after that scope ends. The listeners
    // and the recording mouse hold references to it.
    Transcript transcript;
    int result = 0;
    std::vector<std::string> logLines;
    {
        ToolLog log;
        Platform::LocalSocket::Connection connection = listener.accept(kAcceptMs, &error);
        if (!connection.isOpen()) {
            log.finish();
            std::fprintf(stderr, "padtool remote-demo: the client did not connect: %s\n", error.c_str());
            client.kill();
            client.waitForFinished();
            return 1;
        }
        // Guards `dynamic`, which this thread sets and clears while the link's callback may want
        // to terminate it.
        std::mutex linkMutex;
        std::shared_ptr<VC_Communicator> dynamic;
        // The callback refers to `linkMutex` and `dynamic`. Both are declared before the link, so
        // they are destroyed after it.
        LocalSocketTransport link(*rootVirtualChannel(), std::move(connection), [&] {
            // The client went away: its pad session ends with the channel.
            std::lock_guard<std::mutex> guard(linkMutex);
            if (dynamic)
                dynamic->terminate();
        });
        link.start();
        DriverPROXY::Listeners listeners;
        // Image requests are recorded without a code; other types are printed as asynchronous
        // commands with number and name.
        listeners.request = [&](std::int32_t type, std::int32_t code) {
            transcript.add(type == Message::IMAGE
                               ? "request IMAGE"
                               : "request ASYNCCOMMAND " + std::to_string(code) + " (" + requestName(code) + ")");
        };
        listeners.answer = [&](std::size_t) { transcript.add("  DRIVERREQUESTDONE"); };
        listeners.pen = [&](const PenPoint& p) { transcript.add(penText(p, penDisplay)); };
        listeners.spec = [&](const TabletSpec& spec) {
            const std::vector<unsigned char> nic = spec.nic_address();
            transcript.add(makeString("TABLETSPEC from the client: tablet type ", spec.tablet_type(),
                                      ", input resolution ", spec.resolution().first, " x ", spec.resolution().second,
                                      ", NIC ", bytes_to_hex(nic.data(), nic.size())));
        };
        // Separates a channel that simply ended from an error code that the client sent.
        listeners.end = [&](std::int32_t code) {
            transcript.add(code == MessageError::CHANNEL_ENDED
                               ? "proxy ended: the channel ended (MessageError 4)"
                               : "proxy ended: MessageError " + std::to_string(code) + " from the client");
        };
        // The listeners capture local variables by reference, so they are replaced with empty ones
        // before these go out of scope.
        DriverPROXY::set_listeners(std::move(listeners));
        {
            // This side may create the channel after starting the link, because the client's loop
            // writes to it only in answer to a message.
            VirtualChannel commands(0);
            bool ended = false;
            sendCommand(commands, std::make_unique<MessageAsyncCommand>(MessageAsyncCommand::REQUEST_DEVICE_LIST));
            std::unique_ptr<Message> answer = readCommand(commands, kAcceptMs, ended);
            // The cast gives null for a null message too, so a time-out, a closed channel and an
            // answer of another type all end up as "not listed".
            auto* list = dynamic_cast<MessageDeviceList*>(answer.get());
            // For the signature pad, one listed device of whatever kind is enough; for the pen
            // display, one must be of type DTU. An empty list fails in both cases.
            const bool listed = list && std::any_of(list->devices.begin(), list->devices.end(), [&](const auto& info) {
                                    return !penDisplay || info->device_type == DTU;
                                });
            if (!listed) {
                transcript.add(penDisplay ? "the client lists no pen display" : "the client lists no pad");
                result = 1;
            } else {
                transcript.add("client devices: " + std::to_string(list->devices.size()));
                CaptureDevice::global_init();
                // The client's devices are handed over before detection runs, so that the list
                // read below can include them.
                CaptureDevice::set_remote_devices(list->devices);
                CaptureDevice::detect_devices_and_invalidate_preiously_found_ids_if_needed(false);
                std::shared_ptr<TabletInfo> remote;
                // Takes the first remote device of the wanted kind. Devices plugged in on this
                // side are passed over.
                for (const auto& info : CaptureDevice::get_plugged_in_devices())
                    if (info->is_remote && !remote && (!penDisplay || info->device_type == DTU))
                        remote = info;
                transcript.add("  " + remote->tablet_name + " " + std::to_string(remote->screen_width) + "x" +
                               std::to_string(remote->screen_height) + " serial " + remote->serial_number);

                const std::uint32_t id = next_dynamic_channel_id();
                // A placeholder: when the transcript is printed, the log's own lines about the new
                // channel take its place, so they appear at the right point in the sequence.
                transcript.add("@dynamic channel");
                {
                    // From here on the link's callback can terminate this communicator if the
                    // client goes away. It is made before the request below tells the client the
                    // channel id.
                    std::lock_guard<std::mutex> guard(linkMutex);
                    dynamic = std::make_shared<VC_Communicator>(id);
                }
                // A pen display is connected with biometric data: its samples and its tablet description
                // cross the channel.
                sendCommand(commands, std::make_unique<MessageAsyncCommand>(
                                          penDisplay ? MessageAsyncCommand::C_CONNECT_BIOMETRICAL_DEVICE
                                                     : MessageAsyncCommand::C_CONNECT_DEVICE,
                                          remote->client_instance_id, static_cast<std::int32_t>(id)));
                std::shared_ptr<CaptureDevice> device =
                    CaptureDevice::connect(remote->instance_id, "SIGNING", penDisplay, false, "", dynamic);
                // Set before capturing starts, so that the stroke's first actions are recorded as
                // well.
                if (penDisplay)
                    device->set_mouse_simulator(std::make_shared<RecordingMouse>(transcript));
                // The client's pad is ready once it says so (notification 3).
                std::unique_ptr<Message> ready = readCommand(commands, kAcceptMs, ended);
                // A time-out, a closed channel or another message is noted as missing
                // confirmation. The demo continues and `result` does not change.
                auto* note = dynamic_cast<MessageChannelNotification*>(ready.get());
                transcript.add(note && note->code == 3 ? "client connected its pad" : "client did not confirm its pad");

                auto widgets = std::make_unique<Widgets>();
                std::shared_ptr<WCaptureWindow> capture;
                std::unique_ptr<QWidget> signing;
                if (penDisplay) {
                    // The signing window covers this side's pen display (the rightmost monitor),
                    // which the client's display shows.
                    const MonitorRect screen = MonitorEnumerator::instance().get_rightmost_monitor();
                    signing = std::make_unique<QWidget>(nullptr, Qt::FramelessWindowHint);
                    // At least 1 x 1, so an empty monitor rectangle still gives the window a valid
                    // size.
                    signing->setGeometry(screen.x, screen.y, std::max(screen.width, 1), std::max(screen.height, 1));
                    signing->show();
                    QApplication::processEvents();
                    // A small picture in 16:9 proportions; the pad in the other branch gets one in
                    // its own pixel size.
                    const std::string background = picture(64, 36);
                    capture = std::make_shared<WCaptureWindow>(signing->winId(),
                                                               WindowRect{0, 0, screen.width, screen.height},
                                                               background, background, background, 1);
                } else {
                    const std::string background = picture(remote->screen_width, remote->screen_height);
                    capture = std::make_shared<WCaptureWindow>(0, WindowRect{0, 0, 100, 100}, background, background,
                                                               background, 1);
                }
                capture->add_signing_area({0, 0, 1, 0.75}, {0, 0, 0}, 3.0, 0);
                // Positions are fractions of the surface. The button covers 0.4 to 0.6 across and
                // 0.8 to 0.95 down, which on 480 rows is 384 to 456, inside the grey band.
                capture->add_button({0.4, 0.8, 0.2, 0.15}, EventAction::CONFIRMSIGNATURE);
                widgets->set_capture_window(capture);
                WidgetsHolder holder(std::move(widgets));
                device->create_widgets(holder);
                device->set_capture_wnd_background_image(2);
                device->start_capturing();

                const QString marker = QString::fromStdString(signingMarker(path));
                if (penDisplay) {
                    // Opening the temporary object creates an empty file and closes it at once.
                    // The client tests only whether the file exists. It is created after capturing
                    // has started, so the stroke does not come too early.
                    QFile(marker).open(QIODevice::WriteOnly);
                    // With "unplug" or "drop" nothing is confirmed here, because the client brings
                    // about the end.
                    if (then == "confirm") {
                        // The stroke is in once its points are: confirmed as the button would.
                        QElapsedTimer waited;
                        waited.start();
                        std::string message;
                        // Serves Qt events between checks, up to 20 ms at a time. If the limit
                        // passes without a valid signature, the loop stops and Confirm is pressed
                        // all the same.
                        while (!device->is_signature_valid(5, message) && waited.elapsed() < kCaptureMs)
                            QApplication::processEvents(QEventLoop::AllEvents, 20);
                        device->confirm_pressed();
                    }
                }
                // Confirm, an unplugged device and a dropped channel are all awaited here.
                std::unique_ptr<Event> event = waitForEnd(*device, kCaptureMs);
                if (!event) {
                    transcript.add("no end of the capture");
                    result = 1;
                } else if (event->type == Event::ACTION) {
                    transcript.add(std::string("event ") +
                                   action_type_name(static_cast<EventAction*>(event.get())->action));
                } else {
                    transcript.add(event->type == Event::TERMINATE ? "event TERMINATE" : "event");
                }
                std::string why;
                // `why` receives the reason when the signature is not valid, and the else branch
                // prints it.
                transcript.add(device->is_signature_valid(5, why) ? "signature on the server: valid"
                                                                  : "signature on the server: " + why);
                // Biometric data is read only after an action event on the pen display, the one
                // case where the device was connected with it.
                if (penDisplay && event && event->type == Event::ACTION) {
                    // Scaled with the tablet description the client sent: this side has no pen display.
                    try {
                        const BiometricalSignatureData data = device->get_biometrical_data_base64();
                        const auto& meta = *data.meta_data;
                        transcript.add(makeString("biometric data: ", meta.tablet_type_name, ", input resolution ",
                                                  meta.tablet_input_resolution.first, " x ",
                                                  meta.tablet_input_resolution.second, ", ", data.points.size(),
                                                  " samples (time ms, x, y in tablet units, pressure 0..32767):"));
                        for (const auto& p : data.points)
                            transcript.add(makeString("  ", p->time, " ", std::lround(p->x), " ", std::lround(p->y),
                                                      " ", p->pressure));
                    } catch (const std::exception& e) {
                        transcript.add(std::string("no biometric data: ") + e.what());
                        result = 1;
                    }
                }
                // Capturing is stopped here only when an action ended it; after a termination or a
                // time-out the device is just released.
                if (event && event->type == Event::ACTION) {
                    device->stop_capturing();
                }
                // This function's own reference has to go first, or the wait below could not see
                // the device released.
                device.reset();
                // The session thread may still hold the device for a moment (a late pen report);
                // the proxy ends, and says so, when the device goes.
                CaptureDevice::wait_for_release(kReleaseWaitMs);
                // Removing a file that was never created merely returns false, so the signature
                // pad case needs no check.
                QFile::remove(marker);
                {
                    // The client's process may be going away at this moment, and the link's
                    // callback reads the same pointer.
                    std::lock_guard<std::mutex> guard(linkMutex);
                    dynamic.reset();
                }
                // The client leaves its loop only when its command channel ends, so this comes
                // before the wait for its process.
                commands.terminate(true);
            }
        }
        // Done while the captured variables still exist, and before the link stops.
        DriverPROXY::set_listeners({});
        // Waits up to 10 seconds. A client that is still running is killed after the transcript
        // has been printed.
        client.waitForFinished(10000);
        link.stop();
        logLines = log.finish();
    }
    for (const std::string& line : transcript.take()) {
        // Ordinary lines are printed as they are. The placeholder is replaced by matching log
        // lines, cut so that they start at "Creating".
        if (line != "@dynamic channel") {
            std::printf("%s\n", line.c_str());
            continue;
        }
        for (const std::string& logged : logLines)
            if (logged.find("Creating dynamic channel with id: ") != std::string::npos)
                std::printf("%s\n", logged.substr(logged.find("Creating")).c_str());
    }
    // Reached with a running client only if the wait above timed out. It must have stopped before
    // its exit code is read.
    if (client.state() != QProcess::NotRunning) {
        client.kill();
        client.waitForFinished();
    }
    // The client's exit code is shown but does not change the value returned.
    std::printf("client exit code: %d\n", client.exitCode());
    return result;
}

// Plays the client side: it connects to the server's socket, then answers commands until the
// command channel ends. A separate thread acts as the signer. Returns 2 for bad arguments, 1 if
// the socket cannot be reached, and 0 otherwise, even if connecting to the pad failed.
int runRemoteClient(const std::vector<std::string>& args)
{
    const std::string path = option(args, "--socket");
    const std::string then = option(args, "--then", "confirm");
    const std::string simulator = option(args, "--sim");
    if (path.empty() || !knownSimulator(simulator)) {
        std::fprintf(stderr,
                     "usage: padtool remote-client --socket PATH --sim stu530|wintab [--then confirm|unplug|drop]\n");
        return 2;
    }
    const bool penDisplay = simulator == "wintab";
    Platform::StuKit::Simulator& sim = Platform::StuKit::Simulator::instance();
    // The pad is plugged in before the server can ask for devices. With the pen display no pad is
    // plugged in, and -1 marks that.
    const int pad = penDisplay ? -1 : sim.plug(kStu530);
    std::string error;
    Platform::LocalSocket::Connection connection = Platform::LocalSocket::connectTo(path, &error);
    if (!connection.isOpen()) {
        std::fprintf(stderr, "padtool remote-client: %s\n", error.c_str());
        return 1;
    }
    ToolLog log;
    // Put in place before global_init() and the first device search, so that both meet the
    // simulator.
    if (penDisplay)
        set_wintab_provider_override(simulatorProvider());
    LocalSocketTransport link(*rootVirtualChannel(), std::move(connection));
    // Declared outside the command loop because the signer thread may still be running when the
    // loop ends. It uses `display` and `dropDevice` by reference until it is joined.
    std::shared_ptr<CaptureDevice> device;
    std::thread pen;
    std::unique_ptr<Platform::Wintab::SimulatorControl> display;
    // Set by the signer thread and acted on by the command loop, so the device pointer is changed
    // on one thread only.
    std::atomic<bool> dropDevice{false};
    {
        // The command channel exists before the first packet can arrive (packets for a channel
        // that does not exist yet are dropped).
        VirtualChannel commands(0);
        link.start();
        CaptureDevice::global_init();
        // The simulated display is added before the loop handles the server's device list request,
        // so the search finds it.
        if (penDisplay && wt_ && wt_->module.isLoaded()) {
            display = std::make_unique<Platform::Wintab::SimulatorControl>(wt_->module);
            display->addDevice(kDisplayXMax, kDisplayYMax, kDisplayPressureMax, kDisplayPnpId);
        }
        for (;;) {
            bool ended = false;
            // The short time-out brings the loop round about five times a second, so a drop is
            // carried out even when no command arrives.
            std::unique_ptr<Message> message = readCommand(commands, 200, ended);
            if (ended)
                break;
            // exchange() reads and clears the flag in one step, so one drop releases the device
            // once.
            if (dropDevice.exchange(false))
                device.reset();  // the client's side ends the channel
            // Null after a time-out, and null for messages of other types; both just lead to the
            // next round.
            auto* command = dynamic_cast<MessageAsyncCommand*>(message.get());
            if (!command)
                continue;
            if (command->command == MessageAsyncCommand::REQUEST_DEVICE_LIST) {
                // Detection runs again for each request, so the answer reflects what is plugged in
                // at that moment.
                CaptureDevice::detect_devices_and_invalidate_preiously_found_ids_if_needed(false);
                auto list = std::make_unique<MessageDeviceList>();
                list->devices = CaptureDevice::get_plugged_in_tablets();
                sendCommand(commands, std::move(list));
            } else if (command->command == MessageAsyncCommand::C_CONNECT_DEVICE ||
                       command->command == MessageAsyncCommand::C_CONNECT_BIOMETRICAL_DEVICE) {
                // The second value of the command is the dynamic channel's id, and the first is
                // the id of the device to connect.
                auto communicator = std::make_shared<VC_Communicator>(static_cast<std::uint32_t>(command->value2));
                try {
                    device = CaptureDevice::connect(
                        command->value1, kSlaveOwner,
                        command->command == MessageAsyncCommand::C_CONNECT_BIOMETRICAL_DEVICE, true, "", communicator);
                } catch (const std::exception& e) {
                    // After a failed connection no notification is sent. The server's wait then
                    // runs out and it records that the pad was not confirmed.
                    logFormat(QtCriticalMsg, "Exception while connecting to tablet: %s, unique_id: %d", e.what(),
                              command->value1);
                    continue;
                }
                // Sent only after connect() has returned without an exception; the server checks
                // for this code 3.
                sendCommand(commands, std::make_unique<MessageChannelNotification>(3));
                if (display) {
                    // The signer: once the signing window is up, a short stroke across the
                    // middle of the display, pressing ever harder, then the plug or the end
                    // (Confirm is the server's window's).
                    pen = std::thread([&display, then, &dropDevice, marker = signingMarker(path)] {
                        // Waits up to 1000 * 20 ms = 20 seconds for the marker, then goes on even
                        // if it has not appeared.
                        for (int i = 0; i < 1000 && !QFile::exists(QString::fromStdString(marker)); ++i)
                            std::this_thread::sleep_for(std::chrono::milliseconds(20));
                        std::this_thread::sleep_for(std::chrono::milliseconds(300));
                        // Seven reports: x moves from 20 to 80 percent of the width while y stays
                        // at 60 percent. Multiplying before dividing keeps the integer result
                        // exact to one unit, so the first x is 25631 * 20 / 100 = 5126.
                        for (int i = 0; i <= 6; ++i) {
                            // Pressure rises from 300 to 900 in steps of 120. The seventh report
                            // has 0 and lifts the pen.
                            const int pressure = i < 6 ? 300 + 120 * i : 0;
                            display->pen(0, 1000 + 5 * static_cast<std::uint32_t>(i),
                                         kDisplayXMax * (20 + 10 * i) / 100, kDisplayYMax * 6 / 10,
                                         static_cast<Platform::Wintab::UINT>(pressure), pressure ? 1 : 0);
                        }
                        // The plug or the drop comes after the lifting report, so the stroke is
                        // complete by then.
                        if (then == "unplug")
                            display->removeDevice(0);
                        else if (then == "drop")
                            dropDevice = true;
                    });
                    continue;
                }
                // The signer: once the pad inks, a short stroke, then Confirm, the plug or the end.
                pen = std::thread([&sim, pad, then, &dropDevice] {
                    // Also gives up after about 20 seconds and then draws anyway.
                    for (int i = 0; i < 1000; ++i) {
                        // The state can be empty, so it is tested before the inking mode is read.
                        const auto state = sim.state(pad);
                        if (state && state->inkingMode != 0)
                            break;
                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    }
                    // A person starts a moment after the pad lights up.
                    std::this_thread::sleep_for(std::chrono::milliseconds(300));
                    // Nine points: x runs from 200 to 520 while y alternates between 150 and 210.
                    // On 480 rows this stays in the signing area, which ends at 360.
                    std::vector<std::pair<double, double>> stroke;
                    for (int i = 0; i <= 8; ++i)
                        stroke.emplace_back(200 + 40 * i, 150 + (i % 2) * 60);
                    sim.stroke(pad, stroke);
                    // In the remaining case Confirm is tapped at y 0.875 * 480 = 420, within the
                    // button's rows 384 to 456.
                    if (then == "unplug")
                        sim.unplug(pad);
                    else if (then == "drop")
                        dropDevice = true;
                    else
                        sim.tap(pad, 400, 0.875 * 480);
                });
            } else if (command->command == MessageAsyncCommand::DISCONNECT_DEVICE) {
                // Only the device goes; the loop keeps serving commands until the channel ends.
                device.reset();
            }
        }
    }
    // The signer uses the simulators and the flag, so it has to finish before the function takes
    // them apart.
    if (pen.joinable())
        pen.join();
    // After a drop or a disconnect command the pointer is already empty, and resetting it again
    // does nothing.
    device.reset();
    // The pen display's session thread may still hold the device while it reports the end.
    if (penDisplay)
        CaptureDevice::wait_for_release(kReleaseWaitMs);
    // Stopped after the device has been released, because the device's channel runs over this
    // link.
    link.stop();
    // PADTOOL_CLIENT_LOG=1 shows what the client's pad library logged (on standard error).
    const bool show = std::getenv("PADTOOL_CLIENT_LOG") != nullptr;
    // The log is finished in either case; `show` only decides whether its lines are printed.
    for (const std::string& line : log.finish())
        if (show)
            std::fprintf(stderr, "client: %s\n", line.c_str());
    return 0;
}
