/*
 * Serves the command channel of a remote session on its own thread. start() creates channel and
 * thread, run() reads packets one after another, and handlePacket() handles handshakes and
 * disconnects itself and passes serialized pad messages to parse_data_messages(). Both sides run
 * this code; the session mode decides which requests a side acts on. A pad opened for the peer
 * gets a second thread that watches its events and reports its end by posting a packet into the
 * command loop. Senders share the channel pointer under commandLock, while the served pad is
 * handled on the command thread until stop() has seen that thread end.
 */
#include "capture/remote/VCBackend.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMetaMethod>
#include <QThread>
#include <exception>
#include <mutex>
#include <string>

#include "base/LogFormat.h"
#include "capture/SignPadGUI.h"
#include "channels/SessionHooks.h"
#include "channels/VCMessageType.h"
#include "channels/VirtualChannel.h"
#include "channels/serverapi.h"
#include "signpad/CaptureDevice.h"
#include "signpad/Event.h"
#include "signpad/MessageAsyncCommand.h"
#include "signpad/MessageChannelNotification.h"
#include "signpad/MessageDeviceList.h"
#include "signpad/remote/Serializer.h"
#include "signpad/remote/VC_Communicator.h"
#include "syncview/WebApi.h"
#include "viewer/LectornModule.h"

using TORVEX::SignPad::CaptureDevice;
using TORVEX::SignPad::Message;
using TORVEX::SignPad::MessageAsyncCommand;
using TORVEX::SignPad::MessageChannelNotification;
using TORVEX::SignPad::MessageDeviceList;
using TORVEX::SignPad::Serializer;

namespace {

constexpr std::uint32_t CommandChannelId = 0;
// Also bounds how long run() takes to notice a terminated channel, so it has to stay well below
// stopLimitMs (1000 against 3000), or stop() gives up on a healthy thread.
constexpr int ReadWaitMs = 1000;
// The event reader holds the pad for up to this long per pass, so disconnect_device() can block
// for about a second while joining it.
constexpr int EventWaitMs = 1000;
// How often stop() looks whether the thread has ended (and serves the GUI thread's events).
constexpr int stopPollMs = 20;

// The command channel while run() keeps it, shared so that a sender on another thread never
// sends on a channel being destroyed.
std::mutex commandLock;
// Set by start() and reset when run() ends. Users copy the pointer under commandLock and work on
// the copy, which keeps the channel alive even if run() drops this one meanwhile.
std::shared_ptr<VirtualChannel> commandChannel;

// The bytes come from the peer, so they are escaped before they go into a log line.
std::string payloadText(const DataPacket& packet)
{
    return escapeForLog(std::string(packet.payload.begin(), packet.payload.end()));
}

// A reply on the command channel that repeats the request's uRemoteId.
void reply(std::uint16_t type, const char* text, std::uint32_t remoteId)
{
    DataPacket packet(type, std::string(text));
    packet.uRemoteId = remoteId;
    std::shared_ptr<VirtualChannel> channel;
    {
        // The lock covers just the copy of the pointer. Sending happens after it is released, so a
        // slow send does not hold up other senders or the end of run().
        std::lock_guard<std::mutex> guard(commandLock);
        channel = commandChannel;
    }
    if (channel)
        channel->send(packet);
}

}  // namespace

VCBackend::VCBackend() = default;

VCBackend::~VCBackend()
{
    stop();
}

void VCBackend::start()
{
    // The command channel is there before the caller brings a transport up: the peer's first
    // packets (its handshake among them, which is not kept for a channel that does not exist
    // yet) must find it, however late this thread gets going.
    {
        std::lock_guard<std::mutex> guard(commandLock);
        commandChannel = std::make_shared<VirtualChannel>(CommandChannelId, rootVirtualChannel());
    }
    // The connection type is automatic, so Qt chooses the delivery when the signal fires. By then
    // the backend lives in the new thread, and run() executes there.
    thread = new QThread;
    connect(thread, &QThread::started, this, &VCBackend::run);
    SignPadGUI* gui = SignPadGUI::instance();
    connect(this, &VCBackend::detectPluggedInDevices_signal, gui, &SignPadGUI::detectPluggedInDevices_slot);
    // The reply to the peer goes only once the GUI has switched the simulator.
    const int slot = gui->metaObject()->indexOfSlot("connectMouseSimulator_slot(bool)");
    // The slot is looked up by its signature and the index is -1 when the GUI has none. A blocking
    // queued connection makes the emitting thread wait for the receiver's thread, so the signal
    // must not be emitted on the GUI's own thread: that would deadlock.
    if (slot >= 0)
        connect(this, metaObject()->method(metaObject()->indexOfSignal("connectMouseSimulator_signal(bool)")), gui,
                gui->metaObject()->method(slot), Qt::BlockingQueuedConnection);
    else
        logFormat(QtWarningMsg, "VCBackend::start(): the pad GUI switches no mouse simulator");
    // This has to come before the thread starts, otherwise run() would be delivered to the thread
    // that called start(). Qt also requires that the object has no parent and is moved from the
    // thread it currently lives in.
    moveToThread(thread);
    thread->start(QThread::InheritPriority);
}

bool VCBackend::stop()
{
    // Termination comes first because the loop in run() leaves on isTerminated(); waiting before
    // it would use up the whole limit.
    rootVirtualChannel()->terminate(true);
    if (thread) {
        const QCoreApplication* app = QCoreApplication::instance();
        const bool onGui = app && QThread::currentThread() == app->thread();
        const QDeadlineTimer deadline(stopLimitMs);
        bool ended = false;
        // The wait is cut into 20 ms slices so that a GUI thread can serve events in between. The
        // command thread may be blocked in connectMouseSimulator_signal until the GUI has run the
        // slot, and one long wait here would leave both waiting for each other. The thread is
        // tested before the deadline, so one that ends in the last slice still counts as ended.
        while (!(ended = thread->wait(stopPollMs)) && !deadline.hasExpired()) {
            if (onGui)
                QCoreApplication::processEvents(QEventLoop::AllEvents, stopPollMs);
        }
        // The thread pointer is kept in this case, so a later call to stop() waits for the same
        // thread again.
        if (!ended) {
            logFormat(QtCriticalMsg, "VCBackend::stop(): the command thread still runs after %d ms; left running",
                      stopLimitMs);
            return false;
        }
        // Deleting a QThread that still runs aborts the program, so this is reached only after
        // wait() has returned true.
        delete thread;
        thread = nullptr;
    }
    // The loop has ended: a pad still served goes now, which also ends its event reader.
    if (servedDevice || eventReader.joinable())
        disconnect_device();
    return true;
}

void VCBackend::run()
{
    logDebugFormat("VCBackend::run()");
    std::shared_ptr<VirtualChannel> channel;
    {
        std::lock_guard<std::mutex> guard(commandLock);
        channel = commandChannel;
    }
    // A read that times out returns to the loop condition, which is how a silent channel still
    // notices its termination. Packets are handled on this thread, so a handler that blocks delays
    // those behind it.
    while (channel && !channel->isTerminated()) {
        DataPacket packet;
        if (channel->tryRead(packet, ReadWaitMs))
            handlePacket(packet);
    }
    // Returning from run() does not end the thread, since QThread goes on to its event loop.
    // Without quit() the wait in stop() would run into its limit.
    QThread::currentThread()->quit();
    logFormat(QtInfoMsg, "VCBackend::run(): Thread for receiving packets terminated!");
    // From here on senders find no channel and report failure. The local pointer was declared
    // before the guard and so is released after it, which means the channel is not destroyed by
    // this thread while the lock is held.
    std::lock_guard<std::mutex> guard(commandLock);
    commandChannel.reset();
}

void VCBackend::handlePacket(const DataPacket& packet)
{
    switch (packet.uType) {
        case VC_TYPE_DATA:
            parse_data_messages(packet.payload, packet.uRemoteId);
            break;
        case VC_TYPE_LOG:
            logDebugFormat("Remote log:%s", payloadText(packet).c_str());
            break;
        case VC_TYPE_ERROR:
            logFormat(QtCriticalMsg, "VC_TYPE_ERROR: error message received!");
            break;
        case VC_STATE_CONNECTED:
            handleConnected(packet);
            break;
        // The server's answer that closes the handshake. Nothing is sent back for it, so the
        // exchange ends here: a client answers VC_STATE_CONNECTED with the same type, and a server
        // answers that with this one.
        case VC_STATE_SERVER_CONNECTED:
            setTrayConnected(true);
            setDispatcherConnected(true);
            if (serverapi::instance().sessionMode != serverapi::ClientMode)
                serverapi::instance().setSessionMode(serverapi::ClientMode);
            break;
        case VC_STATE_DISCONNECTED:
        case VC_STATE_TERMINATED:
            handleDisconnected(packet);
            break;
        // Arrives from the event reader through postLocalCommand() when the pad ends. The reader
        // cannot do this itself, because disconnect_device() joins it and a thread cannot join
        // itself.
        case VC_CMD_DISCONNECT_DEVICE:
            if (serverapi::instance().sessionMode == serverapi::ClientMode)
                disconnect_device();
            break;
        default:
            logFormat(QtCriticalMsg, "run() : Unknown message type received! messge type: %u, channel: %u",
                      unsigned(packet.uType), unsigned(packet.uId));
            break;
    }
}

void VCBackend::handleConnected(const DataPacket& packet)
{
    // First of all: deciding the split mode below may ask the peer through the synchronized
    // windows' channel, which answers only once it counts as connected.
    setDispatcherConnected(true);
    serverapi& session = serverapi::instance();
    if (session.isServerSide()) {
        logFormat(QtInfoMsg, "VC_STATE_CONNECTED received by server: %s", payloadText(packet).c_str());
        reply(VC_STATE_SERVER_CONNECTED, "Zentrel server connected", packet.uRemoteId);
        logDebugFormat("Requesting remote devices.");
        // The answer comes back later as a DEVICELIST message and is stored by
        // parse_data_messages(); nothing waits for it here.
        sendMessage(std::make_unique<MessageAsyncCommand>(MessageAsyncCommand::REQUEST_DEVICE_LIST));
        // A client coming back to a server that forwards its captures finds the toolbox on its
        // start page again; otherwise the windows are arranged for ServerMode (again).
        if (session.sessionMode == serverapi::ServerMode && session.getSplitMode() == serverapi::SplitMode::None)
            emit WebApi::webapi()->loadDefaultToolboxContent_signal();
        else
            session.setSessionMode(serverapi::ServerMode);
    } else {
        logFormat(QtInfoMsg, "VC_STATE_CONNECTED received by client: %s", payloadText(packet).c_str());
        reply(VC_STATE_CONNECTED, "Zentrel client connected", packet.uRemoteId);
        if (session.sessionMode != serverapi::ClientMode)
            session.setSessionMode(serverapi::ClientMode);
    }
    setTrayConnected(true);
}

void VCBackend::handleDisconnected(const DataPacket& packet)
{
    logDebugFormat("VC_STATE_TERMINATED/VC_STATE_DISCONNECTED received by command channel: %s",
                   payloadText(packet).c_str());
    // A server stays in ServerMode: its client may come back.
    if (serverapi::instance().sessionMode == serverapi::ClientMode)
        serverapi::instance().setSessionMode(serverapi::DesktopMode);
    // The remote pads are removed before the GUI is told to detect again, so that the new
    // detection does not start from the list of the lost peer.
    CaptureDevice::clear_remote_devices();
    emit detectPluggedInDevices_signal();
    // Requests waiting for the peer give up before the pad and the viewer are closed: a
    // request forwarded to the peer waits without limit, and its caller must hear of the loss.
    if (WebApi* web = WebApi::existing())
        web->unlockAllResponses();
    disconnect_device();
    setDispatcherConnected(false);
    // A document viewer open for the peer's request has no one left to sign for.
    if (ILectornInterface* viewer = lectornViewer())
        viewer->Cancel();
    setTrayConnected(false);
    CaptureDevice::unpark();
}

void VCBackend::parse_data_messages(const std::vector<std::uint8_t>& bytes, std::uint32_t)
{
    // Bytes that yield no message are dropped without a reply. The casts below rely on the type
    // field matching the message's class.
    const std::unique_ptr<Message> message = Serializer::instance().deserialize(bytes);
    if (!message)
        return;
    const int sessionMode = serverapi::instance().sessionMode;
    switch (message->type) {
        case Message::ASYNCCOMMAND: {
            const auto& command = static_cast<const MessageAsyncCommand&>(*message);
            switch (command.command) {
                case MessageAsyncCommand::REQUEST_DEVICE_LIST: {
                    // A side in ServerMode does not offer its own pads, so the request goes
                    // unanswered there.
                    if (sessionMode == serverapi::ServerMode)
                        break;
                    logFormat(QtInfoMsg, "Sending device list to master.");
                    auto list = std::make_unique<MessageDeviceList>();
                    list->devices = CaptureDevice::get_plugged_in_tablets();
                    sendMessage(std::move(list));
                    break;
                }
                // value1 carries the pad's id and value2 the number of the dynamic channel. The
                // notification goes out only once a pad is served; on the asking side it ends in
                // the pad GUI's releaseRemoteWait.
                case MessageAsyncCommand::C_CONNECT_DEVICE:
                case MessageAsyncCommand::C_CONNECT_BIOMETRICAL_DEVICE:
                    if (connectDeviceOnDynamicChannel(
                            command.value1, static_cast<std::uint32_t>(command.value2),
                            command.command == MessageAsyncCommand::C_CONNECT_BIOMETRICAL_DEVICE))
                        sendMessage(
                            std::make_unique<MessageChannelNotification>(MessageChannelNotification::DEVICE_CONNECTED));
                    break;
                case MessageAsyncCommand::DISCONNECT_DEVICE:
                    if (sessionMode == serverapi::ClientMode)
                        disconnect_device();
                    break;
                case MessageAsyncCommand::C_CONNECT_REMOTE_MOUSE_SIMULATOR:
                    // Any value1 other than 0 switches on, 0 switches off. Both are answered with
                    // the same notification, after the blocking signal has returned.
                    emit connectMouseSimulator_signal(command.value1 != 0);
                    sendMessage(std::make_unique<MessageChannelNotification>(
                        MessageChannelNotification::MOUSE_SIMULATOR_CONNECTED));
                    break;
                default:
                    logFormat(QtCriticalMsg, "parse_data_messages(): Unknown ASYNCCOMMAND type!");
                    break;
            }
            break;
        }
        case Message::DEVICELIST: {
            if (sessionMode == serverapi::ClientMode)
                break;
            const auto& list = static_cast<const MessageDeviceList&>(*message);
            CaptureDevice::set_remote_devices(list.devices);
            logFormat(QtInfoMsg, "DEVICELIST received from remote location. Numb_of_devices: %zu", list.devices.size());
            emit detectPluggedInDevices_signal();
            break;
        }
        case Message::CHANNELNOTIFICATION: {
            const int code = static_cast<const MessageChannelNotification&>(*message).code;
            if (code == MessageChannelNotification::MOUSE_SIMULATOR_CONNECTED)
                callPadGui("remoteMouseSimulatorConnected");
            else if (code == MessageChannelNotification::DEVICE_CONNECTED)
                callPadGui("releaseRemoteWait");
            break;
        }
        default:
            break;
    }
}

bool VCBackend::connectDeviceOnDynamicChannel(int deviceId, std::uint32_t channelId, bool biometric)
{
    // The old pad goes first: assigning a new std::thread to eventReader while it is still
    // joinable would terminate the program. It also leaves servedDevice null, so after an
    // exception below the null check reports the failure.
    disconnect_device();
    logFormat(QtInfoMsg, "Connect request recived on dynamic channel %u", unsigned(channelId));
    try {
        const auto communicator = std::make_shared<TORVEX::SignPad::VC_Communicator>(channelId);
        servedDevice =
            CaptureDevice::connect(deviceId, "SLAVE (VIRTUAL ENVIRONMENTS)", biometric, true, "", communicator);
    } catch (const std::exception& e) {
        logFormat(QtCriticalMsg, "Exception while connecting to tablet: %s, unique_id: %d", e.what(), deviceId);
    } catch (...) {
        logFormat(QtCriticalMsg, "Unknown exception while connecting to tablet!");
    }
    if (!servedDevice)
        return false;
    // The reader gets a weak pointer, so it does not keep the pad alive between its passes and
    // ends once servedDevice is dropped.
    eventReader = std::thread(&VCBackend::connection_event_reader, std::weak_ptr<CaptureDevice>(servedDevice));
    return true;
}

void VCBackend::disconnect_device()
{
    // The reset must precede the join. The reader leaves when its weak pointer no longer locks, so
    // joining first would wait on a pad that is still held here. If the reader is in the middle of
    // a pass, it has the last reference and the pad is destroyed on its thread.
    servedDevice.reset();
    if (eventReader.joinable())
        eventReader.join();
    logFormat(QtInfoMsg, "VCBackend::disconnect_device(): Slave has disconnected from signing CaptureDevice!");
}

void VCBackend::connection_event_reader(std::weak_ptr<CaptureDevice> weak)
{
    // An exception that leaves a std::thread's function terminates the program, hence the catch
    // around the loop and the second one around the post.
    try {
        for (;;) {
            // Locked anew in each pass and released at its end, which gives disconnect_device() a
            // chance to let the pad go between two waits.
            const std::shared_ptr<CaptureDevice> device = weak.lock();
            if (!device) {
                logFormat(QtInfoMsg, "Capture device terminated.");
                return;
            }
            const std::unique_ptr<TORVEX::SignPad::Event> event = device->get_event(EventWaitMs);
            if (event && event->type == TORVEX::SignPad::Event::TERMINATE) {
                // The backend's own thread lets the device go.
                postLocalCommand(VC_CMD_DISCONNECT_DEVICE);
                logFormat(QtInfoMsg, "Terminating capture device...");
                return;
            }
        }
    } catch (...) {
        logFormat(QtCriticalMsg, "VCBackend::connection_event_reader: unknown exception was thrown!");
        try {
            postLocalCommand(VC_CMD_DISCONNECT_DEVICE);
        } catch (...) {
            logFormat(QtCriticalMsg,
                      "VCBackend::connection_event_reader: Could not terminate connection because unknown exception "
                      "was thrown!");
        }
    }
}

bool VCBackend::send_data_to_remote_side_over_command_channel(const std::vector<std::uint8_t>& bytes,
                                                              std::uint16_t type)
{
    std::shared_ptr<VirtualChannel> channel;
    {
        std::lock_guard<std::mutex> guard(commandLock);
        channel = commandChannel;
    }
    if (!channel) {
        logFormat(QtCriticalMsg,
                  "VCBackend::send_data_to_remote_side_over_command_channel: Could not send data to remote side! "
                  "DataPacket type:%u",
                  unsigned(type));
        return false;
    }
    DataPacket packet(type, bytes);
    return channel->send(packet);
}

bool VCBackend::sendMessage(std::unique_ptr<Message> message)
{
    const std::vector<std::uint8_t> bytes = Serializer::instance().serialize(std::move(message));
    // An empty result from the serializer counts as a failure, so no packet without content
    // reaches the peer.
    return !bytes.empty() && send_data_to_remote_side_over_command_channel(bytes, VC_TYPE_DATA);
}

void VCBackend::postLocalCommand(std::uint16_t type)
{
    DataPacket packet(type, std::vector<std::uint8_t>());
    // The packet enters at the root channel, so it needs the command channel's id to be addressed
    // to run()'s queue.
    packet.uId = CommandChannelId;
    rootVirtualChannel()->receive(packet);
}

void VCBackend::setDispatcherConnected(bool connected)
{
    // Also heard while the program quits, when the web API may be gone already.
    if (WebApi* web = WebApi::existing())
        web->setDispatcherConnected(connected);
}

void VCBackend::setTrayConnected(bool connected)
{
    // The hook is optional; without one the tray state is simply not reported.
    if (const auto& tray = SessionHooks::installed().trayConnected)
        tray(connected);
}

void VCBackend::callPadGui(const char* method)
{
    // The method is found by name at run time. Renaming it in the GUI still compiles and shows up
    // only as this warning.
    if (!QMetaObject::invokeMethod(SignPadGUI::instance(), method, Qt::DirectConnection))
        logFormat(QtWarningMsg, "VCBackend: the pad GUI has no %s", method);
}
