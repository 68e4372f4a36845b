// Remote-pad subcommands: the message format between the two sides of a remote session.
#include <QApplication>
#include <QColor>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <atomic>
#include <chrono>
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
#include "signpad/CaptureDevice.h"
#include "signpad/EventAction.h"
#include "signpad/ImageConverter.h"
#include "signpad/MessageAsyncCommand.h"
#include "signpad/MessageChannelNotification.h"
#include "signpad/MessageDeviceList.h"
#include "signpad/MessageDriverPenData.h"
#include "signpad/MessageError.h"
#include "signpad/PadUtilities.h"
#include "signpad/WidgetsHolder.h"
#include "signpad/gui/WCaptureWindow.h"
#include "signpad/gui/Widgets.h"
#include "signpad/remote/DriverPROXY.h"
#include "signpad/remote/DynamicChannelId.h"
#include "signpad/remote/Serializer.h"
#include "signpad/remote/VC_Communicator.h"

using namespace TORVEX::SignPad;

namespace {

std::string hexLine(const ByteVector& bytes)
{
    std::string out;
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
constexpr int kAcceptMs = 10000;
constexpr int kCaptureMs = 30000;
const char* const kSlaveOwner = "SLAVE (VIRTUAL ENVIRONMENTS)";

// The option value after `name`, or `fallback`.
std::string option(const std::vector<std::string>& args, const std::string& name, const std::string& fallback = {})
{
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == name)
            return args[i + 1];
    return fallback;
}

// Sends one pad message on the command channel.
void sendCommand(VirtualChannel& channel, std::unique_ptr<Message> message)
{
    channel.sendBytes(Serializer::instance().serialize(std::move(message)), VC_TYPE_DATA);
}

// The next pad message on the command channel within `ms`; null on time-out or when the
// channel ends (`ended` set).
std::unique_ptr<Message> readCommand(VirtualChannel& channel, int ms, bool& ended)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        DataPacket packet;
        if (!channel.tryRead(packet, 100)) {
            if (channel.isTerminated() || !channel.isConnected()) {
                ended = true;
                return nullptr;
            }
            continue;
        }
        if (packet.uType == VC_TYPE_DATA && !packet.payload.empty())
            return Serializer::instance().deserialize(packet.payload);
        if (packet.uType == VC_STATE_TERMINATED || packet.uType == VC_STATE_DISCONNECTED) {
            ended = true;
            return nullptr;
        }
    }
    return nullptr;
}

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

std::string penText(const PenPoint& p)
{
    char line[96];
    std::snprintf(line, sizeof line, "pen %.1f,%.1f pressure %d%s", p.x, p.y, p.pressure, p.state ? " touching" : "");
    return line;
}

std::string picture(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.fillRect(0, height * 3 / 4, width, height / 4, QColor(200, 200, 200));
    painter.end();
    return ImageConverter::instance().to_base64(std::make_shared<QImage>(image));
}

// What the demo saw, in order, printed once the library's log is closed.
class Transcript {
public:
    void add(const std::string& line)
    {
        std::lock_guard<std::mutex> guard(mutex);
        lines.push_back(line);
    }
    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return lines;
    }

private:
    std::mutex mutex;
    std::vector<std::string> lines;
};

// Waits for the capture's end, serving Qt events (the pad windows live on this thread).
std::unique_ptr<Event> waitForEnd(CaptureDevice& device, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        std::unique_ptr<Event> event = device.get_event(50);
        if (event)
            return event;
        QApplication::processEvents();
    }
    return nullptr;
}

}  // namespace

int runRemoteDemo(const std::vector<std::string>& args)
{
    if (option(args, "--sim") != "stu530") {
        std::fprintf(stderr, "usage: padtool remote-demo --sim stu530 [--then confirm|unplug|drop]\n");
        return 2;
    }
    const std::string then = option(args, "--then", "confirm");
    std::string error;
    const std::string path = Platform::LocalSocket::runtimePath(
        "zentrel-remote-demo-" + std::to_string(QCoreApplication::applicationPid()), &error);
    Platform::LocalSocket::Listener listener;
    if (path.empty() || !listener.listen(path, &error)) {
        std::fprintf(stderr, "padtool remote-demo: %s\n", error.c_str());
        return 1;
    }
    QProcess client;
    client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    client.start(QCoreApplication::applicationFilePath(), {"remote-client", "--socket", QString::fromStdString(path),
                                                           "--sim", "stu530", "--then", QString::fromStdString(then)});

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
        std::mutex linkMutex;
        std::shared_ptr<VC_Communicator> dynamic;
        LocalSocketTransport link(*rootVirtualChannel(), std::move(connection), [&] {
            // The client went away: its pad session ends with the channel.
            std::lock_guard<std::mutex> guard(linkMutex);
            if (dynamic)
                dynamic->terminate();
        });
        link.start();
        DriverPROXY::Listeners listeners;
        listeners.request = [&](std::int32_t type, std::int32_t code) {
            transcript.add(type == Message::IMAGE
                               ? "request IMAGE"
                               : "request ASYNCCOMMAND " + std::to_string(code) + " (" + requestName(code) + ")");
        };
        listeners.answer = [&](std::size_t) { transcript.add("  DRIVERREQUESTDONE"); };
        listeners.pen = [&](const PenPoint& p) { transcript.add(penText(p)); };
        listeners.end = [&](std::int32_t code) {
            transcript.add(code == MessageError::CHANNEL_ENDED
                               ? "proxy ended: the channel ended (MessageError 4)"
                               : "proxy ended: MessageError " + std::to_string(code) + " from the client");
        };
        DriverPROXY::set_listeners(std::move(listeners));
        {
            VirtualChannel commands(0);
            bool ended = false;
            sendCommand(commands, std::make_unique<MessageAsyncCommand>(MessageAsyncCommand::REQUEST_DEVICE_LIST));
            std::unique_ptr<Message> answer = readCommand(commands, kAcceptMs, ended);
            auto* list = dynamic_cast<MessageDeviceList*>(answer.get());
            if (!list || list->devices.empty()) {
                transcript.add("the client lists no pad");
                result = 1;
            } else {
                transcript.add("client devices: " + std::to_string(list->devices.size()));
                CaptureDevice::global_init();
                CaptureDevice::set_remote_devices(list->devices);
                CaptureDevice::detect_devices_and_invalidate_preiously_found_ids_if_needed(false);
                std::shared_ptr<TabletInfo> remote;
                for (const auto& info : CaptureDevice::get_plugged_in_devices())
                    if (info->is_remote && !remote)
                        remote = info;
                transcript.add("  " + remote->tablet_name + " " + std::to_string(remote->screen_width) + "x" +
                               std::to_string(remote->screen_height) + " serial " + remote->serial_number);

                const std::uint32_t id = next_dynamic_channel_id();
                transcript.add("@dynamic channel");
                {
                    std::lock_guard<std::mutex> guard(linkMutex);
                    dynamic = std::make_shared<VC_Communicator>(id);
                }
                sendCommand(commands, std::make_unique<MessageAsyncCommand>(MessageAsyncCommand::C_CONNECT_DEVICE,
                                                                            remote->client_instance_id,
                                                                            static_cast<std::int32_t>(id)));
                std::shared_ptr<CaptureDevice> device =
                    CaptureDevice::connect(remote->instance_id, "SIGNING", false, false, "", dynamic);
                // The client's pad is ready once it says so (notification 3).
                std::unique_ptr<Message> ready = readCommand(commands, kAcceptMs, ended);
                auto* note = dynamic_cast<MessageChannelNotification*>(ready.get());
                transcript.add(note && note->code == 3 ? "client connected its pad" : "client did not confirm its pad");

                auto widgets = std::make_unique<Widgets>();
                const std::string background = picture(remote->screen_width, remote->screen_height);
                auto capture = std::make_shared<WCaptureWindow>(0, WindowRect{0, 0, 100, 100}, background, background,
                                                                background, 1);
                capture->add_signing_area({0, 0, 1, 0.75}, {0, 0, 0}, 3.0, 0);
                capture->add_button({0.4, 0.8, 0.2, 0.15}, EventAction::CONFIRMSIGNATURE);
                widgets->set_capture_window(capture);
                WidgetsHolder holder(std::move(widgets));
                device->create_widgets(holder);
                device->set_capture_wnd_background_image(2);
                device->start_capturing();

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
                transcript.add(device->is_signature_valid(5, why) ? "signature on the server: valid"
                                                                  : "signature on the server: " + why);
                if (event && event->type == Event::ACTION) {
                    device->stop_capturing();
                }
                device.reset();
                {
                    std::lock_guard<std::mutex> guard(linkMutex);
                    dynamic.reset();
                }
                commands.terminate(true);
            }
        }
        DriverPROXY::set_listeners({});
        client.waitForFinished(10000);
        link.stop();
        logLines = log.finish();
    }
    for (const std::string& line : transcript.take()) {
        if (line != "@dynamic channel") {
            std::printf("%s\n", line.c_str());
            continue;
        }
        for (const std::string& logged : logLines)
            if (logged.find("Creating dynamic channel with id: ") != std::string::npos)
                std::printf("%s\n", logged.substr(logged.find("Creating")).c_str());
    }
    if (client.state() != QProcess::NotRunning) {
        client.kill();
        client.waitForFinished();
    }
    std::printf("client exit code: %d\n", client.exitCode());
    return result;
}

int runRemoteClient(const std::vector<std::string>& args)
{
    const std::string path = option(args, "--socket");
    const std::string then = option(args, "--then", "confirm");
    if (path.empty() || option(args, "--sim") != "stu530") {
        std::fprintf(stderr, "usage: padtool remote-client --socket PATH --sim stu530 [--then confirm|unplug|drop]\n");
        return 2;
    }
    Platform::StuKit::Simulator& sim = Platform::StuKit::Simulator::instance();
    const int pad = sim.plug(kStu530);
    std::string error;
    Platform::LocalSocket::Connection connection = Platform::LocalSocket::connectTo(path, &error);
    if (!connection.isOpen()) {
        std::fprintf(stderr, "padtool remote-client: %s\n", error.c_str());
        return 1;
    }
    ToolLog log;
    LocalSocketTransport link(*rootVirtualChannel(), std::move(connection));
    std::shared_ptr<CaptureDevice> device;
    std::thread pen;
    std::atomic<bool> dropDevice{false};
    {
        // The command channel exists before the first packet can arrive (packets for a channel
        // that does not exist yet are dropped).
        VirtualChannel commands(0);
        link.start();
        CaptureDevice::global_init();
        for (;;) {
            bool ended = false;
            std::unique_ptr<Message> message = readCommand(commands, 200, ended);
            if (ended)
                break;
            if (dropDevice.exchange(false))
                device.reset();  // the client's side ends the channel
            auto* command = dynamic_cast<MessageAsyncCommand*>(message.get());
            if (!command)
                continue;
            if (command->command == MessageAsyncCommand::REQUEST_DEVICE_LIST) {
                CaptureDevice::detect_devices_and_invalidate_preiously_found_ids_if_needed(false);
                auto list = std::make_unique<MessageDeviceList>();
                list->devices = CaptureDevice::get_plugged_in_tablets();
                sendCommand(commands, std::move(list));
            } else if (command->command == MessageAsyncCommand::C_CONNECT_DEVICE ||
                       command->command == MessageAsyncCommand::C_CONNECT_BIOMETRICAL_DEVICE) {
                auto communicator = std::make_shared<VC_Communicator>(static_cast<std::uint32_t>(command->value2));
                try {
                    device = CaptureDevice::connect(
                        command->value1, kSlaveOwner,
                        command->command == MessageAsyncCommand::C_CONNECT_BIOMETRICAL_DEVICE, true, "", communicator);
                } catch (const std::exception& e) {
                    logFormat(QtCriticalMsg, "Exception while connecting to tablet: %s, unique_id: %d", e.what(),
                              command->value1);
                    continue;
                }
                sendCommand(commands, std::make_unique<MessageChannelNotification>(3));
                // The signer: once the pad inks, a short stroke, then Confirm, the plug or the end.
                pen = std::thread([&sim, pad, then, &dropDevice] {
                    for (int i = 0; i < 1000; ++i) {
                        const auto state = sim.state(pad);
                        if (state && state->inkingMode != 0)
                            break;
                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    }
                    // A person starts a moment after the pad lights up.
                    std::this_thread::sleep_for(std::chrono::milliseconds(300));
                    std::vector<std::pair<double, double>> stroke;
                    for (int i = 0; i <= 8; ++i)
                        stroke.emplace_back(200 + 40 * i, 150 + (i % 2) * 60);
                    sim.stroke(pad, stroke);
                    if (then == "unplug")
                        sim.unplug(pad);
                    else if (then == "drop")
                        dropDevice = true;
                    else
                        sim.tap(pad, 400, 0.875 * 480);
                });
            } else if (command->command == MessageAsyncCommand::DISCONNECT_DEVICE) {
                device.reset();
            }
        }
    }
    if (pen.joinable())
        pen.join();
    device.reset();
    link.stop();
    // PADTOOL_CLIENT_LOG=1 shows what the client's pad library logged (on standard error).
    const bool show = std::getenv("PADTOOL_CLIENT_LOG") != nullptr;
    for (const std::string& line : log.finish())
        if (show)
            std::fprintf(stderr, "client: %s\n", line.c_str());
    return 0;
}
