#pragma once

#include <QObject>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

class QThread;
struct DataPacket;
class VirtualChannel;

namespace TORVEX {
namespace SignPad {
class CaptureDevice;
class Message;
}  // namespace SignPad
}  // namespace TORVEX

// Runs the command channel (channel 0 below the process-wide root) on a thread of its own, in
// both programs of a remote-session pair. It answers the connect handshake, which sets the
// session mode (the server is the side whose session is not a console); sends this side's pad
// list when the server asks; on the client side opens the pad the server wants to drive over a
// dynamic channel (served through the pad library's stub) and follows it until it ends;
// switches the pen-to-mouse simulator on request; and when the channel goes down releases
// what depended on the peer.
class VCBackend : public QObject {
    Q_OBJECT
public:
    VCBackend();
    // Stops the thread when it still runs.
    ~VCBackend() override;

    // Moves the backend to a new thread and starts run() there.
    void start();
    // Terminates the root channel, waits for the backend's thread to leave its loop and joins
    // the event reader. Called by the thread that started the backend. The loop may wait for
    // the GUI thread (the mouse simulator's switch): a GUI thread waiting here serves its
    // events meanwhile. False when the thread was still in its loop after stopLimitMs; it is
    // left running then, and the object must be left alive with it.
    bool stop();
    static constexpr int stopLimitMs = 3000;

    // The one way to send a serialized pad message to the peer, from any thread: a packet of
    // `type` on the command channel. False (logged, nothing sent) while the channel does not
    // exist and when the message is too large for the other side.
    static bool send_data_to_remote_side_over_command_channel(const std::vector<std::uint8_t>& bytes,
                                                              std::uint16_t type);

    // Opens the pad of this side with `deviceId` as the stub of dynamic channel `channelId`
    // (dropping a pad served so far) and starts following it; true when a pad is served.
    bool connectDeviceOnDynamicChannel(int deviceId, std::uint32_t channelId, bool biometric);
    // Lets the served pad go and joins its event reader.
    void disconnect_device();

signals:
    void detectPluggedInDevices_signal();
    void connectMouseSimulator_signal(bool bConnect);

public slots:
    // The command loop; ends within 1000 ms of the command channel's termination.
    void run();

private:
    void handlePacket(const DataPacket& packet);
    void handleConnected(const DataPacket& packet);
    void handleDisconnected(const DataPacket& packet);
    void parse_data_messages(const std::vector<std::uint8_t>& bytes, std::uint32_t uRemoteId);
    // Serializes a pad message and sends it as data on the command channel; false when it
    // could not be sent.
    static bool sendMessage(std::unique_ptr<TORVEX::SignPad::Message> message);
    // Hands channel 0 of this program a packet of `type`, as if the peer had sent it.
    static void postLocalCommand(std::uint16_t type);
    // Whether the synchronized windows' requests may go to the peer.
    static void setDispatcherConnected(bool connected);
    static void setTrayConnected(bool connected);
    static void connection_event_reader(std::weak_ptr<TORVEX::SignPad::CaptureDevice> device);
    // Calls a method of the pad GUI by name on this thread; logged when it has none.
    static void callPadGui(const char* method);

    QThread* thread = nullptr;
    std::shared_ptr<TORVEX::SignPad::CaptureDevice> servedDevice;
    std::thread eventReader;
};
