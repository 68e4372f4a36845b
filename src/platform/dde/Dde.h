#pragma once

#include <functional>
#include <memory>
#include <string>

// Conversations between two programs of the same user on this machine, in place of the
// Windows DDE: a server offers a service on a topic; a client connects to service and topic
// and sends execute commands (UTF-16 text), each acknowledged as processed or not.
//
// A server listens on a Unix socket named after service and topic in the user's private
// folder "$XDG_RUNTIME_DIR/zentrel-dde" (mode 0700, owned by the user; anything else there
// is not used). Both sides accept a peer only when it runs as the same user (checked on
// the socket). Each message is one frame: a 4-byte little-endian length, a type byte and
// the payload, at most maxFrameBytes long; a longer or malformed frame ends the
// conversation.
namespace Platform {
namespace Dde {

// Error numbers as the Windows DDE management library numbers them, so that callers report
// the numbers their users know.
enum Error : unsigned {
    NoError = 0,
    ExecuteAckTimeout = 16389,  // the server did not acknowledge an execute in time
    NotProcessed = 16393,       // the server refused the command
    NoConversation = 16394,     // nobody offers the service on the topic (or not as this user)
    SystemError = 16399,        // the conversation broke down (peer gone, bad frame)
};

constexpr std::size_t maxFrameBytes = 1 << 20;

// A name a service or topic may have: 1 to 64 letters, digits, '.', '_' or '-'.
bool isValidName(const std::string& name);

// The user's rendezvous folder, created when missing; empty (with a reason in error) when
// XDG_RUNTIME_DIR is unset or the folder is not private to the user.
std::string rendezvousFolder(std::string* error = nullptr);

// One conversation with a server; ends (disconnects) when destroyed.
class Conversation {
public:
    explicit Conversation(int socket);
    ~Conversation();
    Conversation(const Conversation&) = delete;
    Conversation& operator=(const Conversation&) = delete;

    // Sends command as one execute and waits up to timeoutMs for its acknowledgement. True
    // when the server processed it; otherwise lastError() is NotProcessed, ExecuteAckTimeout
    // or SystemError.
    bool execute(const std::u16string& command, int timeoutMs);

    void disconnect();
    unsigned lastError() const { return error; }

private:
    int socket;
    unsigned error = NoError;
};

// The client side.
class Client {
public:
    // Readies the client: true when the rendezvous folder can be used.
    bool initialize();

    // Connects to service on topic once (no waiting): the conversation, or null with
    // lastError() NoConversation.
    std::unique_ptr<Conversation> connect(const std::string& service, const std::string& topic);

    unsigned lastError() const { return error; }

private:
    std::string folder;
    unsigned error = NoError;
};

// The server side: offers one service on one topic and serves its conversations one after
// another on the calling thread.
class Server {
public:
    // Answers one execute command: true when processed. It may take as long as it needs.
    using ExecuteHandler = std::function<bool(const std::u16string& command)>;

    Server() = default;
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Starts offering service on topic; false with a reason when the folder cannot be used,
    // a name is invalid, or a live server already offers them.
    bool offer(const std::string& service, const std::string& topic, std::string* error = nullptr);

    // Waits up to timeoutMs (negative: without limit) for a client and serves its
    // conversation until the client disconnects. False when no client came in time.
    bool serveOne(const ExecuteHandler& handler, int timeoutMs);

    // Stops offering (removes the socket); also done on destruction.
    void withdraw();

private:
    int listener = -1;
    std::string path;
};

}  // namespace Dde
}  // namespace Platform
